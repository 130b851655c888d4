// The xls engine: Excel 97-2003 (BIFF8) workbooks, read and patched in our
// own process. No office process, no profile, no pipe.
//
// SaveAs copies the opened file byte for byte (created exclusively, with the
// opened file's permission bits). Writes are buffered per cell; the later
// write to a cell wins. Save rewrites only the cell table of each written
// sheet, with the string table and the offsets that this moves, and the
// workbook's recalculation mark; every other stream of the compound file,
// and every other sheet, stays byte for byte as it was. The new file goes
// to a temporary name in the same folder and is renamed over the old one, so
// a failed save leaves the file as it was.
//
// SaveAs copies the very file Open read, through the descriptor Open kept,
// whatever the path names by then.
//
// Open declines, with XlsDeclined, what it cannot patch soundly: workbooks of
// Excel 95 and older, a worksheet whose cell table holds a record it does
// not know, and a shared, array or table formula among the cells the open
// is told will be written (a Write to such a cell outside them is declined
// too). An encrypted workbook is kErrEncrypted, a file that is no readable
// workbook, or one over 256 MB, kErrNotWorkbook; none makes a copy.
#ifndef SOLVANE_SHEET_XLS_XLS_ENGINE_H_
#define SOLVANE_SHEET_XLS_XLS_ENGINE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sheet/cleanup.h"
#include "sheet/files.h"
#include "sheet/sheet.h"
#include "sheet/xls/declined.h"

namespace solvane::sheet {

class XlsWorkbooks : public Workbooks {
 public:
  XlsWorkbooks();
  ~XlsWorkbooks() override;
  XlsWorkbooks(const XlsWorkbooks&) = delete;
  XlsWorkbooks& operator=(const XlsWorkbooks&) = delete;

  void Open(const std::string& path, Access access) override;
  void Open(const std::string& path, Access access, const WriteScope& writes) override;

  // Open, reading the file already open at `opened` (taken over, closed
  // by the engine) instead of opening `path` again.
  void OpenFrom(const std::string& path, int opened, Access access, const WriteScope& writes);
  Workbook& Get(const std::string& name) override;
  void Close() override;

  // Whether a workbook of that file name is open here.
  bool IsOpen(const std::string& name) const;

 private:
  class Book;
  std::vector<std::unique_ptr<Book>> open_;
  // The latest copy SaveAs made, which a signal that ends the program names
  // as left behind.
  cleanup::Registration kept_;
  // The copies SaveAs made, as made or last saved, by full path.
  std::map<std::string, files::FileId> made_;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_XLS_XLS_ENGINE_H_
