#include "sheet/xls/workbook_stream.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <map>
#include <unordered_map>

#include "interpret/utf.h"
#include "sheet/names.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/declined.h"

namespace solvane::sheet::xls {

namespace {

// The rows and columns of an Excel 97-2003 sheet.
constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;
constexpr int kRowsPerBlock = 32;
constexpr std::size_t kRowRecordSize = 20;  // header and data

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

constexpr std::uint16_t kRecalcIdType = 0x01C1;
constexpr std::size_t kDimensionsData = 14;

// The globals records that stand after RECALCID, the first of which is where
// a new one goes: picture and drawing groups, the string table and what
// follows it to the end of the globals.
bool ComesAfterRecalcId(std::uint16_t type) {
  switch (type) {
    case 0x0866:  // HFPicture
    case 0x00EB:  // MsoDrawingGroup
    case rt::kSst:
    case rt::kExtSst:
    case 0x0801:  // WebPub
    case 0x080B:  // WOpt
    case 0x0865:  // CrErr
    case 0x0863:  // BookExt
    case 0x0867:  // FeatHdr
    case 0x0876:  // DConn
    case 0x0896:  // Theme
    case 0x089B:  // CompressPictures
    case 0x088C:  // Compat12
    case 0x0897:  // GUIDTypeLib
    case rt::kEof: return true;
    default: return false;
  }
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

// A change to the old globals: their bytes [begin, end) become `bytes`,
// which begin with the old bytes wherever a position inside is mapped.
struct Edit {
  enum Kind { kRecalcId, kStrings, kExtSst } kind;
  std::size_t begin, end;
  std::string bytes;
  std::size_t placed = 0;  // where `bytes` start in the new globals
};

const Edit* Find(const std::vector<Edit>& edits, Edit::Kind kind) {
  for (const Edit& edit : edits) {
    if (edit.kind == kind) return &edit;
  }
  return nullptr;
}

// The globals with `edits` made, in order of their place (and, at one place,
// of their making); each edit learns where its bytes went.
std::string Apply(std::string_view old, std::vector<Edit>& edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
  });
  std::string out;
  out.reserve(old.size() + 4096);
  std::size_t at = 0;
  for (Edit& edit : edits) {
    out.append(old.substr(at, edit.begin - at));
    edit.placed = out.size();
    out += edit.bytes;
    at = edit.end;
  }
  out.append(old.substr(at));
  return out;
}

// Where the old position `old`, outside the bytes an edit drops, stands once
// `edits` are made.
std::size_t Moved(const std::vector<Edit>& edits, std::size_t old) {
  long long shift = 0;
  for (const Edit& edit : edits) {
    if (edit.end <= old) {
      shift += static_cast<long long>(edit.bytes.size()) -
               static_cast<long long>(edit.end - edit.begin);
    }
  }
  return static_cast<std::size_t>(static_cast<long long>(old) + shift);
}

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

// Reads across a record and the CONTINUE records after it, as strings that
// cross a record boundary are stored: their characters go on after a byte
// that says whether they are 8 or 16 bits wide.
class ContinuedReader {
 public:
  struct Segment {
    std::size_t record;  // offset of the record's header in the stream
    std::string_view data;
  };

  explicit ContinuedReader(std::vector<Segment> segments) : segments_(std::move(segments)) {}

  bool AtEnd() {
    SkipEmpty();
    return segment_ >= segments_.size();
  }

  // Moves to the next segment when this one is used up, so that a position
  // names where the next item really starts.
  void SkipEmpty() {
    while (segment_ < segments_.size() && offset_ >= segments_[segment_].data.size()) {
      ++segment_;
      offset_ = 0;
    }
  }

  // The stream offset of the next byte, and of the header of its record.
  std::size_t Position(std::string_view stream) const {
    return static_cast<std::size_t>(segments_[segment_].data.data() - stream.data()) + offset_;
  }
  std::size_t RecordStart() const { return segments_[segment_].record; }

  bool Byte(unsigned char& out) {
    SkipEmpty();
    if (segment_ >= segments_.size()) return false;
    out = static_cast<unsigned char>(segments_[segment_].data[offset_++]);
    return true;
  }
  bool U16(std::uint16_t& out) {
    unsigned char a, b;
    if (!Byte(a) || !Byte(b)) return false;
    out = static_cast<std::uint16_t>(a | b << 8);
    return true;
  }
  bool U32(std::uint32_t& out) {
    std::uint16_t a, b;
    if (!U16(a) || !U16(b)) return false;
    out = a | static_cast<std::uint32_t>(b) << 16;
    return true;
  }
  bool Skip(std::size_t count) {
    while (count > 0) {
      SkipEmpty();
      if (segment_ >= segments_.size()) return false;
      const std::size_t take = std::min(count, segments_[segment_].data.size() - offset_);
      offset_ += take;
      count -= take;
    }
    return true;
  }

  // `count` characters, the first `high` wide; each new segment starts with
  // its own width byte.
  bool Characters(std::size_t count, bool high, std::u16string& out) {
    out.clear();
    out.reserve(std::min<std::size_t>(count, 1 << 16));
    while (out.size() < count) {
      if (segment_ < segments_.size() && offset_ >= segments_[segment_].data.size()) {
        if (++segment_ >= segments_.size()) return false;
        offset_ = 0;
        if (segments_[segment_].data.empty()) return false;
        high = (static_cast<unsigned char>(segments_[segment_].data[offset_++]) & 1) != 0;
        continue;
      }
      if (segment_ >= segments_.size()) return false;
      std::string_view data = segments_[segment_].data;
      const std::size_t width = high ? 2 : 1;
      const std::size_t room = (data.size() - offset_) / width;
      if (room == 0) return false;  // half a character before the boundary
      const std::size_t take = std::min(room, count - out.size());
      for (std::size_t i = 0; i < take; ++i) {
        const std::size_t at = offset_ + i * width;
        out += high ? static_cast<char16_t>(xls::U16(data, at))
                    : static_cast<char16_t>(static_cast<unsigned char>(data[at]));
      }
      offset_ += take * width;
    }
    return true;
  }

  // An XLUnicodeRichExtendedString, as the string table and formula results
  // hold them.
  bool RichString(std::u16string& out) {
    std::uint16_t count;
    unsigned char flags;
    if (!U16(count) || !Byte(flags)) return false;
    std::uint16_t runs = 0;
    std::uint32_t extra = 0;
    if ((flags & 0x08) && !U16(runs)) return false;
    if ((flags & 0x04) && !U32(extra)) return false;
    return Characters(count, (flags & 1) != 0, out) && Skip(4u * runs) && Skip(extra);
  }

