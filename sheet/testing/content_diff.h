// Compares what two workbooks hold, for tests of copies: the first place
// where a copy differs from its original, or "" when it holds the same.
#ifndef SOLVANE_SHEET_TESTING_CONTENT_DIFF_H_
#define SOLVANE_SHEET_TESTING_CONTENT_DIFF_H_

#include <algorithm>
#include <sstream>
#include <string>

#include "sheet/office/office_testing.h"

namespace solvane::sheet {

inline std::string Show(const CellValue& value) {
  struct {
    std::string operator()(std::monostate) const { return "(empty)"; }
    std::string operator()(double d) const {
      std::ostringstream out;
      out.precision(17);
      out << d;
      return out.str();
    }
    std::string operator()(const std::u16string& s) const {
      std::string out = "\"";
      for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
      return out + "\"";
    }
    std::string operator()(CellError e) const { return "#" + std::to_string(e.code); }
  } show;
  return std::visit(show, value);
}

// Whether `value` is one of the error values Excel knows.
inline bool IsExcelError(const CellValue& value) {
  static constexpr int kExcelErrors[] = {kExcelNull, kExcelDiv0, kExcelValue, kExcelRef,
                                         kExcelName, kExcelNum,  kExcelNA};
  const auto* error = std::get_if<CellError>(&value);
  if (error == nullptr) return false;
  for (int code : kExcelErrors) {
    if (error->code == code) return true;
  }
  return false;
}

// The first place where a copy differs from its original, or "" when it
// holds the same. An error that Excel has no number for cannot be stored in
// an Excel file, so any error stands for it in the copy.
inline std::string FirstDifference(const WorkbookContent& a, const WorkbookContent& b) {
  if (a.sheets.size() != b.sheets.size()) return "sheet counts differ";
  for (std::size_t s = 0; s < a.sheets.size(); ++s) {
    const SheetContent& x = a.sheets[s];
    const SheetContent& y = b.sheets[s];
    if (x.name != y.name) return "sheet " + std::to_string(s) + " names differ";
    if (x.rows.size() != y.rows.size()) {
      return "sheet " + std::to_string(s) + ": " + std::to_string(x.rows.size()) + " rows, then " +
             std::to_string(y.rows.size());
    }
    for (std::size_t r = 0; r < x.rows.size(); ++r) {
      for (std::size_t c = 0; c < std::max(x.rows[r].size(), y.rows[r].size()); ++c) {
        CellValue u = c < x.rows[r].size() ? x.rows[r][c] : CellValue();
        CellValue v = c < y.rows[r].size() ? y.rows[r][c] : CellValue();
        bool same_error = std::holds_alternative<CellError>(u) &&
                          std::holds_alternative<CellError>(v) && !IsExcelError(u);
        if (u != v && !same_error) {
          return "sheet " + std::to_string(s) + " row " + std::to_string(r + 1) + " column " +
                 std::to_string(c + 1) + ": " + Show(u) + " then " + Show(v);
        }
      }
    }
  }
  return "";
}

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_TESTING_CONTENT_DIFF_H_
