#include "windows/twips.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace solvane {

int TwipsToPixels(float twips, qreal dpi) {
  // Beyond the largest widget size no value means anything on a screen.
  constexpr double kLimit = 16'777'215;
  const double pixels = std::round(twips * dpi / kTwipsPerInch);
  if (std::isnan(pixels)) return 0;
  return static_cast<int>(std::clamp(pixels, -kLimit, kLimit));
}

float PixelsToTwips(int pixels, qreal dpi) {
  return static_cast<float>(pixels * kTwipsPerInch / dpi);
}

QString SingleText(float value) {
  if (value == 0) return QStringLiteral("0");  // never "-0"
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 7);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

std::optional<float> ReadSingle(const QString& text) {
  bool ok = false;
  const float value = text.toFloat(&ok);  // "." is the decimal point whatever the locale
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace solvane
