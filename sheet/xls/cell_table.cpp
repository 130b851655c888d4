/*
 * Parses one worksheet's records into pieces, one per cell record and each a range of the old
 * stream, answers reads from them, and rebuilds the sheet with new values in it. The constructor
 * parses and sorts. Write checks a cell against the file and only buffers the value in pending_,
 * which Read looks at before the pieces. InternWritten then gives the buffered texts their string
 * table indexes, and Serialize merges pieces, ROW records and writes into a new table behind a new
 * INDEX. InternWritten has to run after the last Write and before Serialize, because the table
 * writer takes those indexes in buffer order.
 */
#include "sheet/xls/cell_table.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <tuple>

#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/engine.h"
#include "sheet/files.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/continued.h"
#include "sheet/xls/declined.h"
#include "sheet/xls/formula_tokens.h"

namespace solvane::sheet::xls {

static_assert(kMaxWorkbookBytes <= UINT32_MAX, "a piece keeps its offsets in 32 bits");

namespace {

using files::Quoted;

// The most rows under one DBCELL. WriteRows counts the rows that are present, whatever their
// numbers, so 70 rows make blocks of 32, 32 and 6.
constexpr int kRowsPerBlock = 32;
constexpr std::size_t kRowRecordSize = 20;  // header and data
// Two 32-bit row bounds, two 16-bit column bounds and two reserved bytes. A new DIMENSIONS gets
// this size; one in the file passes from 12 bytes on, since the bounds take no more.
constexpr std::size_t kDimensionsData = 14;
// A FORMULA record's option "calculate when the file is opened".
constexpr std::uint16_t kCalcOnOpen = 0x0002;

bool IsCellRecord(std::uint16_t type) {
  switch (type) {
    case rt::kBlank:
    case rt::kMulBlank:
    case rt::kNumber:
    case rt::kRk:
    case rt::kMulRk:
    case rt::kLabelSst:
    case rt::kLabel:
    case rt::kRString:
    case rt::kBoolErr:
    case rt::kFormula: return true;
    default: return false;
  }
}

// The records of a cell table: rows, cells and what a formula carries.
bool IsCellTableRecord(std::uint16_t type) {
  return IsCellRecord(type) || type == rt::kRow || type == rt::kDbCell || type == rt::kShrFmla ||
         type == rt::kArray || type == rt::kTable || type == rt::kString;
}

// The records of a worksheet that stand after its cell table, where a table
// goes when a sheet has neither cells nor DIMENSIONS: its window, drawings,
// objects and notes.
bool ComesAfterCells(std::uint16_t type) {
  switch (type) {
    case 0x023E:  // Window2
    case 0x00EC:  // MsoDrawing
    case 0x005D:  // Obj
    case 0x001C:  // Note
    case 0x01B6:  // TxO
      return true;
    default: return false;
  }
}

// A cell's value as every engine gives it: empty, a number, a text or an
// error; a Boolean is the text "True" or "False", and an empty text reads
// as an empty cell.
CellValue TextValue(std::u16string text) {
  if (text.empty()) return std::monostate{};
  return text;
}
// For example, an error byte of 7 gives 2007, which is #DIV/0!.
CellValue BoolOrError(bool error, unsigned char value) {
  if (error) return CellError{kExcelNull + value};  // a BIFF error byte is Excel's number less 2000
  return std::u16string(value ? u"True" : u"False");
}

// Packs a 0-based cell into one number, row above and column in the low 8 bits, so the column has
// to stay below 256. Row 2, column 3 gives 515; callers undo it with >> 8 and & 0xFF.
std::uint32_t Key(int row, int column) {
  return static_cast<std::uint32_t>(row) << 8 | static_cast<std::uint32_t>(column);
}

// Takes 0-based numbers, where CellName counts from 1 and wants the column first: row 1, column 2
// is C2.
std::string Address(int row, int column) { return CellName({column + 1, row + 1}); }

}  // namespace

// ---- Reading ----------------------------------------------------------------

CellTable::CellTable(std::string_view stream, const SheetEntry& sheet, const std::string& file,
                     StringTable& strings, const CellFormats& formats)
    : stream_(stream), entry_(sheet), file_(file), strings_(strings), formats_(formats) {
  Parse();
}

// Walks the sheet once and finds the one unbroken run of records, [table_begin_, table_end_), that
// Serialize will replace. What stands before and after that run is copied as it is, so only the
// records whose positions or settings matter are noted there.
void CellTable::Parse() {
  RecordReader reader(stream_, entry_.begin);
  Record record;
  reader.Next(record);  // the BOF
  // Where an INDEX goes in a sheet that has none; TakeSheetRecord moves it on past an UNCALCED
  // that follows directly.
  index_insert_ = record.end();
  // 1 is the sheet itself. An embedded substream raises it, and its records are passed over until
  // its EOF brings it back to 1.
  int depth = 1;
  enum { kBefore, kInside, kAfter } state = kBefore;
  Piece* formula = nullptr;  // the formula whose records may follow
  while (reader.offset() < entry_.end && reader.Next(record)) {
    const std::uint16_t type = record.type;
    if (IsBof(type) || type == rt::kEof) {
      // A chart inside the sheet stands after its cells.
      if (depth == 1 && state == kBefore && after_cells_ == 0) after_cells_ = record.offset;
      // The sheet's own EOF or the BOF of an embedded chart ends the table too. The EOF also
      // serves as after_cells_ when nothing earlier did, so a bare sheet still has a place for its
      // table.
      if (depth == 1 && state == kInside) {
        state = kAfter;
        table_end_ = record.offset;
      }
      depth += IsBof(type) ? 1 : -1;
      if (depth == 0) break;
      continue;
    }
    if (depth > 1) continue;
    if (state == kBefore && after_cells_ == 0 && ComesAfterCells(type))
      after_cells_ = record.offset;
    if (state == kBefore && (type == rt::kRow || IsCellRecord(type))) {
      state = kInside;
      table_begin_ = record.offset;
    } else if (state == kInside && !IsCellTableRecord(type) && type != rt::kContinue) {
      // A CONTINUE does not end the table here: TakeCellRecord decides whether it belongs to a
      // formula.
      state = kAfter;
      table_end_ = record.offset;
    } else if (state == kAfter && IsCellTableRecord(type)) {
      // Only one range is replaced, so a second stretch of cells would be copied behind the new
      // table with its old contents and without a DBCELL or a place in the INDEX.
      throw XlsDeclined("The sheet " + Quoted(ToUtf8(entry_.name)) + " of " + file_ +
                        " has a record of type " + std::to_string(type) +
                        " inside its table of cells, which the engine for Excel 97-2003 "
                        "workbooks does not rewrite.");
    }
    if (state == kInside) {
      TakeCellRecord(record, formula);
    } else {
      TakeSheetRecord(record, state == kBefore);
    }
  }
  // The loop can also stop at entry_.end, so a depth other than 0 means the sheet's EOF never
  // came.
  if (depth != 0 || reader.truncated()) ThrowDamaged(file_, "a sheet ends early");
  // A sheet may lack DIMENSIONS (some writers leave it out); a rebuilt
  // table gets one.
  if (state == kBefore) {
    // An empty range marks the place for a sheet without cells: right after DIMENSIONS, or before
    // the first record that has to follow the cells.
    table_begin_ = table_end_ =
        dimensions_ != 0 ? dimensions_ + 4 + U16(stream_, dimensions_ + 2) : after_cells_;
  } else if (state == kInside) {
    table_end_ = record.offset;
  }
  SortPieces();
  SortRows();
}

void CellTable::SortRows() {
  // The last ROW record of a row stands for it, as any reader that reads
  // them in turn takes it.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto kept = rows_.begin();
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    // An entry followed by another for the same row is dropped. The stable sort kept file order,
    // so of two records for row 5 at offsets 100 and 300 the one at 300 stays.
    if (std::next(it) != rows_.end() && std::next(it)->first == it->first) continue;
    *kept++ = *it;
  }
  rows_.erase(kept, rows_.end());
}

