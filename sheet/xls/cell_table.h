// One worksheet's table of cells in a BIFF8 workbook stream: its cell
// records as read, the writes kept per cell until the stream is serialized,
// and the substream anew with them.
//
// Parsing takes hostile bytes: a damaged table is kErrNotWorkbook, a record
// the engine would not rewrite inside the table XlsDeclined. Reads come from
// the original records, or from the last write to the cell. Serialize gives
// the sheet's substream with its cell table rebuilt: ROW records, cells in
// blocks of 32 rows each ended by a DBCELL, an INDEX that finds them and a
// DIMENSIONS that covers them; a cell not written keeps its bytes, a MULRK
// or MULBLANK is split around a written cell, the other cells of a shared
// formula whose first cell is written each get the formula for themselves
// (formula_tokens.h), and every record outside the table keeps its bytes.
#ifndef SOLVANE_SHEET_XLS_CELL_TABLE_H_
#define SOLVANE_SHEET_XLS_CELL_TABLE_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/patched.h"
#include "sheet/sheet.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/cell_formats.h"
#include "sheet/xls/globals.h"
#include "sheet/xls/string_table.h"

namespace solvane::sheet::xls {

// The rows and columns of an Excel 97-2003 sheet.
inline constexpr int kMaxRows = 65536;
inline constexpr int kMaxColumns = 256;

class CellTable {
 public:
  // The table of `sheet` in `stream`; `file` names the workbook in
  // messages. The table reads and adds strings through `strings` and takes
  // formats from `formats`, which must outlive it, as must `stream`.
  CellTable(std::string_view stream, const SheetEntry& sheet, const std::string& file,
            StringTable& strings, const CellFormats& formats);

  // By 0-based row and column, inside the sheet. A formula reads as its
  // saved result; one saved without a result that can be trusted (a text
  // result without its text, or a stand-in from a writer that does not
  // calculate) is NoSavedResult. Writing a cell of an array formula or a
  // data table is PartOfArray.
  CellValue Read(int row, int column) const;
  void Write(int row, int column, const WriteValue& value);

  bool Written() const { return !pending_.empty(); }
  // The cell records (a MULRK or MULBLANK counts once) the table holds.
  std::size_t size() const { return pieces_.size(); }

  // Declines the workbook when the cell holds a formula that cannot be
  // replaced on its own (the first cell of a shared formula whose tokens
  // the other cells cannot take for themselves, a pointer to a formula that
  // is not there), and refuses a cell of an array formula or a data table
  // (PartOfArray: no spreadsheet program writes one cell of it) and a
  // locked cell of a protected sheet (kErrSheetProtected), so that a caller
  // that will write there learns it before anything is made.
  void CheckWrite(int row, int column) const;
  // Whether the table holds nothing CheckWrite refuses (no formula, no
  // protection) and every cell of column A reads as the file holds it: then
  // a run's planned writes, which read column A and write beside it, pass
  // without being replayed.
  bool NothingRefused() const;

  // Puts the text of each written cell into the string table, each cell's
  // last text alone: called before the string table is serialized, and
  // again after any write, before Serialize.
  void InternWritten();
  // The substream anew, starting at stream offset `at`, with every write in
  // it. `added_references` gets the change in the number of string-table
  // references.
  std::string Serialize(std::size_t at, long long& added_references) const;

  // A cell record, or a run of them (MULRK, MULBLANK), with the records a
  // formula carries.
  struct Piece {
    std::uint32_t row;
    std::uint16_t first, last;
    std::uint16_t type;
    // In the stream, which is no larger than a workbook read (engine.h's
    // kMaxWorkbookBytes): 32 bits keep a large sheet's table small.
    std::uint32_t begin, end;
    // What a formula carries that other cells' formulas point at: kShared,
    // kArray, kTable; 0 for a plain formula or another cell.
    std::uint8_t carries = 0;
    bool member = false;          // a formula that names another cell's (PtgExp, PtgTbl)
    std::uint32_t points_at = 0;  // that cell
  };

 private:
  class TableWriter;
  static constexpr std::uint8_t kShared = 1, kArray = 2, kTable = 4;

