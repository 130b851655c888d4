// The spreadsheet interface: the handful of operations the analysis needs from a
// spreadsheet engine, shaped like classic office automation (open a workbook,
// fetch it by name, save it under a new name, close them all, fetch a sheet by
// name, read and write one cell by address, save).
//
// Engines: `xls` (Excel 97-2003 workbooks), `xlsx` (Excel 2007 and later)
// and `ods` (OpenDocument spreadsheets), read and patched in our own
// process; `office` (LibreOffice Calc, headless, over UNO, for what those
// decline); and `memory` (in-process cells and an in-memory disk, for tests
// of the core and the run). Each is one row of the table sheet/engines.cpp
// walks (sheet/engine.h). The core and the run never know which one is
// behind this interface.
//
// The contract every engine keeps (sheet_test.cpp runs one table of cases
// against each):
// - Every operation either succeeds or throws solvane::Error with an
//   ErrorNumber and a description; a failure of the file system or of the
//   engine underneath is translated where it arises.
// - A workbook's name is its file name with extension, without folder,
//   matched exactly. A sheet's name matches exactly, else ignoring case
//   (full Unicode case folding), and every name that matches a sheet gives
//   the same Worksheet.
// - Opening a file that is open already does nothing: the open workbook
//   stays, with what was written into it. Opening another file with the
//   name of an open workbook is kErrEngine.
// - References returned by Workbooks::Get and Workbook::Sheets stay valid
//   until Workbooks::Close; after it, no workbook is open.
// - A cell reads back what was last written to it: a 16-bit integer or a
//   floating-point number as a number, a text as a text ("2" stays text).
#ifndef SOLVANE_SHEET_SHEET_H_
#define SOLVANE_SHEET_SHEET_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interpret/cell_writer.h"
#include "interpret/error.h"

namespace solvane::sheet {

// The error values Excel knows, by the number it gives them (CVErr): the
// code of a CellError. An engine gives any other error a number of its own.
inline constexpr int kExcelNull = 2000;   // #NULL!
inline constexpr int kExcelDiv0 = 2007;   // #DIV/0!
inline constexpr int kExcelValue = 2015;  // #VALUE!
inline constexpr int kExcelRef = 2023;    // #REF!
inline constexpr int kExcelName = 2029;   // #NAME?
inline constexpr int kExcelNum = 2036;    // #NUM!
inline constexpr int kExcelNA = 2042;     // #N/A

// An error value held by a cell (#DIV/0!, #N/A, ...): it has no text form.
struct CellError {
  int code = 0;
  bool operator==(const CellError&) const = default;
};

// What a cell read gives: empty, a number, a text or an error value.
using CellValue = std::variant<std::monostate, double, std::u16string, CellError>;

using solvane::WriteValue;

// A worksheet is the scanner's cell writer (Write) that can also be read.
class Worksheet : public CellWriter {
 public:
  // Range(address).Value, read. `address` is column letters followed by the
  // row number ("A12").
  virtual CellValue Read(std::string_view address) = 0;
};

class Workbook {
 public:
  virtual ~Workbook() = default;

  // Workbook.SaveAs: stores the workbook, all its sheets, under a new full
  // path, in the format of the file it was opened from. Never overwrites: an
  // existing file at `path` is an error (kErrFileExists).
  virtual void SaveAs(const std::string& path) = 0;

  // Workbook.Sheets then Sheets(Name).
  virtual Worksheet& Sheets(std::u16string_view name) = 0;

  // Workbook.Save: the workbook's own file then holds everything written.
  virtual void Save() = 0;

  // Workbook.FullName: the full path of the workbook's file, its folder as
  // the file system resolved it at the open (or SaveAs).
  virtual std::string FullName() const = 0;

  // What a file that SaveAs or Save writes cannot hold as the workbook's
  // file held it (an engine that writes the workbook anew may store some
  // cells otherwise), each a sentence for the status log; none from an
  // engine that keeps every cell it does not write.
  virtual std::vector<std::string> Unkept() const { return {}; }
};

// How a workbook is opened. The run opens the picked workbook read-only, so
// that nothing can write it, and its copy read-write.
enum class Access { kReadOnly, kReadWrite };

// The cells a caller will write, in the workbook or in the copy SaveAs
// makes of it, in the sheet named `sheet` (matched as Sheets matches it).
// `plan` replays those writes: given that sheet as the file holds it, it
// makes the very writes the caller will make, in their order, into `into`
// (a cell perhaps more than once). It reads only through `sheet`; a
// failure of a read or of `into` passes through it, and a fault of its own
// ends the replay there, for the caller to meet at that cell. Without a
// plan the caller may write any cell. A plan that is a plain function, not
// a closure, makes the same writes wherever it is given, so that an engine
// that checked a workbook with it need not replay it on that workbook again.
struct WriteScope {
  std::u16string_view sheet;
  std::function<void(Worksheet& sheet, CellWriter& into)> plan;
};

// The workbooks collection of one engine instance.
class Workbooks {
 public:
  virtual ~Workbooks() = default;

  // Workbooks.Open: opens the workbook file at the full path `path`. A
  // workbook opened kReadOnly cannot Save; SaveAs still writes its copy.
  virtual void Open(const std::string& path, Access access) = 0;

  // The same, told what will be written: an engine that would decline a
  // cell that `writes` plans to write declines the workbook now, before
  // anything is made, so that another engine can take it; a cell it would
  // not write, it never declines for. A locked cell of a protected sheet
  // among them, which no engine writes, it may refuse now as well
  // (kErrSheetProtected). Engines that write any cell need not look.
  virtual void Open(const std::string& path, Access access, const WriteScope& writes) {
    (void)writes;
    Open(path, access);
  }

  // Workbooks(Name): the open workbook whose file name (with extension,
  // without folder) is `name`.
  virtual Workbook& Get(const std::string& name) = 0;

  // Workbooks.Close: closes every open workbook, without saving.
  virtual void Close() = 0;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_SHEET_H_