void CellTable::TakeSheetRecord(const Record& record, bool before_cells) {
  const std::uint16_t type = record.type;
  std::string_view d = record.data;
  // Each of the three is kept as a single offset, with 0 for none, and Head and InHead count on it
  // standing ahead of the table. A second one or a late one would break that arithmetic.
  if ((type == rt::kIndex || type == rt::kDimensions || type == rt::kDefColWidth) &&
      (!before_cells || (type == rt::kIndex && index_ != 0) ||
       (type == rt::kDimensions && dimensions_ != 0) ||
       (type == rt::kDefColWidth && defcolwidth_ != 0))) {
    ThrowDamaged(file_,
                 "a sheet has its INDEX, DIMENSIONS or DEFCOLWIDTH twice or after its cells");
  }
  switch (type) {
    case rt::kUncalced:
      // Only an UNCALCED standing exactly at the insertion place moves it; one further on leaves
      // it alone.
      if (index_insert_ == record.offset) index_insert_ = record.end();
      break;
    case rt::kIndex:
      if (d.size() < 16) ThrowDamaged(file_, "an INDEX record is too short");
      index_ = record.offset;
      break;
    case rt::kDimensions:
      if (d.size() < 12) ThrowDamaged(file_, "a DIMENSIONS record is too short");
      dimensions_ = record.offset;
      break;
    case rt::kDefColWidth: defcolwidth_ = record.offset; break;
    case rt::kDefaultRowHeight:
      if (d.size() >= 4) default_row_height_ = U16(d, 2);
      break;
    case rt::kProtect:
      if (d.size() >= 2 && U16(d, 0) != 0) protected_ = true;
      break;
    case rt::kColInfo:
      // First column, last column and format. The file's order is kept, and NewCellXfInRow takes
      // the first range that fits.
      if (d.size() >= 8) columns_.push_back({U16(d, 0), U16(d, 2), U16(d, 6)});
      break;
    default: break;
  }
}

// Reads the head that cell records share (row, column, format, two bytes each) and checks the
// columns, which later code uses as indexes into arrays of kMaxColumns. The piece keeps offsets,
// not bytes; TakeCellRecord may still move its end.
CellTable::Piece CellTable::ReadPiece(const Record& record) const {
  std::string_view d = record.data;
  const std::uint16_t type = record.type;
  if (d.size() < 6) ThrowDamaged(file_, "a cell record is too short");
  Piece piece{U16(d, 0),
              U16(d, 2),
              U16(d, 2),
              type,
              static_cast<std::uint32_t>(record.offset),
              static_cast<std::uint32_t>(record.end())};
  if (type == rt::kMulRk || type == rt::kMulBlank) {
    const std::size_t width = type == rt::kMulRk ? 6 : 2;
    if (d.size() < 6 + width || (d.size() - 6) % width != 0) {
      ThrowDamaged(file_, "a MULRK or MULBLANK record has the wrong size");
    }
    // The row, first and last column take 6 bytes and each cell `width` more. A MULRK of 18 bytes
    // from column 3 has (18 - 6) / 6 = 2 cells, so its closing column number has to be 4.
    piece.last = static_cast<std::uint16_t>(piece.first + (d.size() - 6) / width - 1);
    if (U16(d, d.size() - 2) != piece.last || piece.last >= kMaxColumns) {
      ThrowDamaged(file_, "a MULRK or MULBLANK record names the wrong columns");
    }
  } else if (type == rt::kFormula) {
    if (d.size() < 22) ThrowDamaged(file_, "a FORMULA record is too short");
    const std::uint16_t size = U16(d, 20);
    const unsigned char ptg = d.size() >= 27 ? static_cast<unsigned char>(d[22]) : 0;
    // Token 0x01 (PtgExp) or 0x02 (PtgTbl) means the formula is kept elsewhere, and the row and
    // column after it name the cell that holds it. That cell may point at itself, so `member`
    // alone does not tell the two apart; `carries` does.
    if (size >= 5 && (ptg == 0x01 || ptg == 0x02)) {
      piece.member = true;
      piece.points_at = Key(U16(d, 23), U16(d, 25));
    }
  }
  if (piece.first >= kMaxColumns) ThrowDamaged(file_, "a cell lies outside the sheet's columns");
  return piece;
}

// `formula` is the cell that records such as STRING or SHRFMLA would belong to, and it lasts from
// one call to the next. It is null after a ROW, a DBCELL or a cell of another type, and then such
// a record is an error.
void CellTable::TakeCellRecord(const Record& record, Piece*& formula) {
  const std::uint16_t type = record.type;
  if (type == rt::kRow) {
    // WriteRowRecord copies a fixed 20 bytes, header included, so another size would shift every
    // record behind it.
    if (record.data.size() != 16) ThrowDamaged(file_, "a ROW record has the wrong size");
    rows_.emplace_back(U16(record.data, 0), record.offset);
    formula = nullptr;
  } else if (IsCellRecord(type)) {
    pieces_.push_back(ReadPiece(record));
    // push_back may move the whole vector, so the pointer is taken anew after each one and never
    // kept across it.
    formula = type == rt::kFormula ? &pieces_.back() : nullptr;
  } else if (type != rt::kDbCell && formula != nullptr) {
    // SHRFMLA, ARRAY, TABLE, STRING and CONTINUE go with their formula.
    formula->end = static_cast<std::uint32_t>(record.end());
    // The marks tell later checks what is lost with this cell: an overwritten formula takes the
    // records it carries along with it.
    if (type == rt::kShrFmla) formula->carries |= kShared;
    if (type == rt::kArray) formula->carries |= kArray;
    if (type == rt::kTable) formula->carries |= kTable;
  } else if (type == rt::kDbCell) {
    formula = nullptr;
  } else {
    ThrowDamaged(file_, "a formula's records stand apart from their formula");
  }
}

