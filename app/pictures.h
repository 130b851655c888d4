// The program's pictures, drawn in code so that they look the same on every
// desktop: the 16 x 16 toolbar pictures (scissors, two pages, a clipboard
// with a page) in the sixteen classic colours, and the program's icon at any
// size, for the window and for the desktop entry.
#ifndef SOLVANE_APP_PICTURES_H_
#define SOLVANE_APP_PICTURES_H_

#include <QImage>

namespace solvane {

QImage CutPicture();
QImage CopyPicture();
QImage PastePicture();

QImage AppIconPicture(int size);

}  // namespace solvane

#endif  // SOLVANE_APP_PICTURES_H_