 private:
  std::vector<Segment> segments_;
  std::size_t segment_ = 0;
  std::size_t offset_ = 0;
};

// An XLUnicodeString inside one record (LABEL, RSTRING): 16-bit count, flags.
bool PlainString(std::string_view data, std::size_t at, std::u16string& out) {
  if (at + 3 > data.size()) return false;
  const std::uint16_t count = U16(data, at);
  const bool high = (static_cast<unsigned char>(data[at + 2]) & 1) != 0;
  at += 3;
  if (at + count * (high ? 2u : 1u) > data.size()) return false;
  out.clear();
  for (std::size_t i = 0; i < count; ++i) {
    out += high ? static_cast<char16_t>(U16(data, at + 2 * i))
                : static_cast<char16_t>(static_cast<unsigned char>(data[at + i]));
  }
  return true;
}

// A cell's value as every engine gives it: empty, a number, a text or an
// error; a Boolean is the text "True" or "False", and an empty text reads
// as an empty cell.
CellValue TextValue(std::u16string text) {
  if (text.empty()) return std::monostate{};
  return text;
}
CellValue BoolOrError(bool error, unsigned char value) {
  if (error) return CellError{kExcelNull + value};  // a BIFF error byte is Excel's number less 2000
  return std::u16string(value ? u"True" : u"False");
}

bool IsWide(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
}

std::uint32_t Key(int row, int column) {
  return static_cast<std::uint32_t>(row) << 8 | static_cast<std::uint32_t>(column);
}

}  // namespace

// ---- The string table ------------------------------------------------------

struct StringTable {
  bool present = false;
  std::size_t sst = 0;        // offset of the SST record
  std::size_t chain_end = 0;  // one past its last CONTINUE
  std::size_t extsst = 0;     // offset of EXTSST, 0 when absent
  std::size_t extsst_end = 0;
  std::uint32_t total = 0;  // references, as the file counts them
  // One past the last string read, and the header of its record: new
  // strings go on from there.
  std::size_t end = 0;
  std::size_t end_record = 0;
  std::vector<std::u16string> texts;
  std::vector<std::uint32_t> position;  // of each string, in the stream
  std::vector<std::uint32_t> record;    // of its record's header
  // Texts to their index, made at the first write; looked up by view, so a
  // text already there costs no copy.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const {
      return std::hash<std::u16string_view>()(text);
    }
  };
  std::unordered_map<std::u16string, std::uint32_t, Hash, std::equal_to<>> index;
  std::size_t original_count = 0;

  std::uint32_t Intern(std::u16string_view text) {
    if (index.empty()) {
      index.reserve(texts.size() + 64);
      for (std::size_t i = 0; i < texts.size(); ++i) index.emplace(texts[i], i);
    }
    if (auto it = index.find(text); it != index.end()) return it->second;
    const auto added = static_cast<std::uint32_t>(texts.size());
    texts.emplace_back(text);
    index.emplace(texts.back(), added);
    return added;
  }
};

// ---- One worksheet's cell table ---------------------------------------------

class SheetCells {
 public:
  // A cell record, or a run of them (MULRK, MULBLANK), with the records a
  // formula carries.
  struct Piece {
    std::uint32_t row;
    std::uint16_t first, last;
    std::uint16_t type;
    std::size_t begin, end;  // in the stream
    // What a formula carries that other cells' formulas point at: kShared,
    // kArray, kTable; 0 for a plain formula or another cell.
    std::uint8_t carries = 0;
    bool member = false;          // a formula that names another cell's (PtgExp, PtgTbl)
    std::uint32_t points_at = 0;  // that cell
  };

  struct Pending {
    std::uint16_t column;
    enum Kind : std::uint8_t { kText, kNumber } kind;
    double number;
    std::uint32_t text;  // index in the string table
  };

  SheetCells(WorkbookStream& book, const SheetEntry& entry) : book_(book), entry_(entry) {
    Parse();
  }

  CellValue Read(int row, int column) const {
    if (const Pending* pending = FindPending(row, column)) {
      if (pending->kind == Pending::kNumber) return pending->number;
      return TextValue(book_.strings_->texts[pending->text]);
    }
    const Piece* piece = Find(row, column);
    if (piece == nullptr) return std::monostate{};
    return Value(*piece, column);
  }

  void Write(int row, int column, const WriteValue& value) {
    const Piece* piece = Find(row, column);
    if (piece != nullptr && Unreplaceable(*piece)) DeclineFormula(*piece);
    if (protected_ && Locked(row, column, piece)) {
      throw Error(kErrSheetProtected,
                  "The sheet " + Quoted(ToUtf8(entry_.name)) + " of " + Quoted(book_.file_) +
                      " is protected, so its cell " + Address(row, column) +
                      " cannot be written. Unprotect the sheet in your spreadsheet program "
                      "(Review > Unprotect Sheet; in LibreOffice Calc, Tools > Protect Sheet), "
                      "save the workbook and run the analysis again.");
    }
    Pending cell{static_cast<std::uint16_t>(column), Pending::kNumber, 0, 0};
    if (const auto* text = std::get_if<std::u16string_view>(&value)) {
      cell.kind = Pending::kText;
      cell.text = HasLoneSurrogate(*text) ? book_.strings_->Intern(ReplaceLoneSurrogates(*text))
                                          : book_.strings_->Intern(*text);
    } else if (const auto* small = std::get_if<std::int16_t>(&value)) {
      cell.number = *small;
    } else {
      cell.number = std::get<double>(value);
    }
    // A run writes row after row, so the row of the last write is the likely one.
    if (last_pending_ == pending_.end() ||
        last_pending_->first != static_cast<std::uint32_t>(row)) {
      last_pending_ = pending_.try_emplace(static_cast<std::uint32_t>(row)).first;
    }
    std::vector<Pending>& row_cells = last_pending_->second;
    for (Pending& existing : row_cells) {
      if (existing.column == column) {
        existing = cell;
        return;
      }
    }
    row_cells.push_back(cell);
  }

  bool Written() const { return !pending_.empty(); }

  // Declines the workbook when a cell in columns [first, last] holds a
  // formula that cannot be replaced on its own, so that a caller that will
  // write there learns it before anything is made.
  void DeclineFormulasIn(int first, int last) const {
    for (const Piece& piece : pieces_) {
      if (piece.first >= first && piece.first <= last && Unreplaceable(piece)) {
        DeclineFormula(piece);
      }
    }
  }

  // The substream anew, starting at stream offset `at`, with every write in
  // it. `added_references` gets the change in the number of string-table
  // references.
  std::string Serialize(std::size_t at, long long& added_references) const;