void CellTable::SortPieces() {
  // Shared-formula members point at their anchor; the anchor itself carries
  // SHRFMLA, so a member that names another cell may simply go.
  std::stable_sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
    return std::tie(a.row, a.first) < std::tie(b.row, b.first);
  });
  for (std::size_t i = 1; i < pieces_.size(); ++i) {
    // Comparing neighbours is enough once the pieces are sorted: a MULRK over columns 2 to 5
    // followed by a cell at column 4 fails, as 4 <= 5. Find and the table writer rely on pieces
    // that do not overlap.
    if (pieces_[i].row == pieces_[i - 1].row && pieces_[i].first <= pieces_[i - 1].last) {
      ThrowDamaged(file_, "two cell records name the same cell");
    }
  }
}

// A buffered write hides the file's cell. The buffer counts rows and columns from 1, the pieces
// from 0.
CellValue CellTable::Read(int row, int column) const {
  if (const auto pending = pending_.Find({column + 1, row + 1})) {
    if (!pending->is_text) return pending->number;
    return TextValue(std::u16string(pending->text));
  }
  const Piece* piece = Find(row, column);
  if (piece == nullptr) return std::monostate{};
  return Value(*piece, column);
}

CellValue CellTable::Value(const Piece& piece, int column) const {
  // Takes the data size from the record's own header, as piece.end may lie beyond it when a
  // formula carries more records.
  std::string_view d = stream_.substr(piece.begin + 4, U16(stream_, piece.begin + 2));
  switch (piece.type) {
    case rt::kLabelSst: {
      if (d.size() < 10) return std::monostate{};
      const std::uint32_t index = U32(d, 6);
      if (index >= strings_.texts.size()) {
        ThrowDamaged(file_, "a cell names a string the string table lacks");
      }
      return TextValue(strings_.texts[index]);
    }
    case rt::kLabel:
    case rt::kRString: {
      std::u16string text;
      if (!PlainString(d, 6, text)) ThrowDamaged(file_, "a text cell is cut short");
      return TextValue(std::move(text));
    }
    case rt::kNumber:
      if (d.size() < 14) ThrowDamaged(file_, "a NUMBER record is too short");
      return F64(d, 6);
    case rt::kRk:
      if (d.size() < 10) ThrowDamaged(file_, "an RK record is too short");
      return DecodeRk(U32(d, 6));
    // Each cell has a format (2 bytes) and an RK (4), after the 4 bytes of row and first column.
    // The second cell's RK is thus at 6 + 6 * 1 = 12.
    case rt::kMulRk: return DecodeRk(U32(d, 6 + 6 * (column - piece.first)));
    case rt::kBoolErr:
      if (d.size() < 8) ThrowDamaged(file_, "a BOOLERR record is too short");
      return BoolOrError(d[7] != 0, static_cast<unsigned char>(d[6]));
    case rt::kFormula: {
      // A writer that does not calculate asks for the formula to be
      // calculated when the file is opened (bit 1 of the options, which
      // Excel and LibreOffice never set) and saves a stand-in result.
      if (U16(d, 14) & kCalcOnOpen) ThrowNoSavedResult(piece);
      // The last two of the eight result bytes tell the kinds apart: 0xFFFF there would make the
      // double a NaN, so it marks a result that is no number. The first byte then gives the kind
      // (0 text, 1 Boolean, 2 error, 3 empty text) and the third the Boolean or error value.
      if (U16(d, 12) != 0xFFFF) return F64(d, 6);
      const unsigned char kind = static_cast<unsigned char>(d[6]);
      if (kind == 1 || kind == 2) return BoolOrError(kind == 2, static_cast<unsigned char>(d[8]));
      if (kind == 3) {
        // An empty text, as Excel saves one, and as a writer that does not
        // calculate saves every formula: only a formula that cannot give
        // an empty text tells the two apart.
        if (!MayGiveEmptyText(d.substr(22, U16(d, 20)))) ThrowNoSavedResult(piece);
        return std::monostate{};
      }
      if (kind != 0) ThrowNoSavedResult(piece);
      return FormulaText(piece);
    }
    default: return std::monostate{};  // BLANK, MULBLANK
  }
}

// A formula's text result: in the STRING record after the formula, maybe
// continued.
CellValue CellTable::FormulaText(const Piece& piece) const {
  std::vector<ContinuedReader::Segment> segments;
  RecordReader reader(stream_, piece.begin);
  Record record;
  reader.Next(record);
  // Staying within piece.end keeps the next cell's records out. A CONTINUE counts only after a
  // STRING; an earlier one continues some other record of the formula.
  while (reader.offset() <= piece.end && reader.Next(record) && record.end() <= piece.end) {
    if (record.type == rt::kString || (record.type == rt::kContinue && !segments.empty())) {
      segments.push_back({record.offset, record.data});
    }
  }
  // A text result without its text.
  if (segments.empty()) ThrowNoSavedResult(piece);
  std::uint16_t count;
  unsigned char flags;
  std::u16string text;
  ContinuedReader strings(segments);
  // The text starts with a 16-bit count of characters and a byte of flags, whose lowest bit says
  // that characters take two bytes each.
  if (!strings.U16(count) || !strings.Byte(flags) || !strings.Characters(count, flags & 1, text)) {
    ThrowDamaged(file_, "a formula's text result is cut short");
  }
  return TextValue(std::move(text));
}

void CellTable::ThrowNoSavedResult(const Piece& piece) const {
  throw NoSavedResult(Quoted(ToUtf8(entry_.name)), file_,
                      Address(static_cast<int>(piece.row), piece.first));
}

