#include "sheet/office/write_plan.h"

#include <algorithm>
#include <iterator>

namespace solvane::sheet {
namespace {

// Covering an empty cell costs far less than a call of its own (about a
// thousandth): a rectangle goes on across rows or columns without writes
// until it would cover this many empty cells.
constexpr std::int64_t kGapCells = 4096;

using Columns = std::vector<std::int32_t>;  // sorted, unique

bool Intersect(const Columns& a, const Columns& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

void Merge(Columns& into, const Columns& more) {
  if (more.empty()) return;
  Columns merged;
  merged.reserve(into.size() + more.size());
  std::set_union(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(merged));
  into.swap(merged);
}

// Consecutive rows whose written cells can share rectangles: no row's
// occupied, unwritten cell lies in a column that another row of the band
// writes. Its rectangles are its written extent split at those columns and
// at wide runs of columns that it does not write.
struct Band {
  bool open = false;
  std::int32_t first_row = 0;  // first and last row with a write
  std::int32_t last_row = 0;
  std::int32_t first_column = 0;
  std::int32_t last_column = 0;
  Columns written;
  Columns blocked;

  void Emit(std::vector<GridRect>& out) {
    if (!open) return;
    open = false;
    auto w = written.begin();
    auto b = blocked.begin();
    while (w != written.end()) {
      // The segment that holds *w runs up to the next blocked column.
      while (b != blocked.end() && *b < *w) ++b;
      std::int32_t limit = b == blocked.end() ? last_column : *b - 1;
      std::int32_t first = *w;
      std::int32_t last = first;
      // Columns that no row of the band writes split it too, once they are
      // wide enough to cost more than a call.
      while (w != written.end() && *w <= limit &&
             std::int64_t{*w - last - 1} * (last_row - first_row + 1) <= kGapCells) {
        last = *w++;
      }
      out.push_back(GridRect{first_row, last_row, first, last});
    }
    written.clear();
    blocked.clear();
  }

  // Whether the row `row`, writing `row_written` and kept from
  // `row_blocked`, joins the band: it clashes with none of the band's
  // cells, the gap before it stays small and the band within `max_cells`.
  bool Takes(std::int32_t row, const Columns& row_written, const Columns& row_blocked,
             std::int64_t max_cells) const {
    const std::int32_t first = std::min(first_column, row_written.front());
    const std::int32_t last = std::max(last_column, row_written.back());
    const std::int64_t width = last - first + 1;
    return !Intersect(row_blocked, written) && !Intersect(row_written, blocked) &&
           (row - last_row - 1) * width <= kGapCells && (row - first_row + 1) * width <= max_cells;
  }

  void Extend(std::int32_t row, const Columns& row_written, const Columns& row_blocked) {
    last_row = row;
    first_column = std::min(first_column, row_written.front());
    last_column = std::max(last_column, row_written.back());
    Merge(written, row_written);
    Merge(blocked, row_blocked);
  }

  void Start(std::int32_t row, const Columns& row_written, const Columns& row_blocked) {
    open = true;
    first_row = last_row = row;
    first_column = row_written.front();
    last_column = row_written.back();
    written = row_written;
    blocked = row_blocked;
  }
};

// The columns of `row` that the rectangles `active` hold and the row does
// not write.
Columns BlockedColumns(const std::vector<GridRect>& active, const Columns& row_written) {
  Columns row_blocked;
  for (const GridRect& r : active) {
    for (std::int32_t c = r.first_column; c <= r.last_column; ++c) {
      if (!std::binary_search(row_written.begin(), row_written.end(), c)) row_blocked.push_back(c);
    }
  }
  std::sort(row_blocked.begin(), row_blocked.end());
  row_blocked.erase(std::unique(row_blocked.begin(), row_blocked.end()), row_blocked.end());
  return row_blocked;
}

}  // namespace

std::vector<GridRect> PlanWrites(const std::vector<GridCell>& written,
                                 const std::vector<GridRect>& occupied, std::int64_t max_cells) {
  std::vector<GridRect> out;
  if (written.empty()) return out;

  std::vector<GridRect> pending = occupied;
  std::sort(pending.begin(), pending.end(),
            [](const GridRect& a, const GridRect& b) { return a.first_row < b.first_row; });
  std::vector<GridRect> active;
  std::size_t next_pending = 0;

  Band band;
  Columns row_written;
  Columns row_blocked;
  std::size_t i = 0;
  const std::int32_t last_row = written.back().row;
  for (std::int32_t row = written.front().row; row <= last_row; ++row) {
    row_written.clear();
    while (i < written.size() && written[i].row == row) row_written.push_back(written[i++].column);

    while (next_pending < pending.size() && pending[next_pending].first_row <= row) {
      active.push_back(pending[next_pending++]);
    }
    std::erase_if(active, [row](const GridRect& r) { return r.last_row < row; });
    row_blocked = BlockedColumns(active, row_written);

    if (row_written.empty()) {
      // A row without writes is covered only inside a band, and then only
      // where it is empty.
      if (!band.open) continue;
      if (Intersect(row_blocked, band.written)) {
        band.Emit(out);
      } else {
        Merge(band.blocked, row_blocked);
      }
      continue;
    }

    if (band.open) {
      if (band.Takes(row, row_written, row_blocked, max_cells)) {
        band.Extend(row, row_written, row_blocked);
        continue;
      }
      band.Emit(out);
    }
    band.Start(row, row_written, row_blocked);
  }
  band.Emit(out);
  return out;
}

}  // namespace solvane::sheet