 private:
  static std::string Address(int row, int column) {
    std::string letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26) {
      letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    }
    return letters + std::to_string(row + 1);
  }

  std::string_view Stream() const { return book_.stream_; }

  void Parse();
  CellValue Value(const Piece& piece, int column) const;
  std::uint16_t CellXf(const Piece& piece, int column) const;
  // The format a new cell takes: its row's, else its column's, else the
  // default. RowXf is the row's, -1 when the row names none.
  std::uint16_t NewCellXf(int row, int column) const;
  int RowXf(int row) const;
  std::uint16_t NewCellXfInRow(int row_xf, int column) const;
  bool Locked(int row, int column, const Piece* piece) const {
    const std::uint16_t xf = piece != nullptr ? CellXf(*piece, column) : NewCellXf(row, column);
    return xf >= book_.xf_locked_.size() || book_.xf_locked_[xf];
  }
  // A shared formula's first cell, which carries the formula for the
  // others, and any part of an array or a data table.
  bool Unreplaceable(const Piece& piece) const {
    return piece.type == rt::kFormula && (piece.carries != 0 || InArrayOrTable(piece));
  }
  [[noreturn]] void DeclineFormula(const Piece& piece) const {
    throw XlsDeclined("Cell " + Address(static_cast<int>(piece.row), piece.first) +
                          " of sheet " + Quoted(ToUtf8(entry_.name)) + " of " +
                          Quoted(book_.file_) +
                          " holds part of a shared, array or table formula, which the engine "
                          "for Excel 97-2003 workbooks cannot replace on its own.",
                      "clear that formula in a spreadsheet program");
  }
  // Part of an array or a data table: such a range is replaced whole or not
  // at all. A shared formula's other cells may go one by one.
  bool InArrayOrTable(const Piece& piece) const {
    if (!piece.member) return false;
    const Piece* anchor = Find(static_cast<int>(piece.points_at >> 8), piece.points_at & 0xFF);
    return anchor == nullptr || (anchor->carries & (kArray | kTable)) != 0;
  }
  static constexpr std::uint8_t kShared = 1, kArray = 2, kTable = 4;

  // The piece that holds the cell, or nullptr. The pieces of the row asked
  // last are kept at hand, since a run reads and writes row after row.
  const Piece* Find(int row, int column) const {
    if (row != found_row_) {
      auto lo = std::lower_bound(pieces_.begin(), pieces_.end(), row,
                                 [](const Piece& p, int r) { return static_cast<int>(p.row) < r; });
      auto hi = lo;
      while (hi != pieces_.end() && static_cast<int>(hi->row) == row) ++hi;
      found_row_ = row;
      found_begin_ = static_cast<std::size_t>(lo - pieces_.begin());
      found_end_ = static_cast<std::size_t>(hi - pieces_.begin());
    }
    auto begin = pieces_.begin() + static_cast<std::ptrdiff_t>(found_begin_);
    auto end = pieces_.begin() + static_cast<std::ptrdiff_t>(found_end_);
    auto it = std::upper_bound(begin, end, column,
                               [](int c, const Piece& p) { return c < static_cast<int>(p.first); });
    if (it == begin) return nullptr;
    --it;
    return it->last < column ? nullptr : &*it;
  }

  const Pending* FindPending(int row, int column) const {
    auto it = pending_.find(static_cast<std::uint32_t>(row));
    if (it == pending_.end()) return nullptr;
    for (const Pending& p : it->second) {
      if (p.column == column) return &p;
    }
    return nullptr;
  }

  WorkbookStream& book_;
  const SheetEntry& entry_;
  std::size_t index_ = 0;       // INDEX record, 0 when absent
  std::size_t dimensions_ = 0;  // DIMENSIONS record
  std::size_t defcolwidth_ = 0;
  std::size_t table_begin_ = 0, table_end_ = 0;
  std::size_t index_insert_ = 0;  // where a new INDEX goes when there is none
  std::size_t after_cells_ = 0;   // the first record that follows a cell table
  std::uint16_t default_row_height_ = 255;
  bool protected_ = false;
  struct ColumnFormat {
    std::uint16_t first, last, xf;
  };
  std::vector<ColumnFormat> columns_;
  std::map<std::uint32_t, std::size_t> rows_;  // ROW records by row
  std::vector<Piece> pieces_;                  // sorted by row, then column
  mutable int found_row_ = -1;                 // Find's row, and its pieces
  mutable std::size_t found_begin_ = 0, found_end_ = 0;
  std::map<std::uint32_t, std::vector<Pending>> pending_;
  std::map<std::uint32_t, std::vector<Pending>>::iterator last_pending_ = pending_.end();
};

void SheetCells::Parse() {
  std::string_view stream = Stream();
  RecordReader reader(stream, entry_.begin);
  Record record;
  reader.Next(record);  // the BOF
  index_insert_ = record.end();
  int depth = 1;
  enum { kBefore, kInside, kAfter } state = kBefore;
  Piece* formula = nullptr;  // the formula whose records may follow
  while (reader.offset() < entry_.end && reader.Next(record)) {
    if (IsBof(record.type)) {
      // A chart inside the sheet stands after its cells.
      if (depth == 1 && state == kBefore && after_cells_ == 0) after_cells_ = record.offset;
      if (depth == 1 && state == kInside) {
        state = kAfter;
        table_end_ = record.offset;
      }
      ++depth;
      continue;
    }
    if (record.type == rt::kEof) {
      --depth;
      if (depth == 0) {
        if (after_cells_ == 0) after_cells_ = record.offset;
        break;
      }
      continue;
    }
    if (depth > 1) continue;
    const std::uint16_t type = record.type;
    if (state == kBefore && after_cells_ == 0 && ComesAfterCells(type)) {
      after_cells_ = record.offset;
    }
    if (state == kBefore && (type == rt::kRow || IsCellRecord(type))) {
      state = kInside;
      table_begin_ = record.offset;
    } else if (state == kInside && !IsCellTableRecord(type) && type != rt::kContinue) {
      state = kAfter;
      table_end_ = record.offset;
    } else if (state == kAfter && IsCellTableRecord(type)) {
      throw XlsDeclined("The sheet " + Quoted(ToUtf8(entry_.name)) + " of " + Quoted(book_.file_) +
                        " has a record of type " + std::to_string(type) +
                        " inside its table of cells, which the engine for Excel 97-2003 "
                        "workbooks does not rewrite.");
    }
    std::string_view d = record.data;
    if ((type == rt::kIndex || type == rt::kDimensions || type == rt::kDefColWidth) &&
        (state != kBefore || (type == rt::kIndex && index_ != 0) ||
         (type == rt::kDimensions && dimensions_ != 0) ||
         (type == rt::kDefColWidth && defcolwidth_ != 0))) {
      book_.Damaged("a sheet has its INDEX, DIMENSIONS or DEFCOLWIDTH twice or after its cells");
    }
    switch (type) {
      case rt::kUncalced:
        if (index_insert_ == record.offset) index_insert_ = record.end();
        break;
      case rt::kIndex:
        if (d.size() < 16) book_.Damaged("an INDEX record is too short");
        index_ = record.offset;
        break;
      case rt::kDimensions:
        if (d.size() < 12) book_.Damaged("a DIMENSIONS record is too short");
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
        if (d.size() >= 8) columns_.push_back({U16(d, 0), U16(d, 2), U16(d, 6)});
        break;
      default: break;
    }
    if (state != kInside) continue;
    if (type == rt::kRow) {
      if (d.size() != 16) book_.Damaged("a ROW record has the wrong size");
      rows_[U16(d, 0)] = record.offset;
      formula = nullptr;
    } else if (IsCellRecord(type)) {
      if (d.size() < 6) book_.Damaged("a cell record is too short");
      Piece piece{U16(d, 0), U16(d, 2), U16(d, 2), type, record.offset, record.end()};
      if (type == rt::kMulRk || type == rt::kMulBlank) {
        const std::size_t width = type == rt::kMulRk ? 6 : 2;
        if (d.size() < 6 + width || (d.size() - 6) % width != 0) {
          book_.Damaged("a MULRK or MULBLANK record has the wrong size");
        }
        piece.last = static_cast<std::uint16_t>(piece.first + (d.size() - 6) / width - 1);
        if (U16(d, d.size() - 2) != piece.last || piece.last >= kMaxColumns) {
          book_.Damaged("a MULRK or MULBLANK record names the wrong columns");
        }
      } else if (type == rt::kFormula) {
        if (d.size() < 22) book_.Damaged("a FORMULA record is too short");
        const std::uint16_t size = U16(d, 20);
        const unsigned char ptg = d.size() >= 27 ? static_cast<unsigned char>(d[22]) : 0;
        if (size >= 5 && (ptg == 0x01 || ptg == 0x02)) {
          piece.member = true;
          piece.points_at = Key(U16(d, 23), U16(d, 25));
        }
      }
      if (piece.first >= kMaxColumns) book_.Damaged("a cell lies outside the sheet's columns");
      pieces_.push_back(piece);
      formula = type == rt::kFormula ? &pieces_.back() : nullptr;
    } else if (type != rt::kDbCell && formula != nullptr) {
      // SHRFMLA, ARRAY, TABLE, STRING and CONTINUE go with their formula.
      formula->end = record.end();
      if (type == rt::kShrFmla) formula->carries |= kShared;
      if (type == rt::kArray) formula->carries |= kArray;
      if (type == rt::kTable) formula->carries |= kTable;
    } else if (type == rt::kDbCell) {
      formula = nullptr;
    } else {
      book_.Damaged("a formula's records stand apart from their formula");
    }
  }
  if (depth != 0 || reader.truncated()) book_.Damaged("a sheet ends early");
  // A sheet may lack DIMENSIONS (some writers leave it out); a rebuilt
  // table gets one.
  if (state == kBefore) {
    table_begin_ = table_end_ =
        dimensions_ != 0 ? dimensions_ + 4 + U16(stream, dimensions_ + 2) : after_cells_;
  } else if (state == kInside) {
    table_end_ = record.offset;
  }
  // Shared-formula members point at their anchor; the anchor itself carries
  // SHRFMLA, so a member that names another cell may simply go.
  std::stable_sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
    return std::tie(a.row, a.first) < std::tie(b.row, b.first);
  });
  for (std::size_t i = 1; i < pieces_.size(); ++i) {
    if (pieces_[i].row == pieces_[i - 1].row && pieces_[i].first <= pieces_[i - 1].last) {
      book_.Damaged("two cell records name the same cell");
    }
  }
}

