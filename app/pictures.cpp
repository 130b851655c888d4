/*
 * Draws small pictures for cut, copy and paste and the program icon in code, with no image files
 * to load. Each public function starts from a transparent square made by Blank, paints on it and
 * returns it; they share only the colour constants. The cut picture is set pixel by pixel from a
 * character map, copy and paste build on Page, and the icon is drawn in a 64-unit square scaled to
 * the wanted size.
 */
#include "app/pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace solvane {

namespace {

// The classic sixteen-colour palette, the ones the pictures use.
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kNavy = 0xFF000080;
constexpr QRgb kOlive = 0xFF808000;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kSilver = 0xFFC0C0C0;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kMaroon = 0xFF800000;

QImage Blank(int size) {
  // A new QImage holds uninitialised pixels, so the fill is needed before anything is painted.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A page with a folded corner and lines of text, its outline inside `page`.
void Page(QPainter& p, const QRect& page) {
  const int fold = 3;
  const QPoint corners[] = {page.topLeft(),
                            {page.right() - fold, page.top()},
                            {page.right(), page.top() + fold},
                            page.bottomRight(),
                            page.bottomLeft()};
  p.setPen(QColor(kNavy));
  p.setBrush(QColor(kWhite));
  p.drawPolygon(corners, 5);
  p.drawLine(page.right() - fold, page.top(), page.right() - fold, page.top() + fold);
  p.drawLine(page.right() - fold, page.top() + fold, page.right(), page.top() + fold);
  p.setPen(QColor(kGrey));
  // For the page QRect(1, 0, 8, 10), right() is 8 and bottom() is 9, so lines fall at y = 3, 5 and
  // 7. The first stops at x = 3, clear of the fold; the others run from 3 to 6.
  for (int y = page.top() + 3; y < page.bottom() - 1; y += 2) {
    p.drawLine(page.left() + 2, y, page.right() - (y < page.top() + fold + 1 ? fold + 2 : 2), y);
  }
}

}  // namespace

QImage CutPicture() {
  // Open scissors, blades up: drawn pixel by pixel, as such small pictures
  // are, since no line drawing gives blades this thin.
  static const char* const kRows[16] = {
      "....k......k....", "....k......k....", "....kk....kk....", ".....k....k.....",
      ".....kk..kk.....", "......k..k......", "......kkkk......", ".......gg.......",
      "......nkkn......", ".....n....n.....", "..nnnn....nnnn..", ".n...n....n...n.",
      ".n...n....n...n.", ".n...n....n...n.", "..nnn......nnn..", "................",
  };
  QImage image = Blank(16);
  // Both loops rely on kRows having 16 strings of 16 characters; a "." leaves the pixel
  // transparent.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      switch (kRows[y][x]) {
        case 'k': image.setPixel(x, y, kBlack); break;
        case 'n': image.setPixel(x, y, kNavy); break;
        case 'g': image.setPixel(x, y, kGrey); break;
        default: break;
      }
    }
  }
  return image;
}

QImage CopyPicture() {
  QImage image = Blank(16);
  QPainter p(&image);
  Page(p, QRect(1, 0, 8, 10));
  // Drawn second, so its white fill hides the first page's lower right corner.
  Page(p, QRect(6, 5, 8, 10));
  return image;
}

QImage PastePicture() {
  QImage image = Blank(16);
  QPainter p(&image);
  p.setPen(QColor(kBlack));
  p.setBrush(QColor(kOlive));
  // The outline adds a pixel to each dimension: this covers x 1 to 11 and y 2 to 14.
  p.drawRect(QRect(1, 2, 10, 12));
  p.setBrush(QColor(kSilver));
  p.drawRect(QRect(4, 0, 4, 3));
  p.setPen(QColor(kGrey));
  p.drawLine(5, 1, 6, 1);
  Page(p, QRect(6, 6, 8, 9));
  return image;
}

QImage AppIconPicture(int size) {
  QImage image = Blank(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Dividing by 64.0 keeps the fraction: at size 32 the factor is 0.5, where whole-number division
  // would give 0.
  p.scale(size / 64.0, size / 64.0);

  // A tile of sky over two ridges, with the contour lines a terrain map
  // classifies, and a code cell in the corner.
  QPainterPath tile;
  tile.addRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  QLinearGradient sky(0, 2, 0, 62);
  sky.setColorAt(0, QColor(0x9c, 0xd0, 0xf5));
  sky.setColorAt(1, QColor(0xe8, 0xf4, 0xfc));
  p.fillPath(tile, sky);
  // Keeps the ridges, whose lower corners are square, inside the tile's rounded ones.
  p.setClipPath(tile);

  QPainterPath far;
  far.moveTo(2, 44);
  far.lineTo(20, 18);
  far.lineTo(30, 28);
  far.lineTo(42, 12);
  far.lineTo(62, 38);
  far.lineTo(62, 62);
  far.lineTo(2, 62);
  far.closeSubpath();
  p.fillPath(far, QColor(0x7a, 0x8f, 0xa6));

  QPainterPath near;
  near.moveTo(2, 50);
  near.cubicTo(18, 34, 30, 36, 40, 44);
  near.cubicTo(48, 50, 56, 42, 62, 40);
  near.lineTo(62, 62);
  near.lineTo(2, 62);
  near.closeSubpath();
  p.fillPath(near, QColor(0x4c, 0x94, 0x3c));

  p.setPen(QPen(QColor(0x2f, 0x63, 0x25), 1.6));
  p.setBrush(Qt::NoBrush);
  // Runs 7 to 10 units below the near ridge's edge, so it stays on the green.
  QPainterPath contour;
  contour.moveTo(2, 57);
  contour.cubicTo(18, 44, 30, 46, 40, 52);
  contour.cubicTo(48, 57, 56, 50, 62, 48);
  p.drawPath(contour);

  // The closing frame's 2-unit pen reaches one unit outside the tile, which the clip would cut
  // off.
  p.setClipping(false);
  p.setPen(QPen(QColor(kMaroon), 2));
  p.setBrush(QColor(kWhite));
  p.drawRoundedRect(QRectF(36, 36, 24, 24), 3, 3);
  p.setPen(QPen(QColor(kGrey), 1.5));
  p.drawLine(QPointF(36, 44), QPointF(60, 44));
  p.drawLine(QPointF(36, 52), QPointF(60, 52));
  p.drawLine(QPointF(48, 36), QPointF(48, 60));
  p.setPen(QPen(QColor(kBlack), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  return image;
}

}  // namespace solvane
