// A formula's tokens, token by token: a shared formula made one cell's own
// formula, and whether a formula may give an empty text.
#include "sheet/xls/formula_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/xls/testing/synthetic_xls.h"

namespace solvane::sheet::xls {
namespace {

using testing::U16;
using testing::U32;

std::string Byte(unsigned value) { return std::string(1, static_cast<char>(value)); }
// A reference's row and its column field: flags (0x8000 row relative,
// 0x4000 column relative) and the column or its offset.
std::string Loc(unsigned row, unsigned column) { return U16(row) + U16(column); }
constexpr unsigned kRowRel = 0x8000, kColRel = 0x4000;
// An offset of -1 as each field holds it.
constexpr unsigned kRowBack = 0xFFFF, kColumnBack = 0xFF;

// The formula part of a record: its size, tokens and extra data.
std::string Formula(const std::string& tokens, const std::string& extra = "") {
  return U16(static_cast<unsigned>(tokens.size())) + tokens + extra;
}

TEST(FormulaTokens, EachCellGetsItsOwnReferences) {
  // 1 + the string "ab", for the tokens that are skipped over.
  const std::string constants = Byte(0x1E) + U16(1) + Byte(0x17) + Byte(2) + Byte(0) + "ab";
  const std::string wide = Byte(0x17) + Byte(1) + Byte(1) + U16(0x263A);
  // A choice between two cases: its jump table follows the word.
  const std::string choose = Byte(0x19) + Byte(0x04) + U16(1) + U16(4) + U16(8);
  const std::string spaces = Byte(0x19) + Byte(0x40) + U16(0x0100);
  // A 2-by-1 array of numbers: seven reserved bytes, its values in the extra data.
  const std::string array = Byte(0x60) + std::string(7, '\0');
  const std::string array_values =
      Byte(1) + U16(0) + Byte(1) + std::string(8, '\0') + Byte(1) + std::string(8, '\0');
  struct Case {
    const char* what;
    unsigned row, column;     // the cell that takes the formula
    std::string shared, own;  // tokens
    std::string extra = "";   // the extra data after them, the same in both
  };
  const std::vector<Case> cases = {
      {"a relative row and column from the cell", 5, 3,
       Byte(0x4C) + Loc(kRowBack, kRowRel | kColRel | kColumnBack),
       Byte(0x44) + Loc(4, kRowRel | kColRel | 2)},
      {"an absolute row or column stays", 5, 3,
       Byte(0x2C) + Loc(7, kColRel | 1) + Byte(0x6C) + Loc(2, kRowRel | 9),
       Byte(0x24) + Loc(7, kColRel | 4) + Byte(0x64) + Loc(7, kRowRel | 9)},
      {"an area's corners each", 10, 1,
       Byte(0x2D) + U16(0) + U16(3) + U16(kRowRel | kColRel | 0) + U16(kColRel | 5),
       Byte(0x25) + U16(10) + U16(3) + U16(kRowRel | kColRel | 1) + U16(kColRel | 6)},
      {"the value and array classes", 0, 0,
       Byte(0x4D) + U16(1) + U16(1) + U16(kRowRel | kColRel | 1) + U16(kRowRel | kColRel | 1) +
           Byte(0x6C) + Loc(2, kRowRel | kColRel | 2),
       Byte(0x45) + U16(1) + U16(1) + U16(kRowRel | kColRel | 1) + U16(kRowRel | kColRel | 1) +
           Byte(0x64) + Loc(2, kRowRel | kColRel | 2)},
      {"past the sheet's edge, wrapped around it as the format says", 0, 0,
       Byte(0x4C) + Loc(kRowBack, kRowRel | kColRel | kColumnBack),
       Byte(0x44) + Loc(65535, kRowRel | kColRel | 255)},
      {"past the last row and column", 65535, 255, Byte(0x4C) + Loc(1, kRowRel | kColRel | 1),
       Byte(0x44) + Loc(0, kRowRel | kColRel | 0)},
      {"3-D and absolute references stay", 8, 8,
       Byte(0x3A) + U16(1) + Loc(4, 2) + Byte(0x5B) + U16(0) + U16(1) + U16(2) + U16(3) + U16(4) +
           Byte(0x24) + Loc(6, 1),
       Byte(0x3A) + U16(1) + Loc(4, 2) + Byte(0x5B) + U16(0) + U16(1) + U16(2) + U16(3) + U16(4) +
           Byte(0x24) + Loc(6, 1)},
      {"strings, spaces and a choice are skipped", 3, 3,
       constants + wide + spaces + choose + Byte(0x4C) + Loc(1, kRowRel | 0) + Byte(0x03),
       constants + wide + spaces + choose + Byte(0x44) + Loc(4, kRowRel | 0) + Byte(0x03)},
      {"an array keeps its values", 2, 2, array + Byte(0x4C) + Loc(0, kRowRel),
       array + Byte(0x44) + Loc(2, kRowRel), array_values},
      {"names, functions and errors stay", 1, 1,
       Byte(0x43) + U32(1) + Byte(0x59) + U16(0) + U32(2) + Byte(0x41) + U16(3) + Byte(0x22) +
           Byte(2) + U16(4) + Byte(0x2A) + U32(0) + Byte(0x1C) + Byte(7) + Byte(0x1D) + Byte(1),
       Byte(0x43) + U32(1) + Byte(0x59) + U16(0) + U32(2) + Byte(0x41) + U16(3) + Byte(0x22) +
           Byte(2) + U16(4) + Byte(0x2A) + U32(0) + Byte(0x1C) + Byte(7) + Byte(0x1D) + Byte(1)},
  };
  for (const Case& c : cases) {
    const CellFormula own =
        SharedFormulaForCell(Formula(c.shared, c.extra), static_cast<std::uint16_t>(c.row),
                             static_cast<std::uint8_t>(c.column));
    EXPECT_EQ(own.refusal, "") << c.what;
    EXPECT_EQ(own.formula, Formula(c.own, c.extra)) << c.what;
  }
}

// What a cell cannot take soundly is refused, naming the token.
TEST(FormulaTokens, RefusesWhatItCannotMoveSoundly) {
  struct Case {
    const char* what;
    std::string tokens;
    const char* refusal;  // a part of it
  };
  const std::vector<Case> cases = {
      {"another cell's formula", Byte(0x01) + U16(0) + U16(1), "(0x01)"},
      {"a data table's", Byte(0x02) + U16(0) + U16(1), "(0x02)"},
      {"a relative reference in absolute form", Byte(0x44) + Loc(1, kRowRel | 1), "(0x44)"},
      {"a relative area's last corner", Byte(0x25) + U16(0) + U16(1) + U16(0) + U16(kColRel | 1),
       "(0x25)"},
      {"a relative 3-D reference", Byte(0x3A) + U16(0) + Loc(1, kColRel | 1), "(0x3A)"},
      {"areas saved for the first cell", Byte(0x26) + U32(0) + U16(0), "(0x26)"},
      {"a relative subexpression", Byte(0x2E) + U16(0), "(0x2E)"},
      {"an extended token", Byte(0x18) + Byte(0x1D) + U16(0), "(0x18)"},
      {"an unknown token", Byte(0x30), "(0x30)"},
      {"a reference cut short", Byte(0x4C) + U16(1), "cut short"},
      {"a string running past the end", Byte(0x17) + Byte(9) + Byte(0) + "ab", "cut short"},
  };
  for (const Case& c : cases) {
    const CellFormula own = SharedFormulaForCell(Formula(c.tokens), 4, 4);
    EXPECT_NE(own.refusal.find(c.refusal), std::string::npos) << c.what << ": " << own.refusal;
    EXPECT_EQ(own.formula, "") << c.what;
  }
  EXPECT_NE(SharedFormulaForCell("", 0, 0).refusal, "");
  EXPECT_NE(SharedFormulaForCell(U16(0), 0, 0).refusal, "") << "an empty formula";
  EXPECT_NE(SharedFormulaForCell(U16(9) + Byte(0x03), 0, 0).refusal, "") << "a size past the end";
}

// Only a formula made of constants and operators that give no empty text
// surely gives none: a saved empty-text result cannot be its own.
TEST(FormulaTokens, TellsWhatCannotGiveAnEmptyText) {
  const std::string e = Byte(0x17) + Byte(1) + Byte(0) + "E";
  const std::string nd = Byte(0x17) + Byte(2) + Byte(0) + "ND";
  const std::string empty = Byte(0x17) + Byte(0) + Byte(0);
  const std::string one = Byte(0x1E) + U16(1);
  const std::string a1 = Byte(0x44) + Loc(0, kRowRel | kColRel | 0);
  const std::string space = Byte(0x19) + Byte(0x40) + U16(0x0100);
  struct Case {
    const char* what;
    std::string tokens;
    bool may;
  };
  const std::vector<Case> cases = {
      {"=\"E\"&\"ND\"", e + nd + Byte(0x08), false},
      {"=1+1", one + one + Byte(0x03), false},
      {"=-1%, bracketed", one + Byte(0x13) + Byte(0x14) + Byte(0x15), false},
      {"=1=1", one + one + Byte(0x0B), false},
      {"=TRUE, =#N/A", Byte(0x1D) + Byte(1), false},
      {"=\"E\" with a space before it", space + e, false},
      {"=\"\"", empty, true},
      {"=\"\"&\"\"", empty + empty + Byte(0x08), true},
      {"=+\"\"", empty + Byte(0x12), true},
      {"=\"\"&1", empty + one + Byte(0x08), false},
      {"=A1", a1, true},
      {"=A1&\"\"", a1 + empty + Byte(0x08), true},
      {"=\"E\"&A1", e + a1 + Byte(0x08), true},
      {"a function", one + Byte(0x41) + U16(31), true},
      {"a choice", one + Byte(0x19) + Byte(0x04) + U16(0) + U16(4) + e, true},
      {"an operator with nothing to take", Byte(0x03), true},
      {"two values left", one + one, true},
      {"cut short", Byte(0x17) + Byte(5) + Byte(0) + "E", true},
      {"nothing", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MayGiveEmptyText(c.tokens), c.may) << c.what;
}

}  // namespace
}  // namespace solvane::sheet::xls