CellValue SheetCells::Value(const Piece& piece, int column) const {
  std::string_view stream = Stream();
  std::string_view d = stream.substr(piece.begin + 4, U16(stream, piece.begin + 2));
  switch (piece.type) {
    case rt::kLabelSst: {
      if (d.size() < 10) return std::monostate{};
      const std::uint32_t index = U32(d, 6);
      const auto& texts = book_.strings_->texts;
      if (index >= texts.size()) book_.Damaged("a cell names a string the string table lacks");
      return TextValue(texts[index]);
    }
    case rt::kLabel:
    case rt::kRString: {
      std::u16string text;
      if (!PlainString(d, 6, text)) book_.Damaged("a text cell is cut short");
      return TextValue(std::move(text));
    }
    case rt::kNumber:
      if (d.size() < 14) book_.Damaged("a NUMBER record is too short");
      return F64(d, 6);
    case rt::kRk:
      if (d.size() < 10) book_.Damaged("an RK record is too short");
      return DecodeRk(U32(d, 6));
    case rt::kMulRk: return DecodeRk(U32(d, 6 + 6 * (column - piece.first)));
    case rt::kBoolErr:
      if (d.size() < 8) book_.Damaged("a BOOLERR record is too short");
      return BoolOrError(d[7] != 0, static_cast<unsigned char>(d[6]));
    case rt::kFormula: {
      if (U16(d, 12) != 0xFFFF) return F64(d, 6);
      const unsigned char kind = static_cast<unsigned char>(d[6]);
      if (kind == 1 || kind == 2) return BoolOrError(kind == 2, static_cast<unsigned char>(d[8]));
      if (kind != 0) return std::monostate{};
      // The text is in the STRING record after the formula, maybe continued.
      std::vector<ContinuedReader::Segment> segments;
      RecordReader reader(stream, piece.begin);
      Record record;
      reader.Next(record);
      while (reader.offset() <= piece.end && reader.Next(record) && record.end() <= piece.end) {
        if (record.type == rt::kString || (record.type == rt::kContinue && !segments.empty())) {
          segments.push_back({record.offset, record.data});
        }
      }
      if (segments.empty()) return std::monostate{};
      std::uint16_t count;
      unsigned char flags;
      std::u16string text;
      ContinuedReader strings(segments);
      if (!strings.U16(count) || !strings.Byte(flags) ||
          !strings.Characters(count, flags & 1, text)) {
        book_.Damaged("a formula's text result is cut short");
      }
      return TextValue(std::move(text));
    }
    default: return std::monostate{};  // BLANK, MULBLANK
  }
}

std::uint16_t SheetCells::CellXf(const Piece& piece, int column) const {
  std::string_view stream = Stream();
  const std::size_t data = piece.begin + 4;
  if (piece.type == rt::kMulRk) return U16(stream, data + 4 + 6 * (column - piece.first));
  if (piece.type == rt::kMulBlank) return U16(stream, data + 4 + 2 * (column - piece.first));
  return U16(stream, data + 4);
}

std::uint16_t SheetCells::NewCellXf(int row, int column) const {
  return NewCellXfInRow(RowXf(row), column);
}

int SheetCells::RowXf(int row) const {
  std::string_view stream = Stream();
  if (auto it = rows_.find(static_cast<std::uint32_t>(row)); it != rows_.end()) {
    const std::size_t data = it->second + 4;
    if (U16(stream, data + 12) & 0x0080) return U16(stream, data + 14) & 0x0FFF;
  }
  return -1;
}

std::uint16_t SheetCells::NewCellXfInRow(int row_xf, int column) const {
  if (row_xf >= 0) return book_.CellXfFor(static_cast<std::uint16_t>(row_xf));
  for (const ColumnFormat& format : columns_) {
    if (column >= format.first && column <= format.last) return book_.CellXfFor(format.xf);
  }
  return book_.CellXfFor(kDefaultCellXf);
}