const CellTable::Piece* CellTable::Find(int row, int column) const {
  // The range of the row asked last is remembered in members that this const method changes, so
  // two threads may not ask the same table at once. It stays right because writes go to pending_
  // and leave pieces_ as sorted.
  if (row != found_row_) {
    // A row after the one asked last whose pieces start where that row's
    // end (a run reads and writes row after row), else a search.
    auto lo = pieces_.begin() + static_cast<std::ptrdiff_t>(found_end_);
    // Say the last row's pieces end at index 12 and row 6 is asked next. If piece 12 is of row 6
    // the range starts there; if it is of row 8, row 6 is empty; if it is of row 5, rows were
    // skipped and the search runs.
    if (found_row_ < 0 || row < found_row_ ||
        (lo != pieces_.end() && static_cast<int>(lo->row) < row)) {
      lo = std::lower_bound(pieces_.begin(), pieces_.end(), row,
                            [](const Piece& p, int r) { return static_cast<int>(p.row) < r; });
    }
    auto hi = lo;
    while (hi != pieces_.end() && static_cast<int>(hi->row) == row) ++hi;
    found_row_ = row;
    found_begin_ = static_cast<std::size_t>(lo - pieces_.begin());
    found_end_ = static_cast<std::size_t>(hi - pieces_.begin());
  }
  auto begin = pieces_.begin() + static_cast<std::ptrdiff_t>(found_begin_);
  auto end = pieces_.begin() + static_cast<std::ptrdiff_t>(found_end_);
  // Finds the first piece that starts right of the column; the one before it is the only
  // candidate. With pieces over columns 1 and 3 to 6, column 5 finds the second, while column 2
  // steps back to the first, which ends too early, and gives null.
  auto it = std::upper_bound(begin, end, column,
                             [](int c, const Piece& p) { return c < static_cast<int>(p.first); });
  if (it == begin) return nullptr;
  --it;
  return it->last < column ? nullptr : &*it;
}

// ---- Formats and what may be written ----------------------------------------

std::uint16_t CellTable::CellXf(const Piece& piece, int column) const {
  // After the row and column come the formats: one every 6 bytes in a MULRK, one every 2 in a
  // MULBLANK, a single one in the other cell records.
  const std::size_t data = piece.begin + 4;
  if (piece.type == rt::kMulRk) return U16(stream_, data + 4 + 6 * (column - piece.first));
  if (piece.type == rt::kMulBlank) return U16(stream_, data + 4 + 2 * (column - piece.first));
  return U16(stream_, data + 4);
}

std::uint16_t CellTable::NewCellXf(int row, int column) const {
  return NewCellXfInRow(RowXf(row), column);
}

std::vector<std::pair<std::uint32_t, std::size_t>>::const_iterator CellTable::RowRecord(
    std::uint32_t row) const {
  return std::lower_bound(rows_.begin(), rows_.end(), row,
                          [](const auto& entry, std::uint32_t r) { return entry.first < r; });
}

int CellTable::RowXf(int row) const {
  const auto key = static_cast<std::uint32_t>(row);
  if (auto it = RowRecord(key); it != rows_.end() && it->first == key) {
    const std::size_t data = it->second + 4;
    // Bit 0x0080 of the options says that the row has a format of its own; without it the number
    // in the last field does not count. The low 12 bits are the format, and -1 stands for no row
    // format.
    if (U16(stream_, data + 12) & 0x0080) return U16(stream_, data + 14) & 0x0FFF;
  }
  return -1;
}

// The format for a cell the file does not have: the row's goes before the column's, and the
// default comes last. AddRow passes the row's format in so that it is looked up once for all the
// writes of a row.
std::uint16_t CellTable::NewCellXfInRow(int row_xf, int column) const {
  if (row_xf >= 0) return formats_.ForCell(static_cast<std::uint16_t>(row_xf));
  for (const ColumnFormat& format : columns_) {
    if (column >= format.first && column <= format.last) return formats_.ForCell(format.xf);
  }
  return formats_.ForCell(kDefaultCellXf);
}

bool CellTable::Locked(int row, int column, const Piece* piece) const {
  // A cell without a record is judged by the format it would get when written.
  return formats_.Locks(piece != nullptr ? CellXf(*piece, column) : NewCellXf(row, column));
}

// Gives the cell that holds the array formula or data table `piece` is part of, which may be
// `piece` itself. Null for a plain formula and for a member of a shared formula, whose anchor
// carries neither record.
const CellTable::Piece* CellTable::ArrayAnchor(const Piece& piece) const {
  if (piece.type != rt::kFormula) return nullptr;
  if ((piece.carries & (kArray | kTable)) != 0) return &piece;
  if (!piece.member) return nullptr;
  const Piece* anchor = Find(static_cast<int>(piece.points_at >> 8), piece.points_at & 0xFF);
  return anchor != nullptr && (anchor->carries & (kArray | kTable)) != 0 ? anchor : nullptr;
}

// Looks among the records behind a formula for the first of `type`. `size` is set only when one is
// found, and the pointer goes into the old stream.
const char* CellTable::CarriedRecord(const Piece& piece, std::uint16_t type,
                                     std::size_t& size) const {
  RecordReader reader(stream_, piece.begin);
  Record record;
  reader.Next(record);  // the FORMULA
  while (reader.offset() < piece.end && reader.Next(record)) {
    if (record.type == type) {
      size = record.data.size();
      return record.data.data();
    }
  }
  return nullptr;
}

std::string CellTable::ArrayRange(const Piece& anchor) const {
  std::size_t size = 0;
  const char* data =
      CarriedRecord(anchor, (anchor.carries & kArray) ? rt::kArray : rt::kTable, size);
  // RefU: first and last row, first and last column.
  if (data == nullptr || size < 6) return Address(static_cast<int>(anchor.row), anchor.first);
  const std::string_view ref(data, size);
  // Rows take two bytes and columns one. Rows 1 to 3 with column 2 in both places give C2:C4; a
  // single cell gives its address alone.
  const std::string first = Address(U16(ref, 0), static_cast<unsigned char>(ref[4]));
  const std::string last = Address(U16(ref, 2), static_cast<unsigned char>(ref[5]));
  return first == last ? first : first + ":" + last;
}

std::string_view CellTable::SharedFormula(const Piece& master) const {
  std::size_t size = 0;
  const char* data = CarriedRecord(master, rt::kShrFmla, size);
  // RefU, a reserved byte and the count of cells that use it come first.
  if (data == nullptr || size <= 8) return {};
  // What is left starts at the size of the tokens. An empty view means that the record is missing
  // or cut short, and CheckSharedMaster refuses the write for it.
  return std::string_view(data + 8, size - 8);
}

