// solvane: the desktop program. Of a command line of its own it takes
// --help and --version, which print and exit, and at most one workbook,
// which the analysis window opens picked (as a file manager's "Open With"
// gives it); it reads no environment, and it ends, and its office process
// with it, when the main window closes.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app_identity.h"
#include "app/frm_main.h"
#include "app/mod_gen.h"
#include "platform/stop.h"
#include "run/run.h"
#include "sheet/cleanup.h"
#include "sheet/engines.h"
#include "windows/caption.h"

namespace {

std::atomic<bool> closing{false};

// A logout, a closed terminal or Ctrl+C ends the program as its close box
// does, so that the office process and its private profile go with it. The
// stop comes on the clean-up's own thread, which hands the closing to the
// event loop and waits for it to begin.
void closeOnTerminationSignals(QObject* context, solvane::ModGen& modGen) {
  // A run holds the event loop: then the program ends at once, with the
  // office and what a save left.
  solvane::cleanup::EndOnSignals([context, &modGen](solvane::platform::Stop) {
    QMetaObject::invokeMethod(
        context,
        [&modGen] {
          closing = true;
          if (solvane::frmMain* window = modGen.mainWindow()) window->close();
          QApplication::quit();
        },
        Qt::QueuedConnection);
    for (int i = 0; i < 40 && !closing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return closing.load();
  });
}

// The program's own command line: --help, --version and one workbook.
void describeCommandLine(QCommandLineParser& options) {
  options.setApplicationDescription(QStringLiteral(
      "Interprets the terrain classification codes of a spreadsheet workbook, in a window."));
  options.addHelpOption();
  options.addVersionOption();
  options.addPositionalArgument(
      QStringLiteral("FILE"),
      QStringLiteral("A workbook to pick in the analysis window, ready for Analyze."),
      QStringLiteral("[FILE]"));
}

void nameApplication() {
  solvane::NameApplication();
  QCoreApplication::setApplicationVersion(QStringLiteral(SOLVANE_VERSION_TEXT));
}

// --help and --version print and exit without a display (help2man runs
// --help at build time): a QCoreApplication answers them before QApplication
// would reach for the window system. Qt's own options (-platform, ...) are
// unknown here; they do not stop the answer.
void answerHelpAndVersion(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser options;
  describeCommandLine(options);
  options.parse(arguments);
  const bool help = options.isSet(QStringLiteral("help"));
  const bool version = options.isSet(QStringLiteral("version"));
  if (!help && !version) return;
  QCoreApplication app(argc, argv);
  nameApplication();
  // Printed, as Qt prints them on Linux, also on Windows, where Qt would
  // show a message box to a program started without a console window.
  if (version) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
  } else {
    std::fputs(qPrintable(options.helpText()), stdout);
  }
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  answerHelpAndVersion(argc, argv);
  QApplication app(argc, argv);  // Qt's own options (-platform, ...) only
  nameApplication();
  QString workbook;
  {
    QCommandLineParser options;
    describeCommandLine(options);
    options.process(app);  // --help-all prints and exits
    const QStringList files = options.positionalArguments();
    if (files.size() > 1) {
      std::fprintf(stderr, "solvane: give one workbook at most\n%s",
                   qPrintable(options.helpText()));
      return 2;
    }
    if (!files.isEmpty()) workbook = files.first();
  }

  // Declared in this order so that they go in the reverse one: the window,
  // then the clock, then the engines, whose end ends the office process if
  // a workbook needed one. Each workbook goes to the engine its content
  // names, as with solvane-cli run.
  const std::unique_ptr<solvane::sheet::Workbooks> engine = solvane::sheet::MakeWorkbooks();
  const solvane::SystemClock clock;
  solvane::ModGen modGen(*engine, clock);
  closeOnTerminationSignals(&app, modGen);
  modGen.StartUp();
  // Once the main window is up: a message about a missing file shows over it.
  if (!workbook.isEmpty()) {
    QTimer::singleShot(0, &app, [&modGen, workbook] {
      if (solvane::frmMain* window = modGen.mainWindow()) window->openWorkbook(workbook);
    });
  }
  return app.exec();
}
