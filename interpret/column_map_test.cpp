/*
 * Checks the slot tables against fixed letters at block edges, the two conversions against each
 * other, and the wording of column descriptions.
 */
#include "interpret/column_map.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(ColumnMap, TablesAtTheirEdges) {
  const ColumnTables tables;
  EXPECT_EQ(tables.ComponentColumns(1, 1), "B");
  EXPECT_EQ(tables.ComponentColumns(1, 21), "V");
  EXPECT_EQ(tables.ComponentColumns(2, 1), "W");
  // Column 1 + 21 + 5 = 27, the first with two letters.
  EXPECT_EQ(tables.ComponentColumns(2, 5), "AA");
  EXPECT_EQ(tables.ComponentColumns(2, 13), "AI");
  EXPECT_EQ(tables.ComponentColumns(3, 1), "AR");
  EXPECT_EQ(tables.ComponentColumns(3, 21), "BL");
  EXPECT_EQ(tables.ProcessColumns(1, 1), "BM");
  EXPECT_EQ(tables.ProcessColumns(2, 1), "BS");
  EXPECT_EQ(tables.ProcessColumns(3, 6), "CD");
  // The marker follows the last slot column directly.
  EXPECT_EQ(ColumnNumber(kCheckCodeColumn), ColumnNumber(tables.ProcessColumns(3, 6)) + 1);
}

TEST(ColumnMap, LettersAndNumbersRoundTrip) {
  // 26 to 27 and 702 to 703 are where a letter is added: Z to AA, ZZ to AAA.
  for (int column : {1, 26, 27, 52, 53, 702, 703, 16384}) {
    EXPECT_EQ(ColumnNumber(ColumnLetters(column)), column);
  }
  EXPECT_EQ(ColumnLetters(16384), "XFD");
  EXPECT_EQ(ColumnNumber(""), 0);
  // Lower case is refused, not folded.
  EXPECT_EQ(ColumnNumber("a"), 0);
}

TEST(ColumnMap, DescribeColumn) {
  EXPECT_EQ(DescribeColumn("AI"), "map component 2, slot 13");
  EXPECT_EQ(DescribeColumn("BO"), "process group 1, slot 3");
  EXPECT_EQ(DescribeColumn("CD"), "process group 3, slot 6");
  EXPECT_EQ(DescribeColumn("CE"), "the marker");
  // Column 1 lies just before the first slot, so no block claims it.
  EXPECT_EQ(DescribeColumn("A"), "");
}

}  // namespace
}  // namespace solvane
