// A shared formula made the own formula of one cell that shared it. In a
// BIFF8 sheet the cells of a shared formula hold only a pointer to its first
// cell (PtgExp), and the SHRFMLA record after that cell's FORMULA holds the
// parsed formula, whose relative references (PtgRefN, PtgAreaN) are offsets
// from the cell being calculated. When the first cell is written, each other
// cell gets the formula for itself: every such reference as an ordinary one
// (PtgRef, PtgArea, of the same class, its relative flags kept) naming the
// cell that offset gives from that cell, wrapped around the sheet's edge as
// the format says; every other token stays byte for byte.
#ifndef SOLVANE_SHEET_XLS_SHARED_FORMULA_H_
#define SOLVANE_SHEET_XLS_SHARED_FORMULA_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::sheet::xls {

struct CellFormula {
  // The cell's formula as a FORMULA record holds it after its option flags
  // and unused field: its size, tokens and their extra data (of PtgArray).
  std::string formula;
  // When not empty, why the shared formula cannot be given to a cell on its
  // own (a token the conversion does not know to be sound), as the end of a
  // sentence; `formula` is then empty.
  std::string refusal;
};

// The formula of the cell at 0-based `row` and `column` from the formula
// part of a SHRFMLA record, `shared`: its size (cce), tokens (rgce) and
// their extra data (rgcb).
CellFormula SharedFormulaForCell(std::string_view shared, std::uint16_t row, std::uint8_t column);

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_SHARED_FORMULA_H_
