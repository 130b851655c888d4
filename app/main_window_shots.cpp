// Pictures of the main window for a look at it, taken on the screen it runs
// on (a virtual X server in scripts/screenshot):
//
//   solvane_main_window_shots FOLDER
//
// writes into FOLDER main-window.png (as it starts), main-file-menu.png and
// main-help-menu.png (each menu open), main-tooltip.png (the Copy button's
// tip), main-about.png (Help > About) and main-with-analysis.png (after
// File > Load). It runs on the memory
// engine and keeps its settings in a folder of its own, so it touches no
// workbook and no setting of the user's.
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <cstdio>

#include "app/frm_main.h"
#include "app/mod_gen.h"
#include "run/run.h"
#include "sheet/memory/memory_engine.h"

namespace {

void Settle(int milliseconds = 300) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
}

// The screen around the window, so that menus and tips that open outside it
// are in the picture too.
bool Shoot(const QWidget& window, const QString& path, int below = 0, int right = 0) {
  Settle();
  const QRect frame = window.frameGeometry().adjusted(0, 0, right, below);
  const QPixmap shot =
      window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  if (!shot.isNull() && shot.save(path, "PNG")) {
    std::printf("%s\n", qPrintable(path));
    return true;
  }
  std::fprintf(stderr, "solvane_main_window_shots: cannot write %s\n", qPrintable(path));
  return false;
}

// The pictures of the File and Help menus pulled down, and of the tool tip
// of the Copy button, into `folder`; whether all were written.
bool ShootMenusAndTip(solvane::frmMain& window, const QString& folder) {
  bool ok = true;
  for (const char* name : {"mnuFile", "mnuHelp"}) {
    auto* menu = window.findChild<QMenu*>(QString::fromLatin1(name));
    window.menuBar()->setActiveAction(menu->menuAction());
    const QString file = name == QLatin1String("mnuFile") ? QStringLiteral("main-file-menu.png")
                                                          : QStringLiteral("main-help-menu.png");
    ok = Shoot(window, folder + u'/' + file, 0, 120) && ok;
    menu->hide();
    Settle(100);
  }

  auto* toolbar = window.findChild<QToolBar*>(QStringLiteral("tbToolBar"));
  QWidget* copy = toolbar->widgetForAction(window.findChild<QAction*>(QStringLiteral("Copy")));
  const QPoint inside = copy->rect().center();
  QHelpEvent hover(QEvent::ToolTip, inside, copy->mapToGlobal(inside));
  QApplication::sendEvent(copy, &hover);
  return Shoot(window, folder + QStringLiteral("/main-tooltip.png")) && ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (app.arguments().size() != 2) {
    std::fputs("usage: solvane_main_window_shots FOLDER\n", stderr);
    return 2;
  }
  const QString folder = app.arguments().at(1);
  QTemporaryDir settings;
  if (!settings.isValid()) return 1;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

  solvane::sheet::MemoryDisk disk;
  solvane::sheet::MemoryWorkbooks engine(disk);
  const solvane::SystemClock clock;
  solvane::ModGen modGen(engine, clock);
  modGen.StartUp();
  solvane::frmMain& window = *modGen.mainWindow();
  // With no window manager on the virtual screen nothing activates the
  // window, and Qt shows tool tips for the active window only.
  window.activateWindow();
  Settle(600);

  bool ok = Shoot(window, folder + QStringLiteral("/main-window.png"));
  ok = ShootMenusAndTip(window, folder) && ok;

  // The box waits for its OK inside the menu command: the picture is taken
  // from a timer while it waits.
  QTimer::singleShot(0, &window, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    const QRect area = window.frameGeometry().united(box->frameGeometry());
    Settle();
    const QPixmap shot =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = folder + QStringLiteral("/main-about.png");
    ok = shot.save(path, "PNG") && ok;
    std::printf("%s\n", qPrintable(path));
    box->close();
  });
  window.findChild<QAction*>(QStringLiteral("mnuHelpAbout"))->trigger();

  window.findChild<QAction*>(QStringLiteral("mnuFileLoad"))->trigger();
  ok = Shoot(window, folder + QStringLiteral("/main-with-analysis.png")) && ok;

  window.close();
  return ok ? 0 : 1;
}
