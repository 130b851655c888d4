// The xlsx engine: Excel 2007 and later workbooks (.xlsx, .xlsm, .xltx,
// .xltm), read and patched in our own process. No office process.
//
// SaveAs copies the opened file byte for byte (sheet/patched.h). Writes are
// buffered per cell; the later write to a cell wins. Save writes the package
// anew (sheet/package/package.h) with only these entries changed: each
// written worksheet, rewritten as sheet/xlsx/worksheet.h says (a written
// shared formula master passes its formula to the members left); each
// table part whose header a write renamed; the workbook part, marked for a
// full recalculation on open (fullCalcOnLoad); and, where a written cell
// held a formula, the calculation chain without that cell (the chain's
// part, its relationship and its content type go when no entry is left).
// The shared strings, comments, styles and every other part keep their
// bytes.
//
// A write into a table's header names its column with the text written
// (a number as its shortest text), unique in the table as Excel makes it
// ("Height" beside "Height" becomes "Height2", an empty text "Column<n>");
// the cell holds that name. A Read of a formula cell saved without its
// result (or of a cell of an array so saved) throws NoSavedResult (a
// Declined), never reading it as empty. A Write into an array formula or a
// data table is PartOfArray (kErrPartOfArray), which no open declines for.
//
// Open declines, with Declined, what it cannot patch soundly: Strict Open
// XML and Excel Binary workbooks, and a cell the open is told will be
// written that heads a table column a formula, a defined name or a pivot
// table may name (by its name or the one the write gives it), or a column
// of a table a query or an XML map fills, or that would take a cell format
// the workbook does not define (a Write to such a cell outside them is
// declined too). A package whose parts or relationships do not add up
// (a style index that is no index among them), and one that is no sound
// zip archive, is kErrNotWorkbook, as is any zip package that holds no
// SpreadsheetML workbook (NotSpreadsheetMl tells those apart). A write to a
// locked cell of a protected sheet is kErrSheetProtected.
#ifndef SOLVANE_SHEET_XLSX_XLSX_ENGINE_H_
#define SOLVANE_SHEET_XLSX_XLSX_ENGINE_H_

#include <memory>
#include <string>

#include "sheet/engine.h"
#include "sheet/patched.h"

namespace solvane::sheet {

// The error for a zip package that holds no SpreadsheetML workbook (an
// OpenDocument file, say): another engine's to read.
class NotSpreadsheetMl : public Error {
 public:
  using Error::Error;
};

class XlsxWorkbooks : public PatchedWorkbooks {
 protected:
  std::unique_ptr<PatchedBook> Make(const std::string& full, std::string save_refusal,
                                    OpenedFile file) override;

 private:
  class Book;
};

// The engine's row of the table (sheet/engine.h): "xlsx". It takes a zip
// package holding a SpreadsheetML workbook, one it cannot read that names
// the content types every Open XML package has (which it refuses as
// damaged) and one too big to read (which it refuses as too big); its
// probe declines a Strict or binary workbook as the open does. What it
// declines may go to the office engine.
extern const EngineDescriptor kXlsxEngine;

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_XLSX_XLSX_ENGINE_H_
