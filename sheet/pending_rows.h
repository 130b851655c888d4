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
#include <map>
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

// A cell of a row handed over; a text is `size` code units at `at` in its
// row's texts.
struct Stored {
  std::uint16_t column = 0;
  bool is_text = false;
  std::uint32_t at = 0, size = 0;
  double number = 0;
};

struct Cells {
  std::vector<Stored> cells;  // in column order
  std::u16string texts;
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
    PendingCell operator*() const { return PendingRow(*cells_).At(i_); }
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
    iterator(const pending_detail::Cells* cells, std::size_t i) : cells_(cells), i_(i) {}
    const pending_detail::Cells* cells_ = nullptr;  // the row's, which outlive a PendingRow
    std::size_t i_ = 0;
  };

  PendingRow() = default;
  explicit PendingRow(const pending_detail::Cells& cells) : cells_(&cells) {}

  std::size_t size() const { return cells_->cells.size(); }
  bool empty() const { return cells_->cells.empty(); }
  PendingCell At(std::size_t i) const;
  iterator begin() const { return {cells_, 0}; }
  iterator end() const { return {cells_, size()}; }
  // The write at `column` (1-based), if the row has one.
  std::optional<PendingCell> Find(int column) const;

 private:
  const pending_detail::Cells* cells_ = nullptr;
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
    value_type operator*() const { return {it_->first, PendingRow(it_->second)}; }
    // Points at the row as the iterator keeps it, valid while the iterator
    // stays where it is.
    const value_type* operator->() const {
      current_ = **this;
      return &current_;
    }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++it_;
      return was;
    }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --it_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return it_ == other.it_; }

   private:
    friend class PendingRows;
    using Base = std::map<std::uint32_t, pending_detail::Cells>::const_iterator;
    explicit const_iterator(Base it) : it_(it) {}
    Base it_;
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

  mutable std::map<std::uint32_t, pending_detail::Cells> rows_;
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
