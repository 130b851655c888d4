// Window geometry in twips (1440 to the inch), held as single-precision
// numbers as the placement settings keep them, and converted to pixels with
// the screen's logical DPI (15 twips a pixel at 96 DPI).
#ifndef SOLVANE_WINDOWS_TWIPS_H_
#define SOLVANE_WINDOWS_TWIPS_H_

#include <QString>
#include <optional>

namespace solvane {

inline constexpr float kTwipsPerInch = 1440;

int TwipsToPixels(float twips, qreal dpi);
float PixelsToTwips(int pixels, qreal dpi);

// The shortest decimal text of `value` with at most seven significant digits,
// without grouping: 3000 is "3000", 1234.5678 is "1234.568", -15 is "-15".
QString SingleText(float value);

// The number a placement setting holds; nothing for a text that is none.
std::optional<float> ReadSingle(const QString& text);

}  // namespace solvane

#endif  // SOLVANE_WINDOWS_TWIPS_H_