// Gives the indexes in pieces_ of the cells that point at `master`, leaving out the master itself.
// The map for the whole table is made on the first call and stays valid, as pieces_ no longer
// changes.
const std::vector<std::size_t>& CellTable::Members(std::uint32_t master) const {
  if (!members_known_) {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      if (p.type == rt::kFormula && p.member && p.carries == 0 &&
          p.points_at != Key(static_cast<int>(p.row), p.first)) {
        members_[p.points_at].push_back(i);
      }
    }
    members_known_ = true;
  }
  // The result is a reference, so the empty answer needs an object that outlives the call.
  static const std::vector<std::size_t> kNone;
  auto it = members_.find(master);
  return it == members_.end() ? kNone : it->second;
}

// Gives the member's records with the shared formula spelled out for its own cell, or an empty
// string with the reason in `refusal`. CheckSharedMaster runs it as a trial when the master is
// written, and AddPiece runs it again for the bytes that are saved.
std::string CellTable::OwnFormula(const Piece& member, std::string_view shared,
                                  std::string& refusal) const {
  const std::size_t formula_size = U16(stream_, member.begin + 2);
  // Row, column, format, saved result, options and a reserved field take 20 bytes and the token
  // size 2, so a bare pointer makes 22 + 5 = 27.
  std::string_view d = stream_.substr(member.begin + 4, formula_size);
  // The member's formula is the pointer alone (PtgExp, 5 bytes).
  if (U16(d, 20) != 5 || d.size() != 27) {
    refusal = "one of its other cells holds more than the pointer to it";
    return {};
  }
  CellFormula own = SharedFormulaForCell(shared, static_cast<std::uint16_t>(member.row),
                                         static_cast<std::uint8_t>(member.first));
  if (!own.refusal.empty()) {
    refusal = own.refusal;
    return {};
  }
  if (20 + own.formula.size() > kMaxRecordData) {
    refusal = "its formula would not fit a cell's own record";
    return {};
  }
  // These 20 bytes hold the saved result, so the cell goes on showing the same value.
  std::string data(d.substr(0, 20));
  // No longer part of a shared formula (fShrFmla).
  PutU16(data, 14, static_cast<std::uint16_t>(U16(data, 14) & ~0x0008u));
  // The new formula has to begin with its own token size, since the old one was cut off together
  // with the pointer.
  data += own.formula;
  std::string out;
  AppendRecord(out, rt::kFormula, data);
  // Its text result (STRING) and what else follows it stay.
  out.append(stream_.substr(member.begin + 4 + formula_size,
                            member.end - (member.begin + 4 + formula_size)));
  return out;
}

void CellTable::DeclineFormula(const Piece& piece, const std::string& what) const {
  throw XlsDeclined("Cell " + Address(static_cast<int>(piece.row), piece.first) + " of sheet " +
                        Quoted(ToUtf8(entry_.name)) + " of " + file_ + " " + what,
                    "clear that formula in a spreadsheet program");
}

// Tries the replacement on every member before the master may be overwritten. A formula that
// cannot be spelled out is refused at the write, not while the file is being built.
void CellTable::CheckSharedMaster(const Piece& master) const {
  const std::string_view shared = SharedFormula(master);
  std::string refusal = shared.empty() ? "it is cut short" : "";
  for (std::size_t i : Members(Key(static_cast<int>(master.row), master.first))) {
    if (!refusal.empty()) break;
    OwnFormula(pieces_[i], shared, refusal);
  }
  if (!refusal.empty()) {
    DeclineFormula(master,
                   "is the first cell of a shared formula that the engine for Excel 97-2003 "
                   "workbooks cannot give its other cells for their own: " +
                       refusal + ".");
  }
}

void CellTable::CheckWrite(int row, int column) const {
  // What is checked is the file's, which writes leave as it is: a cell
  // passed once passes again (a run writes each cell of a row many times).
  if (row == checked_row_ && checked_[static_cast<std::size_t>(column)]) return;
  // The cell is marked only after this returns. A refused cell throws first, stays unmarked and is
  // refused again the next time.
  CheckFileCell(row, column);
  if (row != checked_row_) {
    checked_row_ = row;
    // Marks are kept for one row only, so moving to another row clears them and coming back checks
    // afresh.
    checked_.reset();
  }
  checked_[static_cast<std::size_t>(column)] = true;
}

// True when CheckFileCell could refuse no cell of the sheet: each of its refusals needs either
// protection or a formula. The answer is coarse, as one formula anywhere gives false even if no
// write comes near it.
bool CellTable::NothingRefused() const {
  if (protected_) return false;
  for (const Piece& piece : pieces_) {
    if (piece.type == rt::kFormula) return false;
  }
  // A damaged cell of column A fails where the replay would read it, which
  // it alone knows (the END row ends its reading).
  try {
    for (const Piece& piece : pieces_) {
      if (piece.first == 0) Value(piece, 0);
    }
  } catch (const Error&) {
    return false;
  }
  return true;
}

// An array formula is looked for first, so its cell gets that error even on a protected sheet.
// Cells that are neither part of an array nor locked, and hold no formula, pass.
void CellTable::CheckFileCell(int row, int column) const {
  const Piece* piece = Find(row, column);
  if (const Piece* anchor = piece != nullptr ? ArrayAnchor(*piece) : nullptr) {
    throw PartOfArray(Quoted(ToUtf8(entry_.name)), file_, Address(row, column),
                      ArrayRange(*anchor));
  }
  if (protected_ && Locked(row, column, piece)) {
    throw SheetProtected(Quoted(ToUtf8(entry_.name)), file_, Address(row, column));
  }
  if (piece == nullptr || piece->type != rt::kFormula) return;
  // Writing the first cell removes the SHRFMLA the others depend on. Writing any other member
  // leaves it in place, so there it is enough that the cell pointed at has a record.
  if ((piece->carries & kShared) != 0) {
    CheckSharedMaster(*piece);
  } else if (piece->member &&
             Find(static_cast<int>(piece->points_at >> 8), piece->points_at & 0xFF) == nullptr) {
    DeclineFormula(*piece,
                   "points at a shared or array formula in a cell that holds none, which the "
                   "engine for Excel 97-2003 workbooks cannot replace on its own.");
  }
}

// Gathers the shared formulas whose first cell is about to be overwritten, by the key their
// members point at. The views go into the old stream, so they outlive the cell's removal from the
// new table.
std::map<std::uint32_t, std::string_view> CellTable::WrittenMasters() const {
  std::map<std::uint32_t, std::string_view> masters;
  for (const auto& [row, cells] : pending_) {
    for (const PendingCell cell : cells) {
      const int r = static_cast<int>(row) - 1, c = cell.column - 1;
      const Piece* piece = Find(r, c);
      if (piece != nullptr && piece->type == rt::kFormula && (piece->carries & kShared) != 0) {
        masters.emplace(Key(r, c), SharedFormula(*piece));
      }
    }
  }
  return masters;
}

