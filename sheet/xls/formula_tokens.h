// A BIFF8 formula's parsed tokens (rgce), token by token: what a cell of a
// shared formula gets as its own formula, and whether a formula can give an
// empty text.
//
// In a BIFF8 sheet the cells of a shared formula hold only a pointer to its
// first cell (PtgExp), and the SHRFMLA record after that cell's FORMULA
// holds the parsed formula, whose relative references (PtgRefN, PtgAreaN)
// are offsets from the cell being calculated. When the first cell is
// written, each other cell gets the formula for itself: every such
// reference as an ordinary one (PtgRef, PtgArea, of the same class, its
// relative flags kept) naming the cell that offset gives from that cell,
// wrapped around the sheet's edge as the format says; every other token
// stays byte for byte.
#ifndef SOLVANE_SHEET_XLS_FORMULA_TOKENS_H_
#define SOLVANE_SHEET_XLS_FORMULA_TOKENS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::sheet::xls {

// The size in bytes of the token at `at` of `tokens`, its first byte
// included; 0 for a token of unknown size (the 0x18 tokens, unused
// numbers). A token cut short may give a size past the end of `tokens`.
std::size_t TokenSize(std::string_view tokens, std::size_t at);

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

// Whether the formula `tokens` may give an empty text. False only where it
// surely does not: its value is made of constants and operators whose
// result is a number, a truth value, an error or a text that is not empty
// (="E"&"ND", =1+1), so that a saved empty-text result cannot be its own.
// Anything else (a reference, a name, a function, a jump) may.
bool MayGiveEmptyText(std::string_view tokens);

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_FORMULA_TOKENS_H_
