// solvane: the desktop program. It takes no command line of its own and
// reads no environment; it ends, and its office process with it, when the
// main window closes.
#include <QApplication>

#include "analysis/run.h"
#include "analysis/sheet/office_engine.h"
#include "app/mod_gen.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);  // Qt's own options (-platform, ...) only
  QGuiApplication::setApplicationName(QStringLiteral("Solvane"));
  QGuiApplication::setApplicationVersion(QStringLiteral(SOLVANE_VERSION_TEXT));
  QGuiApplication::setDesktopFileName(QStringLiteral("solvane"));

  // Declared in this order so that they go in the reverse one: the window,
  // then the clock, then the engine, whose end ends the office process.
  solvane::sheet::OfficeWorkbooks engine;
  const solvane::SystemClock clock;
  solvane::ModGen modGen(engine, clock);
  modGen.StartUp();
  return app.exec();
}