void CellTable::Write(int row, int column, const WriteValue& value) {
  // The check comes before the buffer is touched, so a refused write changes nothing.
  CheckWrite(row, column);
  pending_.Write({column + 1, row + 1}, value);
}

void CellTable::InternWritten() {
  // Starting from an empty list lets this run again after more writes. The loop has to visit rows
  // and cells in the order AddRow does, because AddWritten takes the indexes one after the other
  // without looking at the text.
  written_texts_.clear();
  for (const auto& [row, cells] : pending_) {
    for (const PendingCell cell : cells) {
      if (cell.is_text) written_texts_.push_back(strings_.Intern(cell.text));
    }
  }
}

// ---- Writing ----------------------------------------------------------------

// Builds the new cell table, block by block: each block's ROW records, their
// cells and a DBCELL that finds them. A cell record is bytes of the old
// stream as they are, or bytes made here (new cells, what stays of a split
// MULRK or MULBLANK, and the cells of a shared formula whose first cell is
// written, each with the formula for itself), kept in `made_` for the block
// being written.
class CellTable::TableWriter {
 public:
  // Good for one pass: it holds a reference to the table and iterators into its rows and writes,
  // which only move forward. The table may not change while the writer is in use.
  explicit TableWriter(const CellTable& cells)
      : cells_(cells),
        stream_(cells.stream_),
        masters_(cells.WrittenMasters()),
        next_pending_(cells.pending_.begin()),
        next_row_record_(cells.rows_.begin()) {}

  // The whole table of `rows`, in order.
  void WriteRows(const std::vector<std::uint32_t>& rows) {
    // A rough size to save reallocations; the table may grow beyond it.
    table.reserve(cells_.table_end_ - cells_.table_begin_ + 128 * cells_.pending_.size() + 1024);
    if (!rows.empty()) {
      first_row = rows.front();
      last_row = rows.back();
    }
    for (std::size_t block = 0; block < rows.size(); block += kRowsPerBlock) {
      WriteBlock(rows, block, std::min(block + kRowsPerBlock, rows.size()));
    }
  }

  std::string table;
  std::vector<std::size_t> dbcells;  // offsets in `table`
  std::uint32_t first_row = 0, last_row = 0;
  int first_column = kMaxColumns, last_column = -1;
  long long added_references = 0;

 private:
  // A run of bytes covering columns first to last, in made_ when `made` is set and otherwise in
  // the old stream. It keeps offsets because made_ may move in memory while the block is
  // collected.
  struct Span {
    std::uint16_t first, last;
    bool made;
    std::size_t begin, size;
  };

  void WriteBlock(const std::vector<std::uint32_t>& rows, std::size_t block, std::size_t end) {
    spans_.clear();
    made_.clear();
    std::vector<std::size_t> row_spans;  // where each row of the block starts in `spans_`
    for (std::size_t i = block; i < end; ++i) {
      row_spans.push_back(spans_.size());
      // The cells of the block are collected first, since the ROW records that go ahead of them
      // need their first and last columns.
      AddRow(rows[i]);
    }
    // One more entry than rows, so that row_spans[i + 1] also ends the last row.
    row_spans.push_back(spans_.size());
    const std::size_t block_start = table.size();
    for (std::size_t i = block; i < end; ++i) {
      WriteRowRecord(rows[i], row_spans[i - block], row_spans[i - block + 1]);
    }
    std::vector<std::size_t> first_cells;
    for (std::size_t i = block; i < end; ++i) {
      first_cells.push_back(table.size());
      for (std::size_t k = row_spans[i - block]; k < row_spans[i - block + 1]; ++k) {
        const Span& span = spans_[k];
        table.append(span.made ? std::string_view(made_).substr(span.begin, span.size)
                               : stream_.substr(span.begin, span.size));
      }
    }
    const std::size_t dbcell = table.size();
    AppendU16(table, rt::kDbCell);
    AppendU16(table, static_cast<std::uint16_t>(4 + 2 * first_cells.size()));
    // The distance back from the DBCELL to the block's first ROW record.
    AppendU32(table, static_cast<std::uint32_t>(dbcell - block_start));
    // The first entry counts from the second ROW's place, each later one from the row before. With
    // two rows and 28 bytes of cells in the first, the cells start at 40 and 68, and the entries
    // are 40 - 20 = 20 and 68 - 40 = 28.
    std::size_t previous = block_start + kRowRecordSize;
    for (std::size_t first : first_cells) {
      AppendU16(table, static_cast<std::uint16_t>(first - previous));
      previous = first;
    }
    dbcells.push_back(dbcell);
  }

  // The row's ROW record, its own or a new one, bracketing the row's cells
  // spans_[from, to).
  void WriteRowRecord(std::uint32_t row, std::size_t from, std::size_t to) {
    const std::size_t at = table.size();
    // Rows come in ascending order, so the iterator never has to go back.
    while (next_row_record_ != cells_.rows_.end() && next_row_record_->first < row) {
      ++next_row_record_;
    }
    if (next_row_record_ != cells_.rows_.end() && next_row_record_->first == row) {
      table.append(stream_.substr(next_row_record_->second, kRowRecordSize));
    } else {
      const std::uint16_t height = cells_.default_row_height_;
      table.append(kRowRecordSize, '\0');
      PutU16(table, at, rt::kRow);
      PutU16(table, at + 2, 16);
      PutU16(table, at + 4, static_cast<std::uint16_t>(row));
      // The sheet's default height, in twentieths of a point, when it lies between 2 and 8192;
      // otherwise 255, which is 12.75 points.
      PutU16(table, at + 10, height >= 2 && height <= 8192 ? height : 255);
      // Bit 0x0080 stays clear, so the format in the next field does not count as the row's own.
      PutU16(table, at + 16, 0x0100);
      PutU16(table, at + 18, cells_.formats_.ForCell(kDefaultCellXf));
    }
    if (from != to) {
      PutU16(table, at + 6, spans_[from].first);
      // The end is one past the last column: cells in columns 2 to 4 give 2 and 5. A row without
      // cells keeps the bounds it came with and adds nothing to first_column and last_column.
      PutU16(table, at + 8, static_cast<std::uint16_t>(spans_[to - 1].last + 1));
      first_column = std::min<int>(first_column, spans_[from].first);
      last_column = std::max<int>(last_column, spans_[to - 1].last);
    }
  }

