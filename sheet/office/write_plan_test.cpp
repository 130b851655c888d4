/*
 * Checks PlanWrites in two ways: hand-made layouts pin the exact number of rectangles, and random
 * ones check only that the plan is sound. Both go through ExpectSound, which expands the writes,
 * the occupied rectangles and the plan into single cells and compares them, so it does not depend
 * on how the planner groups rows.
 */
#include "sheet/office/write_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

namespace solvane::sheet {
namespace {

using Cell = std::pair<int, int>;

// The plan's promise: every written cell covered exactly once, no occupied
// cell covered unless it is written, no rectangle over the limit.
void ExpectSound(const std::vector<GridCell>& written, const std::vector<GridRect>& occupied,
                 const std::vector<GridRect>& plan, std::int64_t max_cells) {
  std::set<Cell> writes;
  for (const GridCell& c : written) writes.insert({c.row, c.column});
  std::set<Cell> filled;
  for (const GridRect& r : occupied) {
    for (int row = r.first_row; row <= r.last_row; ++row) {
      for (int column = r.first_column; column <= r.last_column; ++column) {
        filled.insert({row, column});
      }
    }
  }
  // A multiset, so that a cell under two rectangles counts 2 and fails the check for exactly 1
  // below.
  std::multiset<Cell> covered;
  for (const GridRect& r : plan) {
    EXPECT_LE(r.Cells(), max_cells);
    for (int row = r.first_row; row <= r.last_row; ++row) {
      for (int column = r.first_column; column <= r.last_column; ++column) {
        Cell cell{row, column};
        covered.insert(cell);
        EXPECT_FALSE(filled.count(cell) != 0 && writes.count(cell) == 0)
            << "covers the occupied cell " << row << "," << column;
      }
    }
  }
  for (const Cell& cell : writes) {
    EXPECT_EQ(covered.count(cell), 1u) << "write at " << cell.first << "," << cell.second;
  }
}

// Bounds are inclusive. The cells come out row by row without duplicates, the order PlanWrites
// requires.
std::vector<GridCell> Rows(int first_row, int last_row, int first_column, int last_column) {
  std::vector<GridCell> cells;
  for (int row = first_row; row <= last_row; ++row) {
    for (int column = first_column; column <= last_column; ++column) {
      cells.push_back({row, column});
    }
  }
  return cells;
}

TEST(WritePlanTest, LayoutsTakeTheFewestRectangles) {
  struct Case {
    const char* name;
    std::vector<GridCell> written;
    std::vector<GridRect> occupied;
    std::size_t rectangles;
  };
  std::vector<GridCell> ragged;  // rows of different lengths, blank rows between
  for (int row = 0; row < 300; ++row) {
    if (row % 7 == 3) continue;
    for (int column = 1; column <= 1 + row % 11; ++column) ragged.push_back({row, column});
  }
  std::vector<GridCell> around_d;  // B, C and E..H written, D holds formulas
  for (GridCell c : Rows(0, 99, 1, 7)) {
    if (c.column != 3) around_d.push_back(c);
  }
  std::vector<GridCell> around_note = Rows(0, 9, 1, 5);  // all but the noted cell
  std::erase(around_note, GridCell{4, 3});
  std::vector<GridCell> overwritten = Rows(0, 9, 1, 4);  // all occupied, all written
  std::vector<GridCell> two_columns;                     // B and BI on many rows
  for (int row = 0; row < 5000; ++row) {
    two_columns.push_back({row, 1});
    two_columns.push_back({row, 60});
  }
  // The noted cell D5 ends the band of rows 0 to 3, splits row 4 in two and keeps row 5 from
  // joining it: 1 + 2 + 1 = 4. B and BI leave 58 unwritten columns between them: over 5000 rows
  // that is 290000 empty cells, past the planner's gap bound of 4096, so they split; on one row it
  // is 58, so they share a rectangle.
  std::vector<Case> cases = {
      {"empty sheet, ragged rows", ragged, {}, 1},
      {"column A full of codes", ragged, {{0, 299, 0, 0}}, 1},
      {"formula column between written ones", around_d, {{0, 99, 3, 3}}, 2},
      {"a noted cell in the middle", around_note, {{4, 4, 3, 3}}, 4},
      {"occupied cells that are written", overwritten, {{0, 9, 1, 4}}, 1},
      {"far apart rows", {{0, 1}, {50000, 1}}, {}, 2},
      {"far apart columns on many rows", two_columns, {}, 2},
      {"far apart columns on one row", {{0, 1}, {0, 60}}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 524288 cells splits none of these layouts: the largest band spans 5000 rows by
    // 60 columns, 300000 cells.
    std::vector<GridRect> plan = PlanWrites(c.written, c.occupied, 1 << 19);
    ExpectSound(c.written, c.occupied, plan, 1 << 19);
    EXPECT_EQ(plan.size(), c.rectangles);
  }
}

TEST(WritePlanTest, RandomLayoutsAreSound) {
  // The fixed seed gives the same layouts on every run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    int rows = 1 + static_cast<int>(random() % 40);
    int columns = 1 + static_cast<int>(random() % 12);
    std::vector<GridCell> written;
    std::vector<GridRect> occupied;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        // 0 to 2 only write the cell, 3 writes an occupied one, 9 only occupies it, and 4 to 8
        // leave it empty.
        unsigned dice = random() % 10;
        if (dice < 4) written.push_back({row, column});
        if (dice == 3 || dice == 9) occupied.push_back({row, row, column, column});
      }
    }
    // A full column on top makes occupied rectangles overlap each other as well as the writes.
    if (random() % 3 == 0) occupied.push_back({0, rows - 1, columns / 2, columns / 2});
    if (written.empty()) continue;
    std::int64_t limit = 1 + static_cast<std::int64_t>(random() % 64);
    // The planner starts a band with a whole row without checking the limit, so the limit must
    // hold at least one row.
    limit = std::max<std::int64_t>(limit, columns);
    SCOPED_TRACE(round);
    ExpectSound(written, occupied, PlanWrites(written, occupied, limit), limit);
  }
}

}  // namespace
}  // namespace solvane::sheet
