// A BIFF8 workbook stream, read and patched in memory: the globals
// (globals.h) and every sheet's substream, nested charts included, with a
// cell table (cell_table.h) for each worksheet.
//
// Reads come from the original records. Writes are kept per cell until
// Serialize, which gives the stream anew: each written worksheet's cell
// table rebuilt, new strings in the string table, the recalculation mark
// set, and the sheet and INDEX positions of everything that moved
// corrected. Every other record keeps its bytes.
#ifndef SOLVANE_SHEET_XLS_WORKBOOK_STREAM_H_
#define SOLVANE_SHEET_XLS_WORKBOOK_STREAM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/sheet.h"
#include "sheet/xls/globals.h"

namespace solvane::sheet::xls {

class CellTable;

class WorkbookStream {
 public:
  // Parses `stream`. `file` names the workbook in messages. Throws
  // solvane::Error: kErrEncrypted for a FILEPASS record, kErrNotWorkbook for
  // a damaged stream, XlsDeclined for what the engine does not patch.
  WorkbookStream(std::string stream, const std::string& file);
  ~WorkbookStream();
  WorkbookStream(const WorkbookStream&) = delete;
  WorkbookStream& operator=(const WorkbookStream&) = delete;

  const std::vector<SheetEntry>& sheets() const { return globals_.sheets; }

  // The worksheet named `name`: the exact name, else the one that matches
  // ignoring case. -1 when there is none.
  int FindWorksheet(std::u16string_view name) const;

  // Cell access by 0-based row and column of worksheet `sheet`.
  CellValue Read(int sheet, int row, int column);
  void Write(int sheet, int row, int column, const WriteValue& value);

  bool Written() const;

  // Declines the workbook (XlsDeclined) when the cell of worksheet `sheet`
  // at 0-based `row` and `column` holds a formula that a write could not
  // replace on its own, and refuses what a write there could never make
  // (CellTable::CheckWrite).
  void CheckWrite(int sheet, int row, int column);

  // The stream with every write in it. It changes nothing here but the
  // string table, which gets the written texts it lacks (each cell's last
  // text), so it may be called again when what it gave could not be
  // stored, and gives the same.
  std::string Serialize();

  // Whether the globals say the file also carries an Excel 5.0/95 copy of
  // the workbook (the DSF record); Serialize clears the mark, since the copy
  // is left out of a patched file.
  bool DualStream() const { return globals_.DualStream(stream_); }

 private:
  void ParseSheet(SheetEntry& sheet);
  CellTable& Cells(int sheet);
  // An INDEX holds stream positions: of DEFCOLWIDTH and of each DBCELL. The
  // sheet at `start` of `out`, a copy of `sheet`, has moved by `shift`.
  void ShiftIndex(std::string& out, std::size_t start, const SheetEntry& sheet,
                  long long shift) const;

  std::string stream_;
  std::string file_;  // quoted, for messages
  Globals globals_;
  // Reads the cell table of worksheet `sheet` into cells_.
  void MakeCells(std::size_t sheet);
  // Per worksheet, read when its sheet is used; none for another sheet.
  std::vector<std::unique_ptr<CellTable>> cells_;
};

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_WORKBOOK_STREAM_H_