std::string SheetCells::Serialize(std::size_t at, long long& added_references) const {
  std::string_view stream = Stream();
  added_references = 0;

  // A cell record of the new table: bytes of the old stream as they are, or
  // bytes made here (new cells, and what stays of a split MULRK or
  // MULBLANK), kept in `made` for the block being written.
  struct Span {
    std::uint16_t first, last;
    bool made;
    std::size_t begin, size;
  };
  std::string made;
  std::vector<Span> spans;
  auto cell_header = [&](std::uint16_t type, std::size_t size, std::uint32_t row,
                         std::uint16_t column) {
    AppendU16(made, type);
    AppendU16(made, static_cast<std::uint16_t>(size));
    AppendU16(made, static_cast<std::uint16_t>(row));
    AppendU16(made, column);
  };
  auto add_made = [&](std::uint16_t first, std::uint16_t last, std::size_t from) {
    spans.push_back({first, last, true, from, made.size() - from});
  };
  // Columns [from, to] of a MULRK or MULBLANK, as one record.
  auto part = [&](const Piece& piece, int from, int to) {
    std::string_view d = stream.substr(piece.begin + 4, U16(stream, piece.begin + 2));
    const std::size_t width = piece.type == rt::kMulRk ? 6 : 2;
    std::string_view cells = d.substr(4 + width * (from - piece.first), width * (to - from + 1));
    const std::size_t start = made.size();
    if (from == to) {
      cell_header(piece.type == rt::kMulRk ? rt::kRk : rt::kBlank, 4 + width, piece.row,
                  static_cast<std::uint16_t>(from));
      made.append(cells);
    } else {
      cell_header(piece.type, 6 + cells.size(), piece.row, static_cast<std::uint16_t>(from));
      made.append(cells);
      AppendU16(made, static_cast<std::uint16_t>(to));
    }
    add_made(static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to), start);
  };

  // Every row with a ROW record, a cell or a write, in order.
  std::vector<std::uint32_t> row_numbers;
  row_numbers.reserve(rows_.size() + pending_.size() + 16);
  for (const auto& [row, record] : rows_) row_numbers.push_back(row);
  for (const Piece& p : pieces_) {
    if (row_numbers.empty() || row_numbers.back() != p.row) row_numbers.push_back(p.row);
  }
  for (const auto& [row, cells] : pending_) row_numbers.push_back(row);
  std::sort(row_numbers.begin(), row_numbers.end());
  row_numbers.erase(std::unique(row_numbers.begin(), row_numbers.end()), row_numbers.end());

  std::size_t next_piece = 0;
  auto next_pending = pending_.begin();
  // Puts the cells of `row` into `spans`, sorted by column.
  auto add_row = [&](std::uint32_t row) {
    const std::size_t row_start = spans.size();
    const bool written_row = next_pending != pending_.end() && next_pending->first == row;
    if (!written_row) {
      for (; next_piece < pieces_.size() && pieces_[next_piece].row == row; ++next_piece) {
        const Piece& p = pieces_[next_piece];
        spans.push_back({p.first, p.last, false, p.begin, p.end - p.begin});
      }
      return;
    }
    const std::vector<Pending>& cells = next_pending->second;
    ++next_pending;
    std::bitset<kMaxColumns> written, has_xf;
    std::array<std::uint16_t, kMaxColumns> xf{};
    for (const Pending& cell : cells) written[cell.column] = true;
    for (; next_piece < pieces_.size() && pieces_[next_piece].row == row; ++next_piece) {
      const Piece& p = pieces_[next_piece];
      int from = -1;
      bool touched = false;
      for (int c = p.first; c <= p.last; ++c) {
        if (written[c]) {
          touched = true;
          xf[c] = book_.CellXfFor(CellXf(p, c));
          has_xf[c] = true;
          if (from >= 0) part(p, from, c - 1);
          from = -1;
        } else if (from < 0) {
          from = c;
        }
      }
      if (!touched) {
        spans.push_back({p.first, p.last, false, p.begin, p.end - p.begin});
        continue;
      }
      if (from >= 0) part(p, from, p.last);
      if (p.type == rt::kLabelSst) --added_references;
    }
    const int row_xf = RowXf(static_cast<int>(row));
    for (const Pending& cell : cells) {
      const std::uint16_t format =
          has_xf[cell.column] ? xf[cell.column] : NewCellXfInRow(row_xf, cell.column);
      const std::size_t start = made.size();
      std::uint32_t rk;
      if (cell.kind == Pending::kText) {
        cell_header(rt::kLabelSst, 10, row, cell.column);
        AppendU16(made, format);
        AppendU32(made, cell.text);
        ++added_references;
      } else if (EncodeRk(cell.number, rk)) {
        cell_header(rt::kRk, 10, row, cell.column);
        AppendU16(made, format);
        AppendU32(made, rk);
      } else {
        cell_header(rt::kNumber, 14, row, cell.column);
        AppendU16(made, format);
        AppendF64(made, cell.number);
      }
      add_made(cell.column, cell.column, start);
    }
    std::sort(spans.begin() + static_cast<std::ptrdiff_t>(row_start), spans.end(),
              [](const Span& a, const Span& b) { return a.first < b.first; });
  };

  // The cell table: blocks of up to 32 rows, each its ROW records, their
  // cells and a DBCELL that finds them.
  std::string table;
  table.reserve(table_end_ - table_begin_ + 16 * pending_.size() * 8 + 1024);
  std::vector<std::size_t> dbcells;  // offsets in `table`
  std::uint32_t first_row = 0, last_row = 0;
  int first_column = kMaxColumns, last_column = -1;
  const bool any_row = !row_numbers.empty();
  if (any_row) {
    first_row = row_numbers.front();
    last_row = row_numbers.back();
  }
  std::vector<std::size_t> row_spans;  // where each row of the block starts in `spans`
  std::vector<std::size_t> first_cells;
  auto next_row_record = rows_.begin();
  for (std::size_t block = 0; block < row_numbers.size(); block += kRowsPerBlock) {
    const std::size_t block_end = std::min(block + kRowsPerBlock, row_numbers.size());
    spans.clear();
    made.clear();
    row_spans.clear();
    for (std::size_t i = block; i < block_end; ++i) {
      row_spans.push_back(spans.size());
      add_row(row_numbers[i]);
    }
    row_spans.push_back(spans.size());
    const std::size_t block_start = table.size();
    for (std::size_t i = block; i < block_end; ++i) {
      const std::uint32_t row = row_numbers[i];
      const std::size_t at_row = table.size();
      while (next_row_record != rows_.end() && next_row_record->first < row) ++next_row_record;
      if (next_row_record != rows_.end() && next_row_record->first == row) {
        table.append(stream.substr(next_row_record->second, kRowRecordSize));
      } else {
        table.append(kRowRecordSize, '\0');
        PutU16(table, at_row, rt::kRow);
        PutU16(table, at_row + 2, 16);
        PutU16(table, at_row + 4, static_cast<std::uint16_t>(row));
        PutU16(table, at_row + 10,
               default_row_height_ >= 2 && default_row_height_ <= 8192 ? default_row_height_ : 255);
        PutU16(table, at_row + 16, 0x0100);
        PutU16(table, at_row + 18, book_.CellXfFor(kDefaultCellXf));
      }
      const std::size_t from = row_spans[i - block], to = row_spans[i - block + 1];
      if (from != to) {
        PutU16(table, at_row + 6, spans[from].first);
        PutU16(table, at_row + 8, static_cast<std::uint16_t>(spans[to - 1].last + 1));
        first_column = std::min<int>(first_column, spans[from].first);
        last_column = std::max<int>(last_column, spans[to - 1].last);
      }
    }
    first_cells.clear();
    for (std::size_t i = block; i < block_end; ++i) {
      first_cells.push_back(table.size());
      for (std::size_t k = row_spans[i - block]; k < row_spans[i - block + 1]; ++k) {
        const Span& span = spans[k];
        table.append(span.made ? std::string_view(made).substr(span.begin, span.size)
                               : stream.substr(span.begin, span.size));
      }
    }
    const std::size_t dbcell = table.size();
    AppendU16(table, rt::kDbCell);
    AppendU16(table, static_cast<std::uint16_t>(4 + 2 * first_cells.size()));
    AppendU32(table, static_cast<std::uint32_t>(dbcell - block_start));
    std::size_t previous = block_start + kRowRecordSize;
    for (std::size_t first : first_cells) {
      AppendU16(table, static_cast<std::uint16_t>(first - previous));
      previous = first;
    }
    dbcells.push_back(dbcell);
  }

  // Before the table: the records up to it, with a new INDEX and DIMENSIONS.
  const std::size_t blocks = dbcells.size();
  std::string index(4 + 16 + 4 * blocks, '\0');
  PutU16(index, 0, rt::kIndex);
  PutU16(index, 2, static_cast<std::uint16_t>(16 + 4 * blocks));
  std::string head;
  std::size_t index_at;  // offset of the INDEX in `head`
  if (index_ != 0) {
    head.append(stream.substr(entry_.begin, index_ - entry_.begin));
    index_at = head.size();
    head += index;
    const std::size_t after = index_ + 4 + U16(stream, index_ + 2);
    head.append(stream.substr(after, table_begin_ - after));
  } else {
    head.append(stream.substr(entry_.begin, index_insert_ - entry_.begin));
    index_at = head.size();
    head += index;
    head.append(stream.substr(index_insert_, table_begin_ - index_insert_));
  }
  if (blocks * 4 + 16 > kMaxRecordData) {
    throw Error(kErrEngine, "The sheet " + Quoted(ToUtf8(entry_.name)) +
                                " would need more row blocks than one INDEX record holds.");
  }
  // Where a record of the old substream before the table now stands.
  const std::size_t old_index_size = index_ != 0 ? 4 + U16(stream, index_ + 2) : 0;
  auto moved = [&](std::size_t old) {
    std::size_t in_head = old - entry_.begin;
    if (index_ != 0 ? old > index_ : old >= index_insert_) {
      in_head = in_head - old_index_size + index.size();
    }
    return in_head;
  };
  std::size_t dimensions_at;
  if (dimensions_ != 0) {
    dimensions_at = moved(dimensions_);
  } else {
    // Right before the table, where the record belongs; it starts out empty
    // and takes the table's rows and columns below.
    dimensions_at = head.size();
    AppendU16(head, rt::kDimensions);
    AppendU16(head, static_cast<std::uint16_t>(kDimensionsData));
    head.append(kDimensionsData, '\0');
  }
  std::uint32_t rw_mic = U32(head, dimensions_at + 4), rw_mac = U32(head, dimensions_at + 8);
  std::uint16_t col_mic = U16(head, dimensions_at + 12), col_mac = U16(head, dimensions_at + 14);
  if (last_column >= 0) {
    if (rw_mac <= rw_mic) {
      rw_mic = first_row;
      rw_mac = last_row + 1;
      col_mic = static_cast<std::uint16_t>(first_column);
      col_mac = static_cast<std::uint16_t>(last_column + 1);
    } else {
      rw_mic = std::min(rw_mic, first_row);
      rw_mac = std::max(rw_mac, last_row + 1);
      col_mic = std::min<std::uint16_t>(col_mic, static_cast<std::uint16_t>(first_column));
      col_mac = std::max<std::uint16_t>(col_mac, static_cast<std::uint16_t>(last_column + 1));
    }
  }
  PutU32(head, dimensions_at + 4, rw_mic);
  PutU32(head, dimensions_at + 8, rw_mac);
  PutU16(head, dimensions_at + 12, col_mic);
  PutU16(head, dimensions_at + 14, col_mac);

  const std::size_t table_at = at + head.size();
  PutU32(head, index_at + 8, any_row ? first_row : 0);
  PutU32(head, index_at + 12, any_row ? last_row + 1 : 0);
  PutU32(head, index_at + 16,
         defcolwidth_ != 0 ? static_cast<std::uint32_t>(at + moved(defcolwidth_)) : 0);
  for (std::size_t i = 0; i < blocks; ++i) {
    PutU32(head, index_at + 20 + 4 * i, static_cast<std::uint32_t>(table_at + dbcells[i]));
  }

  std::string out = std::move(head);
  out += table;
  out.append(stream.substr(table_end_, entry_.end - table_end_));
  return out;
}

