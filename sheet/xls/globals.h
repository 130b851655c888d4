// The workbook globals of a BIFF8 stream, the records before the first
// sheet: the sheet list, the string table, the cell formats, and the records
// that say how the file recalculates, whether it is encrypted and whether it
// also carries an Excel 5.0/95 copy of the workbook.
//
// Parse reads them from hostile bytes: kErrEncrypted for FILEPASS,
// kErrNotWorkbook for damage, XlsDeclined for what the engine would not
// patch. Edits gives the changes a save makes to them; nothing here changes
// once parsed but the strings a write adds.
#ifndef SOLVANE_SHEET_XLS_GLOBALS_H_
#define SOLVANE_SHEET_XLS_GLOBALS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/xls/cell_formats.h"
#include "sheet/xls/stream_edit.h"
#include "sheet/xls/string_table.h"

namespace solvane::sheet::xls {

struct SheetEntry {
  std::u16string name;
  std::size_t boundsheet = 0;  // offset of its BOUNDSHEET record
  std::size_t begin = 0;       // offset of its BOF record
  std::size_t end = 0;         // one past its EOF record
  bool worksheet = false;      // a worksheet, not a chart, macro or module sheet
};

struct Globals {
  std::vector<SheetEntry> sheets;
  StringTable strings;
  CellFormats formats;
  std::size_t recalc_id = 0;      // offset of RECALCID, 0 when absent
  std::size_t recalc_insert = 0;  // where a new RECALCID goes
  std::size_t dsf = 0;            // offset of DSF, 0 when absent
  std::size_t eof = 0;            // offset of the globals' EOF record
  std::size_t end = 0;            // one past it

  // `file` names the workbook in messages.
  static Globals Parse(std::string_view stream, const std::string& file);

  // Whether the file says it also carries an Excel 5.0/95 copy of the
  // workbook (DSF); a patched file leaves that copy out.
  bool DualStream(std::string_view stream) const;

  // The globals of `stream` anew: a RECALCID naming no engine (added, or
  // the one there set so) when `written`, the DSF mark cleared, the added
  // strings in the string table and its EXTSST made for where the strings
  // now stand. `edits` gets the edits made, to find old positions with.
  // The sheet positions and the string counts are left to the caller, who
  // knows them once the sheets are in place.
  std::string Serialize(std::string_view stream, bool written, std::vector<Edit>& edits) const;
};

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_GLOBALS_H_
