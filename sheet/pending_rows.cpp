/*
 * Buffers cell writes row by row. One row at a time is open in slots, where a cell can be
 * rewritten cheaply; the others lie packed in shared arrays of cells and texts, under entries
 * sorted by row. Writing to another row settles the open one into those arrays and takes the new
 * row's earlier cells, if it has some, back into slots. Iteration, size and clear settle first,
 * even through const methods, while a single lookup reads the open row where it stands. Texts
 * handed out are views into the buffer, so a later write may move or overwrite them.
 */
#include "sheet/pending_rows.h"

#include <algorithm>
#include <cmath>

#include "interpret/utf.h"
#include "sheet/names.h"

namespace solvane::sheet {

// The index is not checked, so it must be below size_. A number's text stays empty.
PendingCell PendingRow::At(std::size_t i) const {
  const pending_detail::Stored& stored = cells_[i];
  PendingCell cell;
  cell.column = stored.column;
  cell.is_text = stored.is_text;
  cell.number = stored.number;
  if (stored.is_text) cell.text = texts_.substr(stored.at, stored.size);
  return cell;
}

// Binary search, which relies on the ascending column order Settle stores.
std::optional<PendingCell> PendingRow::Find(int column) const {
  const pending_detail::Stored* end = cells_ + size_;
  const pending_detail::Stored* it =
      std::lower_bound(cells_, end, column,
                       [](const pending_detail::Stored& cell, int c) { return cell.column < c; });
  if (it == end || it->column != column) return std::nullopt;
  return At(static_cast<std::size_t>(it - cells_));
}

PendingRows::PendingRows() = default;

// Columns outside the slot range share others_, searched one by one and left unsorted until
// Settle. Adding to others_ may move its slots, so the pointer is for use before the next call.
PendingRows::Slot* PendingRows::SlotOf(int column) {
  if (column >= kFirstSlot && column < kFirstSlot + kSlots) return &slots_[column - kFirstSlot];
  for (auto& [at, slot] : others_) {
    if (at == column) return &slot;
  }
  others_.emplace_back(static_cast<std::uint16_t>(column), Slot{});
  return &others_.back().second;
}

void PendingRows::Write(CellRef cell, const WriteValue& value) {
  // The value first, so that a write refused changes nothing.
  std::u16string replaced;
  std::u16string_view text;
  bool is_text = false;
  double number = 0;
  if (const auto* given = std::get_if<std::u16string_view>(&value)) {
    is_text = true;
    text = *given;
    if (HasLoneSurrogate(text)) {
      replaced = ReplaceLoneSurrogates(text);
      text = replaced;
    }
  } else if (const auto* small = std::get_if<std::int16_t>(&value)) {
    number = *small;
  } else {
    number = std::get<double>(value);
    if (!std::isfinite(number)) {
      throw Error(kErrEngine, "Cell " + CellName(cell) + " cannot hold the number " +
                                  std::to_string(number) + ": a workbook has no such number.");
    }
  }
  const auto row = static_cast<std::uint32_t>(cell.row);
  // A text read back from this buffer (FindPending) may lie where the
  // write is about to go: moving on to another row reuses the slots and
  // lets a row taken back go, and a long text goes on in overflow_.
  const bool own = !text.empty() && replaced.empty() &&
                   (row != open_row_ || (text.data() >= overflow_.data() &&
                                         text.data() < overflow_.data() + overflow_.size()));
  if (own) {
    replaced.assign(text);
    text = replaced;
  }
  if (row != open_row_) Open(row);
  Slot& slot = *SlotOf(cell.column);
  // Counted only on the first write to a column; writing the same cell twice leaves the count
  // alone.
  if (slot.kind == kNone) ++used_slots_;
  Fill(slot, is_text, number, text);
}

// An empty text becomes a short text of size 0, which stays distinct from kNone, a slot never
// written.
void PendingRows::Fill(Slot& slot, bool is_text, double number, std::u16string_view text) {
  if (!is_text) {
    slot.kind = kNumber;
    slot.number = number;
  } else if (text.size() <= kInline) {
    slot.kind = kShortText;
    slot.short_size = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), slot.chars.begin());
  } else {
    // A longer text goes on at the end of the row's buffer; what it
    // replaces stays there until the row is handed over.
    slot.kind = kLongText;
    slot.at = static_cast<std::uint32_t>(overflow_.size());
    slot.size = static_cast<std::uint32_t>(text.size());
    overflow_.append(text);
  }
}

