// A BIFF8 workbook stream, read and patched in memory.
//
// Parsing reads the globals (sheet list, string table, cell formats, the
// records that say the file is encrypted or how it recalculates) and walks
// every sheet's substream, nested charts included. Reads come from the
// original records. Writes are kept per cell until Serialize, which gives
// the stream anew: each written worksheet's cell table rebuilt (with its
// INDEX, DBCELL, DIMENSIONS and ROW records), new strings appended to the
// string table (and its EXTSST rebuilt), the recalculation mark set, and the
// sheet and INDEX positions of everything that moved corrected. Every other
// record keeps its bytes.
#ifndef SOLVANE_SHEET_XLS_WORKBOOK_STREAM_H_
#define SOLVANE_SHEET_XLS_WORKBOOK_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/sheet.h"

namespace solvane::sheet::xls {

struct SheetEntry {
  std::u16string name;
  std::size_t boundsheet = 0;  // offset of its BOUNDSHEET record
  std::size_t begin = 0;       // offset of its BOF record
  std::size_t end = 0;         // one past its EOF record
  bool worksheet = false;      // a worksheet, not a chart, macro or module sheet
};

class SheetCells;
struct StringTable;

class WorkbookStream {
 public:
  // Parses `stream`. `file` names the workbook in messages. Throws
  // solvane::Error: kErrEncrypted for a FILEPASS record, kErrNotWorkbook for
  // a damaged stream, XlsDeclined for what the engine does not patch.
  WorkbookStream(std::string stream, const std::string& file);
  ~WorkbookStream();
  WorkbookStream(const WorkbookStream&) = delete;
  WorkbookStream& operator=(const WorkbookStream&) = delete;

  const std::vector<SheetEntry>& sheets() const { return sheets_; }

  // The worksheet named `name`: the exact name, else the one that matches
  // ignoring case. -1 when there is none.
  int FindWorksheet(std::u16string_view name) const;

  // Cell access by 0-based row and column of worksheet `sheet`.
  CellValue Read(int sheet, int row, int column);
  void Write(int sheet, int row, int column, const WriteValue& value);

  bool Written() const;

  // Declines the workbook (XlsDeclined) when worksheet `sheet` holds, in
  // 0-based columns [first_column, last_column], a formula that a write
  // could not replace on its own: a shared formula's first cell, or part of
  // an array or a data table.
  void DeclineFormulasIn(int sheet, int first_column, int last_column) const;

  // The stream with every write in it. It changes nothing here, so it may
  // be called again when what it gave could not be stored.
  std::string Serialize() const;

  // Whether the globals say the file also carries an Excel 5.0/95 copy of
  // the workbook (the DSF record); Serialize clears the mark, since the copy
  // is left out of a patched file.
  bool DualStream() const;

 private:
  friend class SheetCells;

  void ParseGlobals();
  void ParseSheet(SheetEntry& sheet);
  SheetCells& Cells(int sheet);
  [[noreturn]] void Damaged(const std::string& what) const;
  // `xf` when it is a cell format of the workbook, else the one new cells
  // take in its place.
  std::uint16_t CellXfFor(std::uint16_t xf) const;
  void ShiftIndex(std::string& out, std::size_t start, const SheetEntry& sheet,
                  long long shift) const;

  std::string stream_;
  std::string file_;
  std::size_t globals_end_ = 0;
  std::vector<SheetEntry> sheets_;
  std::unique_ptr<StringTable> strings_;
  std::vector<bool> xf_locked_;  // per format: whether it locks its cells
  std::vector<bool> xf_style_;   // per format: whether it is a style, which no cell may name
  std::uint16_t cell_xf_fallback_ = 15;
  std::size_t recalc_id_ = 0;                       // offset of RECALCID, 0 when absent
  std::size_t recalc_insert_ = 0;                   // where a new RECALCID goes
  std::size_t dsf_ = 0;                             // offset of DSF, 0 when absent
  std::size_t globals_eof_ = 0;                     // offset of the globals' EOF record
  std::vector<std::unique_ptr<SheetCells>> cells_;  // per worksheet, read at the open
};

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_WORKBOOK_STREAM_H_
