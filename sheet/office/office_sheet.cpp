// A sheet of the office engine: reads served from column blocks fetched in
// one call each, writes buffered and sent in as few rectangles as the sheet
// allows (write_plan.h).
#include <algorithm>
#include <tuple>

#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/office/office_internal.h"

namespace solvane::sheet {

// Reads fetch this many rows of one column in one call: a run that reads
// column A down to row 32,767 makes four such calls.
constexpr std::int32_t kBlockRows = 8192;
// Buffered writes reach the office at the latest at this count, which bounds
// the memory that a long run of writes without a read holds.
constexpr std::size_t kMaxPending = 1 << 18;
// One setDataArray call covers at most this many cells (24 bytes each here,
// about as much again while the bridge marshals them).
constexpr std::int64_t kMaxRectCells = 1 << 19;

// Lets the office's own regular expression search pick out the cells, so that no text has to cross
// to this process to be examined. The areas hold zero-based sheet coordinates, and the result is
// empty when nothing matches.
std::vector<css::table::CellRangeAddress> LoneSurrogateCells(
    const Reference<css::util::XSearchable>& where) {
  Reference<css::util::XSearchDescriptor> search = where->createSearchDescriptor();
  // A pair makes one code point outside the set; a lone half is its own.
  search->setSearchString("[\\x{D800}-\\x{DFFF}]");
  // The options sit on the descriptor itself and must be set before findAll: without the first of
  // them the pattern would be searched for as literal text.
  Reference<css::beans::XPropertySet> options(search, UNO_QUERY_THROW);
  options->setPropertyValue("SearchRegularExpression", Any(true));
  options->setPropertyValue("SearchCaseSensitive", Any(true));
  options->setPropertyValue("SearchType", Any(sal_Int16{1}));  // values, formula results too
  Reference<css::container::XIndexAccess> found = where->findAll(search);
  // A null result means no match; querying it with UNO_QUERY_THROW would raise an exception
  // instead.
  if (!found.is()) return {};
  const Sequence<css::table::CellRangeAddress> addresses =
      Reference<css::sheet::XSheetCellRanges>(found, UNO_QUERY_THROW)->getRangeAddresses();
  std::vector<css::table::CellRangeAddress> areas(addresses.begin(), addresses.end());
  std::sort(areas.begin(), areas.end(), [](const auto& a, const auto& b) {
    return std::tie(a.StartRow, a.StartColumn) < std::tie(b.StartRow, b.StartColumn);
  });
  return areas;
}

// Takes zero-based column and row, as the office counts them, and adds one to each for CellName:
// column 0, row 4 is passed on as {1, 5}.
std::string LoneSurrogateMessage(const std::string& head, std::int32_t column, std::int32_t row,
                                 const std::string& sheet, const std::string& outcome) {
  return head + ": the cell " + CellName({column + 1, row + 1}) + " of sheet " + Quoted(sheet) +
         " holds a text with a lone surrogate (half of a UTF-16 pair, no character), " + outcome +
         ". Type that cell's text again and save the workbook.";
}

// Answers from the cached block when it can. Otherwise it flushes, then fetches the whole block if
// there is none, or rereads a single cell if only that formula's value is out of date. For A10000
// the row is 9999, so the block is 1 and the index 1807 (9999 - 8192).
CellValue OfficeWorkbooks::Engine::Sheet::Read(std::string_view address) {
  CellRef ref = ParseAddress(address);
  book_.Check();
  std::int32_t column = ref.column - 1;
  std::int32_t row = ref.row - 1;
  std::int32_t block = row / kBlockRows;
  std::size_t index = static_cast<std::size_t>(row % kBlockRows);
  auto it = blocks_.find(Key(column, block));
  if (it != blocks_.end()) {
    const Block& cached = it->second;
    // A formula may depend on cells written since the block was read.
    if (!cached.formula[index] || cached.generation == book_.write_generation) {
      // A block fetched at generation 5 still serves its constants after a write makes the count
      // 6, but no longer its formula cells.
      if (cached.unreadable[index]) throw Unreadable(column, row);
      return cached.values[index];
    }
  }
  return book_.engine().Remote("reading the cell " + std::string(address), [&] {
    // Buffered writes must reach the office before it is asked, or it would answer from cells that
    // lack them.
    book_.FlushAll();
    // The value read here is not put into the block, whose generation stays old, so the next read
    // of this formula cell asks the office again.
    if (it != blocks_.end()) return ReadOne(column, row);
    const Block& fetched = Fetch(column, block);
    if (fetched.unreadable[index]) throw Unreadable(column, row);
    return fetched.values[index];
  });
}

// Builds the block in a local and stores it only at the end, so a call that throws on the way
// leaves no half-filled block behind. The caller must have flushed and must already be inside
// Remote.
OfficeWorkbooks::Engine::Sheet::Block& OfficeWorkbooks::Engine::Sheet::Fetch(std::int32_t column,
                                                                             std::int32_t block) {
  std::int32_t first = block * kBlockRows;
  // Inclusive, and cut off at the sheet's last row: block 1 covers the zero-based rows 8192 to
  // 16383 unless kMaxRow ends it sooner.
  std::int32_t last = std::min(first + kBlockRows, kMaxRow) - 1;
  Reference<css::table::XCellRange> range =
      sheet_->getCellRangeByPosition(column, first, column, last);
  const auto size = static_cast<std::size_t>(last - first + 1);
  Block fetched;
  // Ties the formula results to the writes made so far; Read compares this with the current count.
  fetched.generation = book_.write_generation;
  fetched.values.resize(size);
  fetched.unreadable.assign(size, false);
  // This search has to come before any getDataArray call, since the reads below are laid out to
  // leave these cells out.
  for (const css::table::CellRangeAddress& area :
       LoneSurrogateCells(Reference<css::util::XSearchable>(range, UNO_QUERY_THROW))) {
    for (sal_Int32 r = area.StartRow; r <= area.EndRow; ++r) {
      fetched.unreadable[static_cast<std::size_t>(r - first)] = true;
    }
  }
  // The rows between the unreadable cells, one call for each run of them.
  for (std::size_t start = 0, end = 0; start < size; start = end + 1) {
    // With five rows of which index 2 is unreadable, the runs are 0 to 1 and 3 to 4: end stops at
    // 2, and the next start is 3.
    end = start;
    while (end < size && !fetched.unreadable[end]) ++end;
    // Happens when an unreadable cell comes first or follows another; the range asked for would
    // otherwise end above its own top.
    if (end == start) continue;
    const auto top = static_cast<sal_Int32>(first + start);
    Sequence<Sequence<Any>> rows =
        Reference<css::sheet::XCellRangeData>(
            end - start == size ? range
                                : sheet_->getCellRangeByPosition(
                                      column, top, column, static_cast<sal_Int32>(first + end - 1)),
            UNO_QUERY_THROW)
            ->getDataArray();
    for (sal_Int32 i = 0; i < rows.getLength(); ++i) {
      // The cell is passed as a callback, so the extra call to the office is made only if FromAny
      // needs it.
      fetched.values[start + static_cast<std::size_t>(i)] =
          FromAny(rows[i][0], [&] { return sheet_->getCellByPosition(column, top + i); });
    }
  }
  // Goes before the formula pass: a number already turned into text here makes MarkTruthFormula
  // return before it asks for the formula.
  MarkTruthValues(range, first, fetched.values);
  fetched.formula.assign(fetched.values.size(), false);
  Reference<css::sheet::XSheetCellRanges> formulas =
      Reference<css::sheet::XCellRangesQuery>(range, UNO_QUERY_THROW)
          ->queryContentCells(css::sheet::CellFlags::FORMULA);
  for (const css::table::CellRangeAddress& area : formulas->getRangeAddresses()) {
    for (sal_Int32 r = area.StartRow; r <= area.EndRow; ++r) {
      const auto index = static_cast<std::size_t>(r - first);
      // The flag makes Read distrust this value as soon as anything is written to the workbook
      // through Write.
      fetched.formula[index] = true;
      MarkTruthFormula(sheet_->getCellByPosition(column, r), fetched.values[index]);
    }
  }
  return blocks_[Key(column, block)] = std::move(fetched);
}

// Takes the same steps as Fetch for one cell and leaves the cache alone. Pending writes must
// already be flushed.
CellValue OfficeWorkbooks::Engine::Sheet::ReadOne(std::int32_t column, std::int32_t row) {
  Reference<css::sheet::XCellRangeData> cell(
      sheet_->getCellRangeByPosition(column, row, column, row), UNO_QUERY_THROW);
  // Checked first for the same reason as in Fetch: the text of such a cell must not be requested.
  if (!LoneSurrogateCells(Reference<css::util::XSearchable>(cell, UNO_QUERY_THROW)).empty()) {
    throw Unreadable(column, row);
  }
  Sequence<Sequence<Any>> rows = cell->getDataArray();
  // A vector of one, because MarkTruthValues works on a column of values; with `row` as its first
  // row, the cell falls on index 0.
  std::vector<CellValue> value = {
      FromAny(rows[0][0], [&] { return sheet_->getCellByPosition(column, row); })};
  MarkTruthValues(Reference<css::table::XCellRange>(cell, UNO_QUERY_THROW), row, value);
  MarkTruthFormula(sheet_->getCellByPosition(column, row), value[0]);
  return value[0];
}

// Only builds the error; the callers throw it. Column and row are zero-based.
Error OfficeWorkbooks::Engine::Sheet::Unreadable(std::int32_t column, std::int32_t row) const {
  return Error(kErrEngine, LoneSurrogateMessage(
                               "The workbook " + Quoted(book_.name()) + " could not be read",
                               column, row, ToUtf8(name_), "which LibreOffice cannot pass on"));
}

// A truth value of an .xls file comes in from the office as the formula
// =TRUE() or =FALSE() under the General number format, which MarkTruthValues
// does not see; it reads as "True" or "False" too. Only a cell holding 0 or
// 1 costs the call for its formula.
void OfficeWorkbooks::Engine::Sheet::MarkTruthFormula(const Reference<css::table::XCell>& cell,
                                                      CellValue& value) {
  const double* number = std::get_if<double>(&value);
  if (number == nullptr || (*number != 0 && *number != 1)) return;
  const rtl::OUString formula = cell->getFormula();
  // Formula and value must agree, and the formula must be the bare call: =TRUE()+0 also gives 1
  // but is left a number by this test.
  if (formula.equalsIgnoreAsciiCase("=TRUE()") && *number == 1) {
    value = std::u16string(u"True");
  } else if (formula.equalsIgnoreAsciiCase("=FALSE()") && *number == 0) {
    value = std::u16string(u"False");
  }
}

// A number shown as a truth value reads as the text "True" or "False", as
// the automation model gives such a cell.
void OfficeWorkbooks::Engine::Sheet::MarkTruthValues(const Reference<css::table::XCellRange>& range,
                                                     std::int32_t first_row,
                                                     std::vector<CellValue>& values) {
  // The office groups the range's cells by format, so the number format is looked up once for each
  // group and not once for each cell.
  Reference<css::container::XIndexAccess> groups =
      Reference<css::sheet::XUniqueCellFormatRangesSupplier>(range, UNO_QUERY_THROW)
          ->getUniqueCellFormatRanges();
  for (sal_Int32 i = 0; i < groups->getCount(); ++i) {
    Reference<css::sheet::XSheetCellRanges> group(groups->getByIndex(i), UNO_QUERY_THROW);
    // Remains 0 if the property does not hold a number that fits.
    sal_Int32 key = 0;
    Reference<css::beans::XPropertySet>(group, UNO_QUERY_THROW)
        ->getPropertyValue("NumberFormat") >>= key;
    if (!book_.IsLogical(key)) continue;
    for (const css::table::CellRangeAddress& area : group->getRangeAddresses()) {
      for (sal_Int32 r = area.StartRow; r <= area.EndRow; ++r) {
        const auto index = static_cast<std::size_t>(r - first_row);
        // Rows outside `values` are passed over. The test on r is needed because a negative
        // difference turns into a huge unsigned index.
        if (r < first_row || index >= values.size()) continue;
        // Texts and empty cells under a logical format stay as they are; any number but 0 becomes
        // "True", so 2 does as well.
        if (const double* number = std::get_if<double>(&values[index])) {
          values[index] = std::u16string(*number != 0 ? u"True" : u"False");
        }
      }
    }
  }
}

// Write calls this only for a protected sheet. The answer is kept in unlocked_ for each cell, so
// writing the same cell repeatedly does not ask the office each time.
void OfficeWorkbooks::Engine::Sheet::CheckWritable(std::string_view address, std::int32_t column,
                                                   std::int32_t row) {
  auto [it, fresh] = unlocked_.try_emplace(Key(column, row), false);
  if (fresh) {
    it->second = book_.engine().Remote("checking the cell " + std::string(address), [&] {
      css::util::CellProtection protection;
      // Starts as locked, so a property that yields no CellProtection counts as a refusal.
      protection.IsLocked = true;
      Reference<css::beans::XPropertySet>(sheet_->getCellByPosition(column, row), UNO_QUERY_THROW)
          ->getPropertyValue("CellProtection") >>= protection;
      return !protection.IsLocked;
    });
  }
  if (it->second) return;
  throw Error(kErrSheetProtected,
              "The sheet " + Quoted(ToUtf8(name_)) + " of " + Quoted(book_.name()) +
                  " is protected, so its cell " + std::string(address) +
                  " cannot be written. Unprotect the sheet in your spreadsheet program (Review > "
                  "Unprotect Sheet; in LibreOffice Calc, Tools > Protect Sheet), save the "
                  "workbook and run the analysis again.");
}

void OfficeWorkbooks::Engine::Sheet::Write(std::string_view address, const WriteValue& value) {
  CellRef ref = ParseAddress(address);
  book_.Check();
  // Comes before anything is buffered, so a refused write changes neither pending_ nor the cached
  // block.
  if (protected_) CheckWritable(address, ref.column - 1, ref.row - 1);
  // order_ numbers the writes, so that Flush can tell which of several writes to one cell came
  // last.
  PendingWrite write{ref.row - 1, ref.column - 1, order_++, false, 0.0, rtl::OUString()};
  if (const auto* text = std::get_if<std::u16string_view>(&value)) {
    write.is_text = true;
    // The office dies on a text that holds a lone surrogate.
    write.text = ToOUString(ReplaceLoneSurrogates(*text));
  } else if (const auto* small = std::get_if<std::int16_t>(&value)) {
    write.number = *small;
  } else {
    write.number = std::get<double>(value);
  }
  // Keeps a cached block in step, so that a read straight after the write needs no call. A block
  // not yet fetched is left so: Read flushes before fetching it.
  auto it = blocks_.find(Key(write.column, write.row / kBlockRows));
  if (it != blocks_.end()) {
    std::size_t index = static_cast<std::size_t>(write.row % kBlockRows);
    it->second.values[index] = AsRead(write);
    // The written value replaces any formula, so the cached value stays valid whatever is written
    // later.
    it->second.formula[index] = false;
    it->second.unreadable[index] = false;
  }
  pending_.push_back(std::move(write));
  // Makes the cached formula values of the workbook's sheets out of date, since a formula may
  // refer to another sheet.
  ++book_.write_generation;
  if (pending_.size() >= kMaxPending) {
    // Flush does not enter Remote itself, so whoever calls it has to.
    book_.engine().Remote("writing cells", [&] { Flush(); });
  }
}

void OfficeWorkbooks::Engine::Sheet::Flush() {
  // Also guarantees that `cells` below has a front and a back.
  if (pending_.empty()) return;
  // std::sort does not keep equal elements in order, hence the comparison by `order`. Writing
  // A1=1, B1=2, A1=3 sorts to A1=1, A1=3, B1=2, and the loop below drops the first.
  std::sort(pending_.begin(), pending_.end(), [](const PendingWrite& a, const PendingWrite& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.column != b.column) return a.column < b.column;
    return a.order < b.order;
  });
  // The last write to a cell wins.
  std::vector<PendingWrite> values;
  // Runs parallel to `values`: the same index means the same cell, which WriteRect relies on.
  std::vector<GridCell> cells;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (i + 1 < pending_.size() && pending_[i + 1].row == pending_[i].row &&
        pending_[i + 1].column == pending_[i].column) {
      continue;
    }
    cells.push_back(GridCell{pending_[i].row, pending_[i].column});
    values.push_back(std::move(pending_[i]));
  }
  // Swapping with a fresh vector gives the memory back, which clear() would not do.
  std::vector<PendingWrite>().swap(pending_);

  // The sort gives the first and last row directly; the columns need the scan below.
  GridRect box{cells.front().row, cells.back().row, cells.front().column, cells.front().column};
  for (const GridCell& cell : cells) {
    box.first_column = std::min(box.first_column, cell.column);
    box.last_column = std::max(box.last_column, cell.column);
  }
  book_.MakeWritable();
  book_.BeginWriting();
  Reference<css::table::XCellRange> range = sheet_->getCellRangeByPosition(
      box.first_column, box.first_row, box.last_column, box.last_row);
  // WriteRect puts an empty text into each cell of its rectangle that has no pending value, so the
  // planner has to know which cells of the box already hold something, notes included.
  Reference<css::sheet::XSheetCellRanges> filled =
      Reference<css::sheet::XCellRangesQuery>(range, UNO_QUERY_THROW)
          ->queryContentCells(css::sheet::CellFlags::VALUE | css::sheet::CellFlags::DATETIME |
                              css::sheet::CellFlags::STRING | css::sheet::CellFlags::FORMULA |
                              css::sheet::CellFlags::ANNOTATION);
  std::vector<GridRect> occupied;
  for (const css::table::CellRangeAddress& area : filled->getRangeAddresses()) {
    // Clipped to the box, so the planner sees only cells within the area being written.
    occupied.push_back(GridRect{
        std::max(area.StartRow, box.first_row), std::min(area.EndRow, box.last_row),
        std::max(area.StartColumn, box.first_column), std::min(area.EndColumn, box.last_column)});
  }
  for (const GridRect& rect : PlanWrites(cells, occupied, kMaxRectCells)) {
    WriteRect(rect, cells, values);
  }
}

