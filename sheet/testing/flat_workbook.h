// Workbooks spelled out in flat OpenDocument (.fods), for tests, benchmarks
// and the example workbook: the office engine reads them like any workbook
// and OfficeWorkbooks::Convert stores them as .xls, .xlsx or .ods.
#ifndef SOLVANE_SHEET_TESTING_FLAT_WORKBOOK_H_
#define SOLVANE_SHEET_TESTING_FLAT_WORKBOOK_H_

#include <string>
#include <vector>

namespace solvane::sheet {

struct FlatCell {
  enum class Kind { kEmpty, kText, kNumber, kFormula };
  Kind kind = Kind::kEmpty;
  std::string text;  // UTF-8 text, or the formula in OpenFormula ("of:=1/0")
  double number = 0;

  static FlatCell Text(std::string text) { return {Kind::kText, std::move(text), 0}; }
  static FlatCell Number(double number) { return {Kind::kNumber, {}, number}; }
  static FlatCell Formula(std::string formula) { return {Kind::kFormula, std::move(formula), 0}; }
};

using FlatRow = std::vector<FlatCell>;

struct FlatSheet {
  std::string name;
  std::vector<FlatRow> rows;     // from row 1, each from column A
  bool protected_sheet = false;  // protected, with every cell locked
};

// The .fods text of a workbook with these sheets, in this order.
std::string FlatWorkbook(const std::vector<FlatSheet>& sheets);

// Writes it to `path`.
void WriteFlatWorkbook(const std::string& path, const std::vector<FlatSheet>& sheets);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_TESTING_FLAT_WORKBOOK_H_