// The slot must come by reference: the view of a short text points into the slot itself, and into
// a copy it would dangle.
PendingCell PendingRows::CellOf(std::uint16_t column, const Slot& slot) const {
  PendingCell cell;
  cell.column = column;
  cell.is_text = slot.kind == kShortText || slot.kind == kLongText;
  cell.number = slot.kind == kNumber ? slot.number : 0;
  if (slot.kind == kShortText) cell.text = std::u16string_view(slot.chars.data(), slot.short_size);
  if (slot.kind == kLongText) cell.text = std::u16string_view(overflow_).substr(slot.at, slot.size);
  return cell;
}

std::optional<PendingCell> PendingRows::Find(CellRef cell) const {
  const auto row = static_cast<std::uint32_t>(cell.row);
  // The open row is checked first because a row taken back still has an entry in rows_, but with a
  // count of 0 until it is settled.
  if (row == open_row_) {
    const Slot* slot = nullptr;
    if (cell.column >= kFirstSlot && cell.column < kFirstSlot + kSlots) {
      slot = &slots_[cell.column - kFirstSlot];
    } else {
      for (const auto& [at, other] : others_) {
        if (at == cell.column) slot = &other;
      }
    }
    if (slot == nullptr || slot->kind == kNone) return std::nullopt;
    return CellOf(static_cast<std::uint16_t>(cell.column), *slot);
  }
  auto it = EntryOf(row);
  if (it == rows_.end() || it->row != row) return std::nullopt;
  return RowAt(static_cast<std::size_t>(it - rows_.begin())).Find(cell.column);
}

// Gives the first entry whose row is not before the one asked for, so callers must compare the row
// themselves. With rows 2, 5 and 9, asking for 5 gives the second entry, 6 gives the third and 10
// gives the end.
std::vector<PendingRows::Entry>::iterator PendingRows::EntryOf(std::uint32_t row) const {
  // Rows come mostly in order: the last is the first place to look.
  if (rows_.empty() || rows_.back().row < row) return rows_.end();
  if (rows_.back().row == row) return rows_.end() - 1;
  return std::lower_bound(rows_.begin(), rows_.end(), row,
                          [](const Entry& entry, std::uint32_t r) { return entry.row < r; });
}

// Rebuilds both arrays from what the entries still name, dropping cells and texts left behind by
// rows taken back. Entries keep their order and counts; only their offsets change.
void PendingRows::Pack() const {
  std::vector<pending_detail::Stored> cells;
  std::u16string texts;
  cells.reserve(cells_.size() - unnamed_);
  for (Entry& entry : rows_) {
    const auto first = static_cast<std::uint32_t>(cells.size());
    for (std::uint32_t i = 0; i < entry.count; ++i) {
      pending_detail::Stored stored = cells_[entry.first + i];
      if (stored.is_text) {
        const std::size_t at = texts.size();
        texts.append(texts_, stored.at, stored.size);
        stored.at = static_cast<std::uint32_t>(at);
      }
      cells.push_back(stored);
    }
    entry.first = first;
  }
  cells_ = std::move(cells);
  texts_ = std::move(texts);
  unnamed_ = 0;
}

