// Cell values as the fuzz targets compare and show them: equal, a NaN
// (which a number cell may hold) being equal to itself; and described for a
// fault's message, a number with every digit it has.
#ifndef SOLVANE_SHEET_TESTING_CELL_VALUES_H_
#define SOLVANE_SHEET_TESTING_CELL_VALUES_H_

#include <cmath>
#include <cstdio>
#include <string>

#include "interpret/utf.h"
#include "sheet/sheet.h"

namespace solvane::sheet {

inline bool Same(const CellValue& a, const CellValue& b) {
  const auto* x = std::get_if<double>(&a);
  const auto* y = std::get_if<double>(&b);
  if (x != nullptr && y != nullptr && std::isnan(*x) && std::isnan(*y)) return true;
  return a == b;
}

inline std::string Describe(const CellValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "empty";
  if (const auto* number = std::get_if<double>(&value)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *number);
    return text;
  }
  if (const auto* error = std::get_if<CellError>(&value)) {
    return "error " + std::to_string(error->code);
  }
  return "text \"" + ToUtf8(std::get<std::u16string>(value)) + "\"";
}

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_TESTING_CELL_VALUES_H_
