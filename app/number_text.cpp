#include "app/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace solvane {

namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The length of the longest number at the start of `text`: sign, digits with
// at most one ".", and an exponent only when digits follow its "e". Zero when
// the text does not begin with a number (a sign or "." alone is none).
qsizetype NumberPrefix(QStringView text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
  qsizetype digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == u'.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    qsizetype j = i + 1;
    if (j < n && (text[j] == u'+' || text[j] == u'-')) ++j;
    const qsizetype exponent_start = j;
    while (j < n && IsDigit(text[j])) ++j;
    if (j > exponent_start) i = j;
  }
  return i;
}

// For a number beyond a double's range: whether its magnitude is huge (true)
// or tiny (false), from the place of its first significant digit and its
// exponent.
bool DecimalExponentIsPositive(const std::string& number) {
  long long place = 0;  // the power of ten of the first significant digit, plus one
  bool seen_point = false;
  bool significant = false;
  std::size_t i = 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      if (!significant && c != '0') significant = true;
      if (significant && !seen_point) ++place;
      if (!significant && seen_point) --place;
    }
  }
  long long exponent = 0;
  bool negative = false;
  if (i < number.size()) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size() && exponent < 1'000'000'000; ++i)
      exponent = exponent * 10 + (number[i] - '0');
  }
  return place + (negative ? -exponent : exponent) > 0;
}

// Rounds the number `text` (as NumberPrefix accepts it) half to even and
// checks the 16-bit range.
std::optional<std::int16_t> RoundToInteger(QStringView text) {
  std::string ascii = text.toLatin1().toStdString();
  if (!ascii.empty() && ascii.front() == '+') ascii.erase(0, 1);  // from_chars takes no "+"
  double value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond a double either way: far too large, or as good as 0.
    if (DecimalExponentIsPositive(ascii)) return std::nullopt;
    value = 0;
  } else if (error != std::errc() || end != ascii.data() + ascii.size()) {
    return std::nullopt;
  }
  double rounded = std::round(value);
  if (std::abs(rounded - value) == 0.5) rounded = 2.0 * std::round(value / 2.0);
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) return std::nullopt;
  return static_cast<std::int16_t>(rounded);
}

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::optional<std::int16_t> StrictNumber(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  const QStringView number = text.sliced(begin, end - begin);
  if (number.isEmpty() || NumberPrefix(number) != number.size()) return std::nullopt;
  return RoundToInteger(number);
}

std::optional<std::int16_t> LenientNumber(QStringView text) {
  QString squeezed;
  squeezed.reserve(text.size());
  for (QChar c : text) {
    if (!IsBlank(c) && c != u'\n') squeezed.append(c);
  }
  const qsizetype length = NumberPrefix(squeezed);
  if (length == 0) return std::int16_t{0};
  return RoundToInteger(QStringView(squeezed).first(length));
}

}  // namespace solvane
