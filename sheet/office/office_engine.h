// The office engine: the sheet interface on LibreOffice Calc, run headless
// and reached over UNO.
//
// One OfficeWorkbooks owns one LibreOffice process. It starts it at the first
// Open, keeps it for every later operation, never shows it, and ends it in
// its destructor; no process, pipe or profile folder outlives the object. A
// process that dies or stops answering fails the operation that met it with
// kErrEngineLost; the workbooks it held are lost, and the next Open starts a
// new process. So that a write to a dead office's pipe cannot end the
// program, SIGPIPE is ignored from the first start on when it still has its
// default action.
//
// Workbooks open hidden, with macros never run, links never updated and every
// question the office would ask (a password, import options) answered "no",
// so a load fails instead of waiting. What loads must be a spreadsheet read by
// a spreadsheet filter (Excel, Office Open XML, OpenDocument, flat
// OpenDocument): a text or other file that the office would import anyway is
// kErrNotWorkbook. A file the user may not write opens read-only whatever
// was asked, and then refuses Save; opening a workbook that is open already
// does nothing. SaveAs keeps the opened file's format (Excel 95 and Excel 4.0
// workbooks, which the office cannot write, become Excel 97-2003) and never
// overwrites a file. The workbook then stands for the new file, as in the
// automation model this mirrors: it can Save. No lock file is made beside a
// workbook.
//
// A path that is not UTF-8 works as any other. A text that holds a lone
// surrogate cannot cross to us: a read of its cell is kErrEngine, naming
// the cell, and a SaveAs, Save or Convert to a format other than Excel
// 97-2003 (which keeps it) is kErrCannotWrite, since the office would store
// it changed.
//
// What the office's import drops or its export stores otherwise is put back
// where it can be, or said: the tabs of an OpenDocument spreadsheet's cells
// are read and copied as tabs (office_restore.h), a text result of a formula
// of an Excel 97-2003 workbook is copied as text, and a line break written
// as CR LF or a truth value of an Office Open XML workbook, which a copy
// cannot keep, is named in Workbook::Unkept.
//
// Reads are served from column blocks fetched in one call each; writes are
// buffered and reach the office, before any save and before a read that
// needs them, in as few calls as the sheet allows, with the result that one
// write per cell in order gives. A read gives an error cell's code as Excel
// numbers it (#DIV/0! is 2007, #N/A 2042, ...); codes Excel lacks keep
// LibreOffice's number.
//
// Names match, and a second Open of an open file behaves, as sheet.h states
// for every engine.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_ENGINE_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_ENGINE_H_

#include <memory>
#include <string>

#include "sheet/office/office_options.h"
#include "sheet/sheet.h"

namespace solvane::sheet {

class OfficeWorkbooks : public Workbooks {
 public:
  explicit OfficeWorkbooks(OfficeOptions options = {});
  ~OfficeWorkbooks() override;
  OfficeWorkbooks(const OfficeWorkbooks&) = delete;
  OfficeWorkbooks& operator=(const OfficeWorkbooks&) = delete;

  using Workbooks::Open;  // told what will be written: this engine writes any cell
  void Open(const std::string& path, Access access) override;
  Workbook& Get(const std::string& name) override;
  void Close() override;

  // Stores a copy of the workbook `source` as `target`, in the format that
  // the target's extension names (.xls, .xlsx, .ods, .fods), without opening
  // it as one of the workbooks. Never overwrites: an existing target is
  // kErrFileExists. For making workbooks from flat ones.
  void Convert(const std::string& source, const std::string& target);

 private:
  friend class OfficeTesting;  // office_testing.h
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_ENGINE_H_