void PendingRows::Settle() const {
  // Zero marks that no row is open, so rows have to be numbered from 1.
  if (open_row_ == 0) return;
  const auto first = static_cast<std::uint32_t>(cells_.size());
  std::sort(others_.begin(), others_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto add = [&](std::uint16_t column, const Slot& slot) {
    const PendingCell cell = CellOf(column, slot);
    pending_detail::Stored stored;
    stored.column = column;
    stored.is_text = cell.is_text;
    stored.number = cell.number;
    // The offset is taken before the append, so it points at the text's first unit.
    stored.at = static_cast<std::uint32_t>(texts_.size());
    stored.size = static_cast<std::uint32_t>(cell.text.size());
    texts_.append(cell.text);
    cells_.push_back(stored);
  };
  // Cells go out in ascending columns: those of others_ below the slots, the slots, then the rest
  // of others_.
  auto other = others_.begin();
  for (; other != others_.end() && other->first < kFirstSlot; ++other) {
    add(other->first, other->second);
  }
  if (used_slots_ != 0) {
    for (int i = 0; i < kSlots; ++i) {
      if (slots_[i].kind == kNone) continue;
      add(static_cast<std::uint16_t>(kFirstSlot + i), slots_[i]);
      // Resetting the kind is enough to empty a slot, since its other fields are read only as the
      // kind allows.
      slots_[i].kind = kNone;
    }
  }
  for (; other != others_.end(); ++other) add(other->first, other->second);
  const Entry made{open_row_, first, static_cast<std::uint32_t>(cells_.size()) - first};
  auto it = EntryOf(open_row_);
  if (it != rows_.end() && it->row == open_row_) {
    *it = made;  // a row taken back, in its place
    if (made.count == 0) rows_.erase(it);
  } else if (made.count != 0) {
    // Rows are mostly handed over in order, to the end; one before the end
    // moves the rows after it.
    rows_.insert(it, made);
  }
  open_row_ = 0;
  used_slots_ = 0;
  others_.clear();
  overflow_.clear();
  // Packing waits until the waste is both large and over half. With 5000 unnamed cells, 9000 in
  // total are packed down to 4000, but 12000 are left alone. It comes last because it reads the
  // entries just updated.
  if (unnamed_ > 4096 && unnamed_ > cells_.size() / 2) Pack();
}

void PendingRows::Open(std::uint32_t row) {
  // Settling first empties the slots for this row, and it may insert into rows_, so the entry is
  // looked up only afterwards.
  Settle();
  open_row_ = row;
  auto it = EntryOf(row);
  if (it == rows_.end() || it->row != row) return;
  // Written before: its cells go back into the slots, and its place waits
  // for them with none.
  const PendingRow cells = RowAt(static_cast<std::size_t>(it - rows_.begin()));
  for (const PendingCell cell : cells) {
    ++used_slots_;
    Fill(*SlotOf(cell.column), cell.is_text, cell.number, cell.text);
  }
  // The old cells stay in cells_ with no entry naming them. When rows 3, 4 and 3 are written in
  // turn, row 3 is stored anew after row 4's cells, while its entry stays ahead of row 4's.
  unnamed_ += it->count;
  it->count = 0;
}

std::size_t PendingRows::size() const {
  Settle();
  return rows_.size();
}

void PendingRows::clear() {
  // Settling empties the slots, others_ and overflow_ too, so the open row does not reappear after
  // the clear.
  Settle();
  rows_.clear();
  cells_.clear();
  texts_.clear();
  unnamed_ = 0;
}

PendingRows::const_iterator PendingRows::begin() const {
  Settle();
  return const_iterator(this, 0);
}

PendingRows::const_iterator PendingRows::end() const {
  Settle();
  return const_iterator(this, rows_.size());
}

// A row that holds nothing gives the next one that does, or the end.
PendingRows::const_iterator PendingRows::lower_bound(std::uint32_t row) const {
  Settle();
  return const_iterator(this, static_cast<std::size_t>(EntryOf(row) - rows_.begin()));
}

void BufferWrite(PendingRows& pending, CellRef cell, const WriteValue& value) {
  pending.Write(cell, value);
}

std::optional<PendingCell> FindPending(const PendingRows& pending, CellRef cell) {
  return pending.Find(cell);
}

// An empty text reads back as a blank cell, not as a text of length 0. Other texts are copied, so
// the result outlives the buffer.
CellValue AsRead(const PendingCell& written) {
  if (!written.is_text) return written.number;
  if (written.text.empty()) return std::monostate{};
  return std::u16string(written.text);
}

}  // namespace solvane::sheet