// ---- The workbook stream ----------------------------------------------------

WorkbookStream::WorkbookStream(std::string stream, const std::string& file)
    : stream_(std::move(stream)), file_(file), strings_(std::make_unique<StringTable>()) {
  ParseGlobals();
  for (SheetEntry& sheet : sheets_) ParseSheet(sheet);
  // Every worksheet's cell table is read now, so that one the engine would
  // not rewrite is declined at the open, before any copy is made.
  cells_.resize(sheets_.size());
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].worksheet) cells_[i] = std::make_unique<SheetCells>(*this, sheets_[i]);
  }
}

WorkbookStream::~WorkbookStream() = default;

void WorkbookStream::Damaged(const std::string& what) const {
  throw Error(kErrNotWorkbook, "The workbook " + Quoted(file_) +
                                   " is damaged and cannot be read (" + what +
                                   "). Open it in a spreadsheet program, save it again, and "
                                   "pick the saved file.");
}

bool WorkbookStream::DualStream() const { return dsf_ != 0 && U16(stream_, dsf_ + 4) != 0; }

void WorkbookStream::ParseGlobals() {
  std::string_view stream = stream_;
  RecordReader reader(stream, 0);
  Record record;
  if (!reader.Next(record) || record.type != rt::kBof || record.data.size() < 4) {
    if (stream.size() >= 2 && IsBof(U16(stream, 0))) {
      throw XlsDeclined(XlsDeclined::OlderFormat(Quoted(file_)));
    }
    Damaged("its workbook stream does not begin a workbook");
  }
  if (U16(record.data, 0) != kBiff8Version || U16(record.data, 2) != kSubstreamGlobals) {
    throw XlsDeclined(XlsDeclined::OlderFormat(Quoted(file_)));
  }
  std::vector<ContinuedReader::Segment> sst;
  std::uint16_t previous = 0;
  while (true) {
    if (!reader.Next(record)) Damaged("the workbook's global records end early");
    std::string_view d = record.data;
    if (record.type == rt::kContinue && previous == rt::kSst) {
      sst.push_back({record.offset, d});
      strings_->chain_end = record.end();
      continue;
    }
    previous = record.type;
    if (record.type == rt::kBoundSheet) {
      recalc_insert_ = 0;
    } else if (recalc_insert_ == 0 && ComesAfterRecalcId(record.type)) {
      recalc_insert_ = record.offset;
    }
    switch (record.type) {
      case rt::kFilePass: {
        const std::uint16_t kind = d.size() >= 2 ? U16(d, 0) : 1;
        const std::uint16_t sub = d.size() >= 4 ? U16(d, 2) : 1;
        const char* how = kind == 0 ? "XOR obfuscation" : sub == 1 ? "RC4" : "RC4 CryptoAPI";
        throw Error(kErrEncrypted,
                    "The workbook " + Quoted(file_) + " is protected by a password (" + how +
                        " encryption) and cannot be opened, even if Excel opens it without "
                        "asking. Save a copy without the password in a spreadsheet program and "
                        "pick that copy.");
      }
      case rt::kBoundSheet: {
        if (d.size() < 8) Damaged("a sheet entry is too short");
        SheetEntry sheet;
        sheet.boundsheet = record.offset;
        sheet.begin = U32(d, 0);
        sheet.worksheet = static_cast<unsigned char>(d[5]) == 0;
        const std::size_t count = static_cast<unsigned char>(d[6]);
        const bool high = (static_cast<unsigned char>(d[7]) & 1) != 0;
        if (8 + count * (high ? 2 : 1) > d.size()) Damaged("a sheet name is cut short");
        for (std::size_t i = 0; i < count; ++i) {
          sheet.name += high ? static_cast<char16_t>(U16(d, 8 + 2 * i))
                             : static_cast<char16_t>(static_cast<unsigned char>(d[8 + i]));
        }
        sheets_.push_back(std::move(sheet));
        break;
      }
      case rt::kSst:
        if (strings_->present) Damaged("the workbook has two string tables");
        if (d.size() < 8) Damaged("the string table is too short");
        strings_->present = true;
        strings_->sst = record.offset;
        strings_->chain_end = record.end();
        strings_->total = U32(d, 0);
        sst.push_back({record.offset, d.substr(8)});
        break;
      case rt::kExtSst:
        strings_->extsst = record.offset;
        strings_->extsst_end = record.end();
        break;
      case rt::kXf:
        xf_locked_.push_back(d.size() >= 6 && (U16(d, 4) & 0x0001) != 0);
        xf_style_.push_back(d.size() < 6 || (U16(d, 4) & 0x0004) != 0);
        break;
      case rt::kRecalcId:
        if (d.size() >= 8) recalc_id_ = record.offset;
        break;
      case rt::kDsf:
        if (d.size() >= 2) dsf_ = record.offset;
        break;
      default: break;
    }
    if (record.type == rt::kEof) break;
  }
  globals_eof_ = record.offset;
  globals_end_ = record.end();

  if (strings_->present) {
    const std::uint32_t unique = U32(stream, strings_->sst + 8);
    ContinuedReader table(sst);
    std::u16string text;
    // Never trust the count more than the bytes: each string takes three.
    const std::size_t most = std::min<std::size_t>(unique, stream.size() / 3);
    strings_->texts.reserve(most);
    strings_->end = strings_->sst + 12;
    strings_->end_record = strings_->sst;
    for (std::size_t i = 0; i < most && !table.AtEnd(); ++i) {
      strings_->position.push_back(static_cast<std::uint32_t>(table.Position(stream)));
      strings_->record.push_back(static_cast<std::uint32_t>(table.RecordStart()));
      if (!table.RichString(text)) Damaged("the string table is cut short");
      strings_->texts.push_back(text);
      strings_->end = table.Position(stream);
      strings_->end_record = table.RecordStart();
    }
    strings_->original_count = strings_->texts.size();
  }

  // New cells take a cell format: the one they would inherit where that is
  // one, else the default cell format, else the first there is.
  if (kDefaultCellXf < xf_style_.size() && !xf_style_[kDefaultCellXf]) {
    cell_xf_fallback_ = kDefaultCellXf;
  } else {
    const auto cell = std::find(xf_style_.begin(), xf_style_.end(), false);
    if (cell == xf_style_.end()) {
      throw XlsDeclined("The workbook " + Quoted(file_) +
                        " has no cell format for the cells a run adds, which the engine for "
                        "Excel 97-2003 workbooks does not make.");
    }
    cell_xf_fallback_ = static_cast<std::uint16_t>(cell - xf_style_.begin());
  }

  for (const SheetEntry& sheet : sheets_) {
    if (strings_->present && sheet.boundsheet > strings_->sst) {
      throw XlsDeclined("The workbook " + Quoted(file_) +
                        " lists its sheets after its string table, which the engine for Excel "
                        "97-2003 workbooks does not rewrite.");
    }
  }
}

