// Draws the program's icon into FOLDER/SIZE/solvane.png for each SIZE given,
// for the desktop's icon theme.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "app/pictures.h"

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fputs("usage: solvane_make_icons FOLDER SIZE...\n", stderr);
    return 2;
  }
  // Sizes are taken in order and a bad one ends the run on the spot: "48 0" writes 48/solvane.png,
  // then returns 2.
  for (qsizetype i = 2; i < args.size(); ++i) {
    bool ok = false;
    const int size = args[i].toInt(&ok);
    if (!ok || size < 1 || size > 1024) {
      std::fprintf(stderr, "solvane_make_icons: not a size: %s\n", qPrintable(args[i]));
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2").arg(args[1]).arg(size);
    // mkpath also succeeds when the folder is already there, so a second run replaces the picture;
    // save takes the PNG format from the file name's suffix.
    if (!QDir().mkpath(folder) ||
        !solvane::AppIconPicture(size).save(folder + QStringLiteral("/solvane.png"))) {
      std::fprintf(stderr, "solvane_make_icons: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