  // `size` is the whole data size, including the row and column written here, so the caller still
  // has to append size - 4 bytes. An RK of 10 leaves 6: format and value.
  void CellHeader(std::uint16_t type, std::size_t size, std::uint32_t row, std::uint16_t column) {
    AppendU16(made_, type);
    AppendU16(made_, static_cast<std::uint16_t>(size));
    AppendU16(made_, static_cast<std::uint16_t>(row));
    AppendU16(made_, column);
  }
  void AddMade(std::uint16_t first, std::uint16_t last, std::size_t from) {
    spans_.push_back({first, last, true, from, made_.size() - from});
  }

  // Columns [from, to] of a MULRK or MULBLANK, as one record.
  void Part(const Piece& piece, int from, int to) {
    std::string_view d = stream_.substr(piece.begin + 4, U16(stream_, piece.begin + 2));
    const std::size_t width = piece.type == rt::kMulRk ? 6 : 2;
    // Cuts out the formats and values of the wanted columns. For columns 5 to 6 of a MULRK that
    // starts at 3, that is 12 bytes from 4 + 6 * 2 = 16.
    std::string_view values = d.substr(4 + width * (from - piece.first), width * (to - from + 1));
    const std::size_t start = made_.size();
    // A single cell left over becomes a plain RK or BLANK, which has no closing column number.
    if (from == to) {
      CellHeader(piece.type == rt::kMulRk ? rt::kRk : rt::kBlank, 4 + width, piece.row,
                 static_cast<std::uint16_t>(from));
      made_.append(values);
    } else {
      CellHeader(piece.type, 6 + values.size(), piece.row, static_cast<std::uint16_t>(from));
      made_.append(values);
      AppendU16(made_, static_cast<std::uint16_t>(to));
    }
    AddMade(static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to), start);
  }

  // A piece no write touches: its bytes, or the formula for itself of a
  // cell of a shared formula whose first cell is written.
  void AddPiece(const Piece& p) {
    if (p.type == rt::kFormula && p.member && p.carries == 0 && !masters_.empty()) {
      auto master = masters_.find(p.points_at);
      if (master != masters_.end()) {
        std::string refusal;
        const std::size_t start = made_.size();
        made_ += cells_.OwnFormula(p, master->second, refusal);
        // Write checked that every cell of the formula takes it.
        if (!refusal.empty()) {
          throw Error(kErrEngine,
                      "A cell of a shared formula could not be given the formula "
                      "for itself: " +
                          refusal + ".");
        }
        AddMade(p.first, p.last, start);
        return;
      }
    }
    // The range runs to the piece's end, so what a formula carries is copied with it.
    spans_.push_back({p.first, p.last, false, p.begin, p.end - p.begin});
  }

  // Puts the cells of `row` into `spans_`, sorted by column.
  void AddRow(std::uint32_t row) {
    const std::vector<Piece>& pieces = cells_.pieces_;
    // The buffer counts rows from 1. A row without writes skips the work column by column.
    const bool written_row =
        next_pending_ != cells_.pending_.end() && next_pending_->first == row + 1;
    if (!written_row) {
      for (; next_piece_ < pieces.size() && pieces[next_piece_].row == row; ++next_piece_) {
        AddPiece(pieces[next_piece_]);
      }
      return;
    }
    const PendingRow writes = next_pending_->second;
    ++next_pending_;
    const std::size_t row_start = spans_.size();
    std::bitset<kMaxColumns> written, has_xf;
    std::array<std::uint16_t, kMaxColumns> xf{};
    for (const PendingCell cell : writes) written[cell.column - 1] = true;
    for (; next_piece_ < pieces.size() && pieces[next_piece_].row == row; ++next_piece_) {
      const Piece& p = pieces[next_piece_];
      int from = -1;
      bool touched = false;
      // `from` is the start of the untouched stretch being followed, or -1. For a MULRK over
      // columns 2 to 6 with a write at 4, columns 2 to 3 are made into a part on reaching 4, and 5
      // to 6 after the loop.
      for (int c = p.first; c <= p.last; ++c) {
        if (written[c]) {
          touched = true;
          // A written cell keeps the format of the cell it replaces, unless a cell may not name
          // that one.
          xf[c] = cells_.formats_.ForCell(cells_.CellXf(p, c));
          has_xf[c] = true;
          if (from >= 0) Part(p, from, c - 1);
          from = -1;
        } else if (from < 0) {
          from = c;
        }
      }
      if (!touched) {
        AddPiece(p);
        continue;
      }
      // Only a MULRK or MULBLANK gets here with a stretch open; a piece of one column is either
      // written as a whole or untouched.
      if (from >= 0) Part(p, from, p.last);
      // The old cell's reference to the string table goes, and AddWritten counts one for each text
      // it adds. Replacing one text by another therefore comes to 0.
      if (p.type == rt::kLabelSst) --added_references;
    }
    const int row_xf = cells_.RowXf(static_cast<int>(row));
    for (const PendingCell cell : writes) {
      const int c = cell.column - 1;
      AddWritten(row, c, cell, has_xf[c] ? xf[c] : cells_.NewCellXfInRow(row_xf, c));
    }
    // The written cells were appended behind the pieces of the row, so they are sorted in by
    // column. The ROW bounds read the first and last span and depend on this order.
    std::sort(spans_.begin() + static_cast<std::ptrdiff_t>(row_start), spans_.end(),
              [](const Span& a, const Span& b) { return a.first < b.first; });
  }

  // A written cell at 0-based `column`: a text in the string table (the
  // texts were interned in the order they are written here), a number as
  // RK where RK holds it exactly, else as NUMBER.
  void AddWritten(std::uint32_t row, int column, const PendingCell& cell, std::uint16_t format) {
    const std::size_t start = made_.size();
    const auto at = static_cast<std::uint16_t>(column);
    std::uint32_t rk;
    if (cell.is_text) {
      CellHeader(rt::kLabelSst, 10, row, at);
      AppendU16(made_, format);
      // at() throws if there are fewer indexes than texts, as when InternWritten did not run after
      // the last write.
      AppendU32(made_, cells_.written_texts_.at(next_text_++));
      ++added_references;
    } else if (EncodeRk(cell.number, rk)) {
      // 5 and 1.5 fit an RK; 0.1 does not, as the low half of its bits is not zero, and takes the
      // longer NUMBER below.
      CellHeader(rt::kRk, 10, row, at);
      AppendU16(made_, format);
      AppendU32(made_, rk);
    } else {
      CellHeader(rt::kNumber, 14, row, at);
      AppendU16(made_, format);
      AppendF64(made_, cell.number);
    }
    AddMade(at, at, start);
  }

  const CellTable& cells_;
  std::string_view stream_;
  const std::map<std::uint32_t, std::string_view> masters_;
  std::string made_;
  std::vector<Span> spans_;
  // The first piece not yet placed. It moves on only while its row is being added, so the row list
  // has to name every piece's row: a missing one would hold it there and leave out all later
  // pieces.
  std::size_t next_piece_ = 0;
  PendingRows::const_iterator next_pending_;
  std::size_t next_text_ = 0;  // in written_texts_
  std::vector<std::pair<std::uint32_t, std::size_t>>::const_iterator next_row_record_;
};