void WorkbookStream::ParseSheet(SheetEntry& sheet) {
  std::string_view stream = stream_;
  if (sheet.begin < globals_end_ || sheet.begin + 4 > stream.size() ||
      !IsBof(U16(stream, sheet.begin))) {
    throw XlsDeclined("The sheet " + Quoted(ToUtf8(sheet.name)) + " of " + Quoted(file_) +
                      " is not where the workbook says it is.");
  }
  RecordReader reader(stream, sheet.begin);
  Record record;
  reader.Next(record);
  if (record.data.size() >= 4 && U16(record.data, 2) != kSubstreamWorksheet)
    sheet.worksheet = false;
  int depth = 1;
  while (depth > 0) {
    if (!reader.Next(record)) Damaged("the sheet " + Quoted(ToUtf8(sheet.name)) + " ends early");
    if (IsBof(record.type)) ++depth;
    if (record.type == rt::kEof) --depth;
    if (depth > 16) Damaged("charts nest too deep");
  }
  sheet.end = record.end();
  for (const SheetEntry& other : sheets_) {
    if (&other != &sheet && other.end != 0 && other.begin < sheet.end && sheet.begin < other.end) {
      Damaged("two sheets share their records");
    }
  }
}

int WorkbookStream::FindWorksheet(std::u16string_view name) const {
  return MatchSheetName(
      sheets_.size(),
      [&](std::size_t i) -> std::optional<std::u16string_view> {
        if (!sheets_[i].worksheet) return std::nullopt;
        return sheets_[i].name;
      },
      name);
}

SheetCells& WorkbookStream::Cells(int sheet) {
  // Every worksheet's cells were read at the open; other sheets have none.
  const std::unique_ptr<SheetCells>& cells = cells_.at(static_cast<std::size_t>(sheet));
  if (!cells)
    throw Error(kErrNoSuchSheet,
                "The sheet " + Quoted(ToUtf8(sheets_[sheet].name)) + " holds no cells.");
  return *cells;
}

namespace {
void CheckCell(int row, int column) {
  if (row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns) {
    throw Error(kErrBadAddress, "The cell in row " + std::to_string(row + 1) + ", column " +
                                    std::to_string(column + 1) +
                                    " lies outside the 65,536 rows and 256 columns (A to IV) "
                                    "of an Excel 97-2003 sheet.");
  }
}
}  // namespace

CellValue WorkbookStream::Read(int sheet, int row, int column) {
  if (row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns) return std::monostate{};
  return Cells(sheet).Read(row, column);
}

void WorkbookStream::Write(int sheet, int row, int column, const WriteValue& value) {
  CheckCell(row, column);
  Cells(sheet).Write(row, column, value);
}

bool WorkbookStream::Written() const {
  return std::any_of(cells_.begin(), cells_.end(),
                     [](const auto& cells) { return cells && cells->Written(); });
}

std::uint16_t WorkbookStream::CellXfFor(std::uint16_t xf) const {
  return xf < xf_style_.size() && !xf_style_[xf] ? xf : cell_xf_fallback_;
}

void WorkbookStream::DeclineFormulasIn(int sheet, int first_column, int last_column) const {
  if (sheet >= 0 && static_cast<std::size_t>(sheet) < cells_.size() && cells_[sheet]) {
    cells_[sheet]->DeclineFormulasIn(first_column, last_column);
  }
}

