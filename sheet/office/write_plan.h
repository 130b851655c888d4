// Plans a batch of cell writes as few rectangles as the sheet allows.
//
// The office writes a rectangle in one call, but such a call replaces the
// whole rectangle: every cell it covers loses its content, and a cell given
// "" stays empty. So a rectangle may cover a cell that is not written only
// if that cell is empty. PlanWrites returns rectangles that together cover
// every written cell exactly once and no occupied cell that is not written;
// the cost of covering empty cells is kept in bounds (long runs of rows
// without writes split a rectangle, and no rectangle exceeds `max_cells`).
// Pure computation: no office, no I/O.
#ifndef SOLVANE_SHEET_OFFICE_WRITE_PLAN_H_
#define SOLVANE_SHEET_OFFICE_WRITE_PLAN_H_

#include <compare>
#include <cstdint>
#include <vector>

namespace solvane::sheet {

// 0-based sheet coordinates, ordered row by row.
struct GridCell {
  std::int32_t row = 0;
  std::int32_t column = 0;
  auto operator<=>(const GridCell&) const = default;
};

// Inclusive bounds, 0-based.
struct GridRect {
  std::int32_t first_row = 0;
  std::int32_t last_row = 0;
  std::int32_t first_column = 0;
  std::int32_t last_column = 0;
  bool operator==(const GridRect&) const = default;
  std::int64_t Cells() const {
    return std::int64_t{last_row - first_row + 1} * (last_column - first_column + 1);
  }
};

// `written` is sorted by row, then column, without duplicates. `occupied`
// holds the cells with content (as rectangles, in any order, possibly
// overlapping the written cells).
std::vector<GridRect> PlanWrites(const std::vector<GridCell>& written,
                                 const std::vector<GridRect>& occupied, std::int64_t max_cells);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_OFFICE_WRITE_PLAN_H_
