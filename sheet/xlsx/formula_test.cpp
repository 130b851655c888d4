/*
 * Checks three text helpers of the xlsx engine against tables of literal cases: shifting a
 * formula's references, telling whether a formula may name a table column, and making a column
 * name unique. Each test loops over its own local array, so the tests share no state and need no
 * order. The checks are EXPECT ones, so a failing row does not stop the rows after it.
 */
#include "sheet/xlsx/formula.h"

#include <gtest/gtest.h>

#include "sheet/xlsx/parts.h"

namespace solvane::sheet::xlsx {
namespace {

// The sheet ends at column XFD and row 1048576, so XFE1 and A1048577 are no cells and stay as they
// are, while A1048576 moved one row down becomes #REF!. In A1048575:A1048576 the first corner
// would still fit, yet the whole area is lost.
TEST(ShiftedFormula, MovesWhatIsRelativeAndNothingElse) {
  struct Case {
    const char* formula;
    // Rows come first: 2, 3 takes A1 to D3. Negative offsets move up and left, so -1, -1 takes B3
    // to A2.
    int rows, columns;
    const char* moved;
  } const kCases[] = {
      {"A1+B2*2", 1, 0, "A2+B3*2"},
      {"A1+B2", 2, 3, "D3+E4"},
      {"$A$1+$A1+A$1", 5, 5, "$A$1+$A6+F$1"},
      {"SUM(A1:B2)", 1, 1, "SUM(B2:C3)"},
      {"SUM($A$1:B2)", 1, 0, "SUM($A$1:B3)"},
      {"\"A1\"&A1&\"say \"\"B2\"\"\"", 1, 0, "\"A1\"&A2&\"say \"\"B2\"\"\""},
      {"'My Sheet'!A1+'It''s B2'!B2", 1, 0, "'My Sheet'!A2+'It''s B2'!B3"},
      {"Sheet2!A1:B2", 0, 1, "Sheet2!B1:C2"},
      {"SUM(Sheet1:Sheet3!A1)", 1, 0, "SUM(Sheet1:Sheet3!A2)"},
      {"[1]Sheet1!A1+'[2]My Sheet'!$B$2", 1, 0, "[1]Sheet1!A2+'[2]My Sheet'!$B$2"},
      {"SUM(A:A)+SUM($B:C)", 3, 1, "SUM(B:B)+SUM($B:D)"},
      {"SUM(3:5)+SUM($1:2)", 1, 4, "SUM(4:6)+SUM($1:3)"},
      {"Table1[Col1]+Table1[[#This Row],[B2]]+[@A1]", 1, 1,
       "Table1[Col1]+Table1[[#This Row],[B2]]+[@A1]"},
      {"SUM(Table1[[Col A]:[Col']]])", 1, 0, "SUM(Table1[[Col A]:[Col']]])"},
      {"LOG10(A1)+ATAN2(B1,1)+ABC1(2)", 1, 0, "LOG10(A2)+ATAN2(B2,1)+ABC1(2)"},
      {"_xlfn.STDEV.S(A1:A3)+MyName+Rate.2", 1, 0, "_xlfn.STDEV.S(A2:A4)+MyName+Rate.2"},
      {"XFE1+A1048577+R1C1", 1, 0, "XFE1+A1048577+R1C1"},
      {"1.5E+10+2E5*A1", 1, 0, "1.5E+10+2E5*A2"},
      {"IF(ISERROR(A1),#N/A,#DIV/0!)+#REF!", 1, 0, "IF(ISERROR(A2),#N/A,#DIV/0!)+#REF!"},
      {"TRUE+A1 B1", 1, 0, "TRUE+A2 B2"},
      {"ÄA1+A1", 1, 0, "ÄA1+A2"},
      // Off the sheet: #REF! as Excel writes it, for a whole area too.
      {"A1048576+1", 1, 0, "#REF!+1"},
      {"SUM(A1048575:A1048576)", 1, 0, "SUM(#REF!)"},
      {"Sheet2!XFD1", 0, 1, "Sheet2!#REF!"},
      {"SUM(1048576:1048576)+SUM(XFD:XFD)", 1, 1, "SUM(#REF!)+SUM(#REF!)"},
      {"A2-B3", -1, -1, "#REF!-A2"},
      {"$XFD$1048576", 9, 9, "$XFD$1048576"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ShiftedFormula(c.formula, c.rows, c.columns), c.moved) << c.formula;
  }
}

TEST(MayNameColumn, FindsTheColumnInAnyStructuredReference) {
  struct Case {
    const char* formula;
    const char16_t* column;
    // False demands certainty, true only a possibility: Height is neither end of [Terrain
    // Code]:[Width], but the range may span it.
    bool names;
  } const kCases[] = {
      {"Heights[Height]", u"Height", true},
      {"SUM(Heights[height])", u"Height", true},
      {"[@Height]*2", u"Height", true},
      {"[@[Terrain Code]]", u"Terrain Code", true},
      {"Heights[[#This Row],[ Height ]]", u"Height", true},
      {"Heights[[Terrain Code]:[Width]]", u"Height", true},  // a range of columns may span it
      {"Heights[Col']]", u"Col]", true},
      {"Heights[Width]+A1", u"Height", false},
      {"\"[Height]\"&Height", u"Height", false},
      {"'[Height]'!A1", u"Height", false},
      {"[1]Sheet1!A1", u"Height", false},
      {"Heights[HÖHE]", u"Höhe", true},
  };
  for (const Case& c : kCases) EXPECT_EQ(MayNameColumn(c.formula, c.column), c.names) << c.formula;
}

// A header's text names its column as Excel names it: unique in the
// table, ignoring case, by a number appended; an empty text by its place.
TEST(UniqueColumnName, AppendsANumberToANameTaken) {
  // Width clashes with WIDTH, then with Width2, and so ends as Width3. An empty text at place 3
  // starts as Column3, which is taken, and gets a 2 appended: Column32, not Column4.
  const std::vector<std::u16string> others = {u"Height", u"WIDTH", u"Width2", u"Column3", u"Höhe"};
  struct Case {
    const char16_t* wanted;
    int position;
    const char16_t* name;
  } const kCases[] = {
      {u"Depth", 1, u"Depth"}, {u"height", 1, u"height2"}, {u"Width", 1, u"Width3"},
      {u"", 2, u"Column2"},    {u"", 3, u"Column32"},      {u"HÖHE", 1, u"HÖHE2"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(UniqueColumnName(c.wanted, c.position, others), c.name);
  }
}

}  // namespace
}  // namespace solvane::sheet::xlsx