// The strings added since the open, as the edit that puts them into the
// string table: they go on right after the last string read, in its record
// while it has room, then in CONTINUE records. Whatever stood in the old
// chain after that string (an empty or stray CONTINUE record) goes: no
// reader that counts the strings reads it, and one that reads on would take
// it for the first new string. `position` and `record` get each new
// string's place and that of its record's header, from the edit's start.
namespace {
Edit AppendedStrings(std::string_view stream, const StringTable& strings, std::size_t globals_eof,
                     std::vector<std::size_t>& position, std::vector<std::size_t>& record) {
  Edit edit{Edit::kStrings, 0, 0, {}};
  std::string current;
  std::uint16_t current_type;
  if (strings.present) {
    edit.begin = strings.end_record;
    edit.end = strings.chain_end;
    current_type = U16(stream, strings.end_record);
    current.assign(stream.substr(strings.end_record + 4, strings.end - strings.end_record - 4));
  } else {
    edit.begin = edit.end = globals_eof;
    current_type = rt::kSst;
    current.assign(8, '\0');  // the counts, set once the stream is whole
  }
  std::string& grown = edit.bytes;
  auto flush = [&] {
    AppendRecord(grown, current_type, current);
    current.clear();
    current_type = rt::kContinue;
  };
  for (std::size_t i = strings.original_count; i < strings.texts.size(); ++i) {
    const std::u16string& text = strings.texts[i];
    const bool wide = IsWide(text);
    const std::size_t width = wide ? 2 : 1;
    // A string's header never parts from its first character.
    if (current.size() + 3 + width > kMaxRecordData) flush();
    position.push_back(grown.size() + 4 + current.size());
    record.push_back(grown.size());
    AppendU16(current, static_cast<std::uint16_t>(text.size()));
    current.push_back(wide ? 1 : 0);
    for (std::size_t done = 0; done < text.size();) {
      const std::size_t room = (kMaxRecordData - current.size()) / width;
      if (room == 0) {
        flush();
        current.push_back(wide ? 1 : 0);
        continue;
      }
      const std::size_t take = std::min(room, text.size() - done);
      for (std::size_t k = 0; k < take; ++k) {
        if (wide) {
          AppendU16(current, text[done + k]);
        } else {
          current.push_back(static_cast<char>(text[done + k]));
        }
      }
      done += take;
    }
  }
  if (!current.empty() || current_type == rt::kSst) flush();
  return edit;
}
}  // namespace

std::string WorkbookStream::Serialize() const {
  std::string_view stream = stream_;
  const StringTable& strings = *strings_;
  const bool written = Written();
  const bool added_strings = strings.texts.size() > strings.original_count;

  // The sheets in the order they stand in the stream, rebuilt or as they are.
  std::vector<std::size_t> order(sheets_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return sheets_[a].begin < sheets_[b].begin; });

  // The globals' edits: a recalculation mark where there is none, the new
  // strings, and an EXTSST for the strings where they have moved. Nothing
  // here changes this object, so a save that failed can be made again.
  std::vector<Edit> edits;
  if (written && recalc_id_ == 0) {
    Edit recalc{Edit::kRecalcId, recalc_insert_, recalc_insert_, {}};
    std::string data;
    AppendU16(data, kRecalcIdType);
    AppendU16(data, 0);
    AppendU32(data, 0);  // no engine: whoever opens the file recalculates it all
    AppendRecord(recalc.bytes, kRecalcIdType, data);
    edits.push_back(std::move(recalc));
  }
  std::vector<std::size_t> new_position, new_record;
  if (added_strings) edits.push_back(AppendedStrings(stream, strings, globals_eof_, new_position, new_record));
  const bool strings_moved = strings.present && !edits.empty() &&
                             std::any_of(edits.begin(), edits.end(), [&](const Edit& edit) {
                               return edit.end <= strings.sst;
                             });
  const std::size_t count = strings.texts.size();
  const std::size_t per_bucket = std::max<std::size_t>(8, (count + 127) / 128);
  if (added_strings || (strings_moved && strings.extsst != 0)) {
    Edit extsst{Edit::kExtSst, strings.extsst, strings.extsst_end, {}};
    if (strings.extsst == 0) {
      extsst.begin = extsst.end = strings.present ? strings.chain_end : globals_eof_;
    }
    // Its bytes are filled in once the strings' places are known.
    AppendRecord(extsst.bytes, rt::kExtSst,
                 std::string(2 + 8 * ((count + per_bucket - 1) / per_bucket), '\0'));
    edits.push_back(std::move(extsst));
  }
  std::string out = Apply(stream.substr(0, globals_end_), edits);

  // Where each string now stands, and its record's header.
  const Edit* added = Find(edits, Edit::kStrings);
  auto position = [&](std::size_t i) {
    return i < strings.original_count ? Moved(edits, strings.position[i])
                                      : added->placed + new_position[i - strings.original_count];
  };
  auto record = [&](std::size_t i) {
    return i < strings.original_count ? Moved(edits, strings.record[i])
                                      : added->placed + new_record[i - strings.original_count];
  };
  if (const Edit* extsst = Find(edits, Edit::kExtSst)) {
    // The place of every n-th string, so that a reader can seek.
    std::size_t at = extsst->placed + 4;
    PutU16(out, at, static_cast<std::uint16_t>(per_bucket));
    at += 2;
    for (std::size_t i = 0; i < count; i += per_bucket, at += 8) {
      PutU32(out, at, static_cast<std::uint32_t>(position(i)));
      PutU16(out, at + 4, static_cast<std::uint16_t>(position(i) - record(i)));
      PutU16(out, at + 6, 0);
    }
  }
  if (recalc_id_ != 0 && written) PutU32(out, Moved(edits, recalc_id_) + 8, 0);
  if (DualStream()) PutU16(out, Moved(edits, dsf_) + 4, 0);

  // The sheets, each at its new place; a written worksheet is rebuilt.
  long long references = 0;
  std::size_t previous_end = globals_end_;
  std::vector<std::size_t> new_begin(sheets_.size());
  for (std::size_t i : order) {
    const SheetEntry& sheet = sheets_[i];
    out.append(stream.substr(previous_end, sheet.begin - previous_end));
    new_begin[i] = out.size();
    const long long shift =
        static_cast<long long>(out.size()) - static_cast<long long>(sheet.begin);
    if (cells_[i] && cells_[i]->Written()) {
      long long added_references = 0;
      out += cells_[i]->Serialize(out.size(), added_references);
      references += added_references;
    } else {
      const std::size_t start = out.size();
      out.append(stream.substr(sheet.begin, sheet.end - sheet.begin));
      if (shift != 0 && sheet.worksheet) ShiftIndex(out, start, sheet, shift);
    }
    previous_end = sheet.end;
  }
  out.append(stream.substr(previous_end));

  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    PutU32(out, Moved(edits, sheets_[i].boundsheet) + 4, static_cast<std::uint32_t>(new_begin[i]));
  }
  if (strings.present || added) {
    const std::size_t sst = strings.present ? Moved(edits, strings.sst) : added->placed;
    const long long total = std::max<long long>(static_cast<long long>(strings.total) + references,
                                                static_cast<long long>(0));
    PutU32(out, sst + 4, static_cast<std::uint32_t>(std::min<long long>(total, 0xFFFFFFFF)));
    PutU32(out, sst + 8, static_cast<std::uint32_t>(count));
  }
  return out;
}

// An INDEX holds stream positions: of DEFCOLWIDTH and of each DBCELL. The
// sheet at `start` of `out`, a copy of `sheet`, has moved by `shift`.
void WorkbookStream::ShiftIndex(std::string& out, std::size_t start, const SheetEntry& sheet,
                                long long shift) const {
  RecordReader reader(stream_, sheet.begin);
  Record record;
  int depth = 0;
  while (reader.offset() < sheet.end && reader.Next(record)) {
    if (IsBof(record.type)) ++depth;
    if (record.type == rt::kEof && --depth == 0) break;
    if (depth != 1 || record.type != rt::kIndex) continue;
    const std::size_t at = start + (record.offset - sheet.begin) + 4;
    for (std::size_t field = 12; field + 4 <= record.data.size(); field += 4) {
      if (field == 12 || field >= 16) {
        const std::uint32_t old = U32(out, at + field);
        if (old != 0) PutU32(out, at + field, static_cast<std::uint32_t>(old + shift));
      }
    }
  }
}

}  // namespace solvane::sheet::xls