  void Parse();
  // Takes a record of the sheet outside its cell table (before it when
  // `before_cells`): INDEX, DIMENSIONS, the formats of rows and columns,
  // protection.
  void TakeSheetRecord(const Record& record, bool before_cells);
  // Takes a record of the cell table; `formula` is the formula whose
  // records may follow, if any.
  void TakeCellRecord(const Record& record, Piece*& formula);
  Piece ReadPiece(const Record& record) const;
  void SortPieces();
  // The ROW records by row, one for each.
  void SortRows();
  CellValue Value(const Piece& piece, int column) const;
  CellValue FormulaText(const Piece& piece) const;
  [[noreturn]] void ThrowNoSavedResult(const Piece& piece) const;
  std::uint16_t CellXf(const Piece& piece, int column) const;
  // The format a new cell takes: its row's, else its column's, else the
  // default, as a cell may name it. RowXf is the row's, -1 when the row
  // names none.
  std::uint16_t NewCellXf(int row, int column) const;
  int RowXf(int row) const;
  // The ROW record of `row`, or where it would stand.
  std::vector<std::pair<std::uint32_t, std::size_t>>::const_iterator RowRecord(
      std::uint32_t row) const;
  // CheckWrite, without the memory of what passed.
  void CheckFileCell(int row, int column) const;
  std::uint16_t NewCellXfInRow(int row_xf, int column) const;
  bool Locked(int row, int column, const Piece* piece) const;
  // Declines for the formula of `piece`: `what` ends the sentence that
  // names its cell.
  [[noreturn]] void DeclineFormula(const Piece& piece, const std::string& what) const;
  // The first cell of the array formula or data table the piece is part of,
  // or nullptr: such a range is replaced whole or not at all. A shared
  // formula's cells may go one by one.
  const Piece* ArrayAnchor(const Piece& piece) const;
  // The range a piece carrying ARRAY or TABLE names ("C1:C2").
  std::string ArrayRange(const Piece& anchor) const;
  // The data of the record of `type` among those the formula piece carries,
  // or nullptr.
  const char* CarriedRecord(const Piece& piece, std::uint16_t type, std::size_t& size) const;
  // The formula part of the SHRFMLA a shared formula's first cell carries
  // (size, tokens, extra data), empty when it has none.
  std::string_view SharedFormula(const Piece& master) const;
  // The other cells of the shared formula whose first cell is `master`, as
  // indexes into pieces_.
  const std::vector<std::size_t>& Members(std::uint32_t master) const;
  // The records of `member`, a cell of the shared formula `shared`, with the
  // formula as its own; empty with `refusal` set when it cannot be made.
  std::string OwnFormula(const Piece& member, std::string_view shared, std::string& refusal) const;
  // Declines the write of a shared formula's first cell when one of its
  // other cells could not get the formula for itself.
  void CheckSharedMaster(const Piece& master) const;
  // The first cells of shared formulas that are written, with their
  // formulas, by key.
  std::map<std::uint32_t, std::string_view> WrittenMasters() const;
  // The piece that holds the cell, or nullptr. The pieces of the row asked
  // last are kept at hand, since a run reads and writes row after row.
  const Piece* Find(int row, int column) const;
  // Every row with a ROW record, a cell or a write, in order.
  std::vector<std::uint32_t> RowNumbers() const;
  // The records before the table, with a new INDEX (room for `blocks`
  // DBCELL positions) and a DIMENSIONS; `index_at` and `dimensions_at` get
  // where those stand in what is given.
  std::string Head(std::size_t blocks, std::size_t& index_at, std::size_t& dimensions_at) const;
  // Where a record of the old substream before the table stands in Head's
  // bytes, with an INDEX of `index_size` bytes.
  std::size_t InHead(std::size_t old, std::size_t index_size) const;

  std::string_view stream_;
  const SheetEntry& entry_;
  const std::string& file_;  // quoted
  StringTable& strings_;
  const CellFormats& formats_;
  std::size_t index_ = 0;       // INDEX record, 0 when absent
  std::size_t dimensions_ = 0;  // DIMENSIONS record, 0 when absent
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
  std::vector<std::pair<std::uint32_t, std::size_t>> rows_;  // ROW records, by row
  std::vector<Piece> pieces_;                                // sorted by row, then column
  mutable int found_row_ = -1;                               // Find's row, and its pieces
  mutable std::size_t found_begin_ = 0, found_end_ = 0;
  mutable std::map<std::uint32_t, std::vector<std::size_t>> members_;  // by first cell
  mutable bool members_known_ = false;
  // The cells of one row that passed CheckWrite.
  mutable int checked_row_ = -1;
  mutable std::bitset<kMaxColumns> checked_;
  // The writes by 1-based row and column, as every patching engine keeps
  // them; the string table's index of each written text, in the order of
  // the rows and of their cells (InternWritten).
  PendingRows pending_;
  std::vector<std::uint32_t> written_texts_;
};

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_CELL_TABLE_H_
