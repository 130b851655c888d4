// The writes a patching engine (xls, xlsx, ods) keeps for the save, row by
// row.
//
// A run writes row after row, and each cell of a row several times over
// while the scanner places a code's elements: the row being written is a
// fixed set of slots, one for each of columns B to CE, where the last write
// to a cell replaces the earlier ones in place, a short text is kept in its
// slot and a longer one in a buffer the row reuses. No write looks up a map
// or makes a string of its own. When the writes move on to another row, the
// row is handed over: its final cells, in column order, with their texts
// packed together, into the rows kept for the save. A write to a row handed
// over before takes that row back into the slots; a column outside B to CE
// is kept beside the slots, as rarely as writers use one.
//
// What the engines read (the consuming interface): the rows in row order,
// each a PendingRow of its cells in column order, every cell once, as it was
// last written; or one cell by FindPending. A PendingCell is a view into the
// buffer, valid until the next write or clear.
//
// The const members may hand the row being written over first (what they
// give is the same either way); once one of them has been called with no
// write since, they only read, so that threads may then share the rows.
#ifndef SOLVANE_SHEET_PENDING_ROWS_H_
#define SOLVANE_SHEET_PENDING_ROWS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/address.h"
#include "sheet/sheet.h"

namespace solvane::sheet {

// A write waiting for the save.
struct PendingCell {
  std::uint16_t column = 0;  // 1-based
  bool is_text = false;
  double number = 0;
  std::u16string_view text;  // with lone surrogates replaced
};

namespace pending_detail {

// A cell of a row handed over; a text is `size` code units at `at` in the
// texts of the rows handed over.
struct Stored {
  std::uint16_t column = 0;
  bool is_text = false;
  std::uint32_t at = 0, size = 0;
  double number = 0;
};

}  // namespace pending_detail

// One row's writes, in column order.
class PendingRow {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = PendingCell;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = PendingCell;

    iterator() = default;
    PendingCell operator*() const { return PendingRow(cells_, i_ + 1, texts_).At(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++i_;
      return was;
    }
    iterator& operator+=(difference_type n) {
      i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + n);
      return *this;
    }
    iterator operator+(difference_type n) const { return iterator(*this) += n; }
    difference_type operator-(const iterator& other) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(other.i_);
    }
    bool operator==(const iterator& other) const { return i_ == other.i_; }

   private:
    friend class PendingRow;
    // The row's own, so that an iterator may outlive the PendingRow it
    // came from.
    iterator(const PendingRow& row, std::size_t i)
        : cells_(row.cells_), texts_(row.texts_), i_(i) {}
    const pending_detail::Stored* cells_ = nullptr;
    std::u16string_view texts_;
    std::size_t i_ = 0;
  };

  PendingRow() = default;
  PendingRow(const pending_detail::Stored* cells, std::size_t size, std::u16string_view texts)
      : cells_(cells), size_(size), texts_(texts) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  PendingCell At(std::size_t i) const;
  iterator begin() const { return {*this, 0}; }
  iterator end() const { return {*this, size_}; }
  // The write at `column` (1-based), if the row has one.
  std::optional<PendingCell> Find(int column) const;

 private:
  const pending_detail::Stored* cells_ = nullptr;
  std::size_t size_ = 0;
  std::u16string_view texts_;
};

class PendingRows {
 public:
  // A row number (1-based) and its writes.
  using value_type = std::pair<std::uint32_t, PendingRow>;
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = PendingRows::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    value_type operator*() const { return {rows_->rows_[i_].row, rows_->RowAt(i_)}; }
    // Points at the row as the iterator keeps it, valid while the iterator
    // stays where it is.
    const value_type* operator->() const {
      current_ = **this;
      return &current_;
    }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    const_iterator& operator--() {
      --i_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --i_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    friend class PendingRows;
    const_iterator(const PendingRows* rows, std::size_t i) : rows_(rows), i_(i) {}
    const PendingRows* rows_ = nullptr;
    std::size_t i_ = 0;
    mutable value_type current_;
  };

  PendingRows();

  // Buffers a write of `value` at `cell`: a later write to a cell replaces
  // the earlier one. A number that is not finite is kErrEngine, since no
  // workbook holds one; lone surrogates of a text are replaced by U+FFFD.
  void Write(CellRef cell, const WriteValue& value);
  // The write waiting at `cell`, if any.
  std::optional<PendingCell> Find(CellRef cell) const;

  bool empty() const { return open_row_ == 0 && rows_.empty(); }
  // The number of rows written.
  std::size_t size() const;
  void clear();

  const_iterator begin() const;
  const_iterator end() const;
  // The first row numbered `row` or later.
  const_iterator lower_bound(std::uint32_t row) const;

 private:
  // Columns B to CE, the scanner's, each a slot of the row being written.
  static constexpr int kFirstSlot = 2, kSlots = 82;
  static constexpr std::size_t kInline = 12;
  enum Kind : std::uint8_t { kNone, kNumber, kShortText, kLongText };
  struct Slot {
    Kind kind = kNone;
    std::uint8_t short_size = 0;
    std::uint32_t at = 0, size = 0;  // a long text in overflow_
    double number = 0;
    std::array<char16_t, kInline> chars{};
  };

  Slot* SlotOf(int column);
  void Fill(Slot& slot, bool is_text, double number, std::u16string_view text);
  // Hands the row being written over to rows_ (mutable: the rows read the
  // same before and after).
  void Settle() const;
  void Open(std::uint32_t row);
  PendingCell CellOf(std::uint16_t column, const Slot& slot) const;

  // The rows handed over, by row number, each naming its cells in cells_
  // (in column order) and their texts in texts_. A row taken back into the
  // slots keeps its place with no cells until it is handed over again; the
  // cells it had stay behind unnamed (`unnamed_`) until there are enough of
  // them to pack the rest anew.
  struct Entry {
    std::uint32_t row = 0;
    std::uint32_t first = 0, count = 0;
  };
  PendingRow RowAt(std::size_t i) const {
    return {cells_.data() + rows_[i].first, rows_[i].count, texts_};
  }
  // The entry of `row`, or where it would go.
  std::vector<Entry>::iterator EntryOf(std::uint32_t row) const;
  void Pack() const;
  mutable std::vector<Entry> rows_;
  mutable std::vector<pending_detail::Stored> cells_;
  mutable std::u16string texts_;
  mutable std::size_t unnamed_ = 0;
  // The row being written, 0 when none.
  mutable std::uint32_t open_row_ = 0;
  mutable std::array<Slot, kSlots> slots_;
  mutable int used_slots_ = 0;
  // The columns outside the slots, each once, in the order first written.
  mutable std::vector<std::pair<std::uint16_t, Slot>> others_;
  mutable std::u16string overflow_;  // long texts of the row being written
};

// As PendingRows::Write and Find.
void BufferWrite(PendingRows& pending, CellRef cell, const WriteValue& value);
std::optional<PendingCell> FindPending(const PendingRows& pending, CellRef cell);
// What a cell reads as while `written` waits for the save.
CellValue AsRead(const PendingCell& written);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_PENDING_ROWS_H_