// Expects `cells` sorted by row, then column, with `values` in the same order. For a rectangle
// A1:C1 with writes to A1 and C1, the row sent is the first value, an empty text and the second
// value.
void OfficeWorkbooks::Engine::Sheet::WriteRect(const GridRect& rect,
                                               const std::vector<GridCell>& cells,
                                               const std::vector<PendingWrite>& values) {
  // Every element is a double or a string: a void element aborts the office.
  const Any empty(rtl::OUString{});
  const sal_Int32 width = rect.last_column - rect.first_column + 1;
  Sequence<Sequence<Any>> data(rect.last_row - rect.first_row + 1);
  Sequence<Any>* lines = data.getArray();
  auto next =
      std::lower_bound(cells.begin(), cells.end(), GridCell{rect.first_row, rect.first_column});
  for (std::int32_t row = rect.first_row; row <= rect.last_row; ++row) {
    Sequence<Any>& line = lines[row - rect.first_row];
    line.realloc(width);
    Any* elements = line.getArray();
    std::fill(elements, elements + width, empty);
    while (next != cells.end() && next->row == row) {
      // Cells to the right of the rectangle belong to another one; the search below jumps over the
      // rest of them.
      if (next->column > rect.last_column) break;
      if (next->column >= rect.first_column) {
        const PendingWrite& write = values[static_cast<std::size_t>(next - cells.begin())];
        Any& element = elements[next->column - rect.first_column];
        if (write.is_text) {
          element <<= write.text;
        } else {
          element <<= write.number;
        }
      }
      ++next;
    }
    // Skip to the next row's cells inside the rectangle.
    if (row < rect.last_row) {
      // Searches onward from `next` only. With columns 0 to 1 and cells at columns 0, 1 and 5, the
      // loop stops at 5 and this moves to the next row's first cell from column 0 on.
      next = std::lower_bound(next, cells.end(), GridCell{row + 1, rect.first_column});
    }
  }
  // The array must have exactly the range's rows and columns, which is why gaps are filled instead
  // of left out.
  Reference<css::sheet::XCellRangeData>(
      sheet_->getCellRangeByPosition(rect.first_column, rect.first_row, rect.last_column,
                                     rect.last_row),
      UNO_QUERY_THROW)
      ->setDataArray(data);
}

}  // namespace solvane::sheet
