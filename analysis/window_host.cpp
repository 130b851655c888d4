// A small host for the analysis window: a main window with a workspace and a
// File menu that shows it, each workbook going to the engine that its
// content names, as with solvane-cli run. Without options it is an
// ordinary interactive program; the options script it for pictures:
//
//   solvane_window_host [--folder DIR] [--pick NAME] [--shot-before PNG]
//                       [--run] [--shot-after PNG]
//
// --folder starts the pickers in DIR, --pick selects NAME in the file list,
// --shot-before grabs the main window before the run, --run presses Analyze
// (a failure is printed instead of shown in a box, and the exit status is 1),
// --shot-after grabs it after the run. With any of --shot-*, --run the host
// quits when done.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "analysis/frm_terrain.h"
#include "sheet/engines.h"
#include "windows/caption.h"
#include "windows/twips.h"

namespace {

// Waits, with the event loop running, until the window is on screen and has
// painted.
void WaitUntilShown(QWidget* window) {
  for (int i = 0; i < 200 && !(window->windowHandle() && window->windowHandle()->isExposed());
       ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
  }
  QCoreApplication::processEvents();
}

bool Shoot(QWidget* window, const QString& path) {
  QCoreApplication::processEvents();
  if (window->grab().save(path, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

// The File menu of the host's main window: the analysis window, and Exit.
void AddFileMenu(QMainWindow& main, solvane::frmTerrain& frm) {
  QMenu* file = main.menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Load Excel Terrain Sheet"), &frm, [&frm] { frm.Show(); });
  file->addSeparator();
  file->addAction(QStringLiteral("E&xit"), &main, &QWidget::close);
}

// What the options ask the host to do once the window shows.
struct Script {
  bool pick = false;  // select `name` in the file list
  QString name;
  bool before = false;  // grab the window before the run, into `beforePath`
  QString beforePath;
  bool run = false;    // press Analyze
  bool after = false;  // grab the window after the run, into `afterPath`
  QString afterPath;
};

// Does `script` in the main window `main`, once it shows; a failure sets
// `status` (2, or 1 for the run's), which outlives the run's message box.
void RunScript(QMainWindow& main, solvane::frmTerrain& frm, const Script& script, int& status) {
  WaitUntilShown(&main);
  QWidget* form = frm.subWindow()->widget();
  if (script.pick) {
    auto* files = form->findChild<QListWidget*>(QStringLiteral("lbFile"));
    const QList<QListWidgetItem*> found = files->findItems(script.name, Qt::MatchExactly);
    if (found.isEmpty()) {
      std::fprintf(stderr, "no %s in the file list\n", qPrintable(script.name));
      status = 2;
    } else {
      files->setCurrentItem(found.first());
    }
  }
  if (script.before && !Shoot(&main, script.beforePath)) status = 2;
  if (script.run) {
    frm.setMessageBox([&status](QWidget*, const QString& text) {
      std::fprintf(stderr, "%s\n", qPrintable(text));
      status = 1;
    });
    form->findChild<QPushButton*>(QStringLiteral("cmdAnal"))->click();
  }
  if (script.after && !Shoot(&main, script.afterPath)) status = 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(solvane::AppTitle());

  QCommandLineParser options;
  options.addHelpOption();
  const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Start in DIR."),
                                  QStringLiteral("DIR"));
  const QCommandLineOption pick(QStringLiteral("pick"), QStringLiteral("Pick NAME."),
                                QStringLiteral("NAME"));
  const QCommandLineOption before(QStringLiteral("shot-before"),
                                  QStringLiteral("Grab the window before the run."),
                                  QStringLiteral("PNG"));
  const QCommandLineOption run(QStringLiteral("run"), QStringLiteral("Press Analyze."));
  const QCommandLineOption after(QStringLiteral("shot-after"),
                                 QStringLiteral("Grab the window after the run."),
                                 QStringLiteral("PNG"));
  options.addOptions({folder, pick, before, run, after});
  options.process(app);
  // Picture paths are taken from where the host was started, before --folder.
  const Script script{options.isSet(pick),
                      options.value(pick),
                      options.isSet(before),
                      QFileInfo(options.value(before)).absoluteFilePath(),
                      options.isSet(run),
                      options.isSet(after),
                      QFileInfo(options.value(after)).absoluteFilePath()};
  if (options.isSet(folder) && !QDir::setCurrent(options.value(folder))) {
    std::fprintf(stderr, "cannot enter %s\n", qPrintable(options.value(folder)));
    return 2;
  }

  const std::unique_ptr<solvane::sheet::Workbooks> engine = solvane::sheet::MakeWorkbooks();
  solvane::SystemClock clock;
  QMainWindow main;
  main.setWindowTitle(solvane::AppTitle());
  auto* area = new QMdiArea;
  main.setCentralWidget(area);
  solvane::frmTerrain frm(area, *engine, clock);

  AddFileMenu(main, frm);

  // The main window's first size: 6500 twips square.
  main.resize(solvane::TwipsToPixels(6500, main.logicalDpiX()),
              solvane::TwipsToPixels(6500, main.logicalDpiY()));
  main.show();
  frm.Show();

  const bool scripted = script.before || script.run || script.after;
  if (!scripted && !script.pick) return QApplication::exec();

  int status = 0;
  QTimer::singleShot(0, &main, [&] {
    RunScript(main, frm, script, status);
    if (scripted) QApplication::exit(status);
  });
  QApplication::exec();
  return status;
}
