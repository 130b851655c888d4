// The few things the xlsx engine does with a formula's text (as a worksheet
// part holds it, A1 style, without the leading "="): moving it to another
// cell, as a shared formula's member takes it from its master, and telling
// whether it names a table's column.
#ifndef SOLVANE_SHEET_XLSX_FORMULA_H_
#define SOLVANE_SHEET_XLSX_FORMULA_H_

#include <string>
#include <string_view>

namespace solvane::sheet::xlsx {

// `formula` as it reads in the cell `rows` rows down and `columns` columns
// right of the one it is written for: every relative part of a cell, area,
// whole-column or whole-row reference moves by that offset, on any sheet or
// in any workbook; absolute ($) parts stay. A reference moved off the sheet
// becomes #REF! (the whole area, for an area). String literals, quoted
// sheet names, structured references (Table1[Height]), error literals,
// numbers, and names and functions (LOG10(, a name followed by "(" or "[")
// stay as they are.
std::string ShiftedFormula(std::string_view formula, int rows, int columns);

// Whether `formula` may name the table column `column` in a structured
// reference: an item in brackets that is the column's name (ignoring case,
// its escapes undone, "@" and spaces aside), or a range of columns
// ("[Col1]:[Col3]"), which may span it. Errs on the side of yes.
bool MayNameColumn(std::string_view formula, std::u16string_view column);

}  // namespace solvane::sheet::xlsx

#endif  // SOLVANE_SHEET_XLSX_FORMULA_H_
