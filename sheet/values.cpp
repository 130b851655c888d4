/*
 * Turns the texts and error codes found in spreadsheet files into plain values: numbers, day
 * counts and Excel error numbers. The functions keep no state and can be called in any order;
 * DaysOf alone builds on another, taking the difference of two DaysFromCivil results. NumberOf and
 * DaysOf answer a text they cannot read with nullopt, while the two error lookups give a number
 * for every input.
 */
#include "sheet/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "sheet/sheet.h"

namespace solvane::sheet {

std::optional<double> NumberOf(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  // from_chars takes a minus sign but no plus, so a leading plus goes first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

int ExcelErrorOfText(std::string_view text) {
  static constexpr std::pair<std::string_view, int> kErrors[] = {
      {"#NULL!", kExcelNull}, {"#DIV/0!", kExcelDiv0}, {"#VALUE!", kExcelValue},
      {"#REF!", kExcelRef},   {"#NAME?", kExcelName},  {"#NUM!", kExcelNum},
      {"#N/A", kExcelNA},     {"#GETTING_DATA", 2043}, {"#SPILL!", 2045},
      {"#CONNECT!", 2046},    {"#BLOCKED!", 2047},     {"#FIELD!", 2049},
      {"#CALC!", 2050}};
  for (const auto& [name, code] : kErrors) {
    if (text == name) return code;
  }
  return 2048;
}

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, so a leap day ends its
  // year. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
  // 719468 is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

std::optional<double> DaysOf(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  const std::string t(text);
  // The search skips the first character, so a leading minus does not pass for a date's dash:
  // "-1:00" takes the time branch and gives nothing.
  if (t.find('-', 1) == std::string::npos) {
    // A time of day alone: a fraction of a day, below 1.
    const int got = std::sscanf(t.c_str(), "%d:%d:%lf", &h, &mi, &s);
    if (got < 2 || h < 0 || mi < 0 || s < 0 || h * 3600.0 + mi * 60.0 + s >= 86400.0) {
      return std::nullopt;
    }
    return (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  }
  const int got = std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &s);
  // Four fields would be an hour without minutes.
  if (got != 3 && got != 5 && got != 6) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  const long long days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) -
                         DaysFromCivil(1899, 12, 30);
  return static_cast<double>(days) + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

int ExcelErrorOfOffice(std::int32_t office_code) {
  switch (office_code) {
    case 503: return kExcelNum;
    case 519: return kExcelValue;
    case 521: return kExcelNull;
    case 524: return kExcelRef;
    case 525: return kExcelName;
    case 532: return kExcelDiv0;
    case 32767: return kExcelNA;
    default: return static_cast<int>(office_code);
  }
}

}  // namespace solvane::sheet