// Joins the rows that have a ROW record, a cell or a write, sorted and each once, as the cursors
// of TableWriter need them.
std::vector<std::uint32_t> CellTable::RowNumbers() const {
  std::vector<std::uint32_t> rows;
  rows.reserve(rows_.size() + pending_.size() + 16);
  for (const auto& [row, record] : rows_) rows.push_back(row);
  for (const Piece& p : pieces_) {
    if (rows.empty() || rows.back() != p.row) rows.push_back(p.row);
  }
  for (const auto& [row, cells] : pending_) rows.push_back(row - 1);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Turns an offset in the old stream, ahead of the table, into one in the new head. Only what
// follows the INDEX shifts: a record 120 bytes into the sheet, behind an INDEX that grows from 28
// to 32 bytes, comes to 124. Without an old INDEX, a record at the insertion place itself shifts
// too.
std::size_t CellTable::InHead(std::size_t old, std::size_t index_size) const {
  const std::size_t old_index_size = index_ != 0 ? 4 + U16(stream_, index_ + 2) : 0;
  std::size_t in_head = old - entry_.begin;
  if (index_ != 0 ? old > index_ : old >= index_insert_) {
    in_head = in_head - old_index_size + index_size;
  }
  return in_head;
}

// Builds everything from the BOF up to the table, with an INDEX of the right size but zeros for
// its values. Serialize fills those in, using the two positions given back here.
std::string CellTable::Head(std::size_t blocks, std::size_t& index_at,
                            std::size_t& dimensions_at) const {
  std::string index(4 + 16 + 4 * blocks, '\0');
  PutU16(index, 0, rt::kIndex);
  PutU16(index, 2, static_cast<std::uint16_t>(16 + 4 * blocks));
  // The old INDEX is replaced where it stands; a sheet without one gets it
  // right after its BOF (and UNCALCED).
  const std::size_t before = index_ != 0 ? index_ : index_insert_;
  const std::size_t after = index_ != 0 ? index_ + 4 + U16(stream_, index_ + 2) : index_insert_;
  std::string head(stream_.substr(entry_.begin, before - entry_.begin));
  index_at = head.size();
  head += index;
  // The rest of the old head as it was, including a DIMENSIONS if there is one.
  head.append(stream_.substr(after, table_begin_ - after));
  if (dimensions_ != 0) {
    dimensions_at = InHead(dimensions_, index.size());
  } else {
    // Right before the table, where the record belongs; it starts out empty
    // and takes the table's rows and columns.
    dimensions_at = head.size();
    AppendU16(head, rt::kDimensions);
    AppendU16(head, static_cast<std::uint16_t>(kDimensionsData));
    head.append(kDimensionsData, '\0');
  }
  return head;
}

// `at` is where the sheet will start in the new stream, needed because the INDEX holds positions
// counted from the stream's start. The old stream and the buffer stay as they are.
std::string CellTable::Serialize(std::size_t at, long long& added_references) const {
  TableWriter writer(*this);
  // The table comes first, since the number of its blocks sets the size of the INDEX ahead of it.
  writer.WriteRows(RowNumbers());
  added_references = writer.added_references;
  const std::size_t blocks = writer.dbcells.size();
  // 8224 bytes leave room for (8224 - 16) / 4 = 2052 blocks; the 65536 rows a 16-bit row number
  // can name make 2048.
  if (blocks * 4 + 16 > kMaxRecordData) {
    throw Error(kErrEngine, "The sheet " + Quoted(ToUtf8(entry_.name)) +
                                " would need more row blocks than one INDEX record holds.");
  }
  std::size_t index_at, dimensions_at;
  std::string head = Head(blocks, index_at, dimensions_at);

  // DIMENSIONS grown to cover the table.
  std::uint32_t rw_mic = U32(head, dimensions_at + 4), rw_mac = U32(head, dimensions_at + 8);
  std::uint16_t col_mic = U16(head, dimensions_at + 12), col_mac = U16(head, dimensions_at + 14);
  if (writer.last_column >= 0) {
    // Both ends are one past the last row or column. Bounds that hold nothing are replaced, others
    // only widened: an end of 10 with a last row of 14 becomes 15, while rows ending earlier leave
    // it at 10.
    const bool empty = rw_mac <= rw_mic;
    rw_mic = empty ? writer.first_row : std::min(rw_mic, writer.first_row);
    rw_mac = empty ? writer.last_row + 1 : std::max(rw_mac, writer.last_row + 1);
    const auto first = static_cast<std::uint16_t>(writer.first_column);
    const auto last = static_cast<std::uint16_t>(writer.last_column + 1);
    col_mic = empty ? first : std::min(col_mic, first);
    col_mac = empty ? last : std::max(col_mac, last);
  }
  PutU32(head, dimensions_at + 4, rw_mic);
  PutU32(head, dimensions_at + 8, rw_mac);
  PutU16(head, dimensions_at + 12, col_mic);
  PutU16(head, dimensions_at + 14, col_mac);

  // INDEX: the rows, DEFCOLWIDTH's position and each DBCELL's.
  const bool any_row = !writer.dbcells.empty();
  // The table follows the head directly, so a DBCELL at 500 in the table, with the sheet at 1000
  // and a head of 300 bytes, is at 1800.
  const std::size_t table_at = at + head.size();
  const std::size_t index_size = 4 + 16 + 4 * blocks;
  PutU32(head, index_at + 8, any_row ? writer.first_row : 0);
  PutU32(head, index_at + 12, any_row ? writer.last_row + 1 : 0);
  PutU32(head, index_at + 16,
         defcolwidth_ != 0 ? static_cast<std::uint32_t>(at + InHead(defcolwidth_, index_size)) : 0);
  for (std::size_t i = 0; i < blocks; ++i) {
    PutU32(head, index_at + 20 + 4 * i, static_cast<std::uint32_t>(table_at + writer.dbcells[i]));
  }

  std::string out = std::move(head);
  out += writer.table;
  // The records behind the table, up to the end of the sheet, are copied unchanged.
  out.append(stream_.substr(table_end_, entry_.end - table_end_));
  return out;
}

}  // namespace solvane::sheet::xls
