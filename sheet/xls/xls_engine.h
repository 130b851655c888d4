// The xls engine: Excel 97-2003 (BIFF8) workbooks, read and patched in our
// own process. No office process, no profile, no pipe.
//
// SaveAs copies the opened file byte for byte (sheet/patched.h). Writes are
// buffered per cell; the later write to a cell wins. Save rewrites only the
// cell table of each written sheet, with the string table and the offsets that this moves, and the
// workbook's recalculation mark; every other stream of the compound file,
// and every other sheet, stays byte for byte as it was.
//
// Open declines, with XlsDeclined, what it cannot patch soundly: workbooks of
// Excel 95 and older, a worksheet whose cell table holds a record it does
// not know, and a shared, array or table formula among the cells the open
// is told will be written (a Write to such a cell outside them is declined
// too). An encrypted workbook is kErrEncrypted, a file that is no readable
// workbook, or one over 256 MB, kErrNotWorkbook; none makes a copy.
#ifndef SOLVANE_SHEET_XLS_XLS_ENGINE_H_
#define SOLVANE_SHEET_XLS_XLS_ENGINE_H_

#include <memory>
#include <string>

#include "sheet/engine.h"
#include "sheet/patched.h"
#include "sheet/xls/declined.h"

namespace solvane::sheet {

// The engine's row of the table (sheet/engine.h): "xls". It takes every
// compound file, which is the container of Excel 97-2003 workbooks (an
// encrypted Office Open XML package, which is one too, it refuses as
// encrypted); it tells a compound file or a raw old worksheet encrypted by
// its FILEPASS record. What it declines may go to the office engine.
extern const EngineDescriptor kXlsEngine;

class XlsWorkbooks : public PatchedWorkbooks {
 protected:
  std::unique_ptr<PatchedBook> Make(const std::string& full, std::string save_refusal,
                                    OpenedFile file) override;

 private:
  class Book;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_XLS_XLS_ENGINE_H_
