// The one failure type of Solvane: a number and a description a user can act
// on. The scanner's overflow checks, the sheet engines and the run all throw it,
// so that whoever started an operation reports every failure the same way.
#ifndef SOLVANE_INTERPRET_ERROR_H_
#define SOLVANE_INTERPRET_ERROR_H_

#include <stdexcept>
#include <string>

namespace solvane {

// Error numbers. Overflow keeps the number such tools have long used for it;
// the others name what went wrong with a workbook or the spreadsheet engine.
enum ErrorNumber : int {
  kErrOverflow = 6,
  kErrTypeMismatch = 13,
  kErrEngineStart = 1001,     // the spreadsheet engine could not be started
  kErrEngineLost = 1002,      // the engine died or stopped answering
  kErrFileNotFound = 1003,    // no such file, or no file picked
  kErrNotWorkbook = 1004,     // the file is not a workbook the engine can read
  kErrEncrypted = 1005,       // the workbook is password-protected
  kErrCannotWrite = 1006,     // the folder or file cannot be written
  kErrFileExists = 1007,      // the target name already names a file
  kErrNoSuchSheet = 1008,     // the workbook has no sheet of that name
  kErrNoSuchWorkbook = 1009,  // no open workbook has that name
  kErrBadAddress = 1010,      // a cell address that names no cell
  kErrEngine = 1011,          // any other failure the engine reports
  kErrNoEndRow = 1012,        // sheet "Codes" has no "END" row in the rows a run reads
  kErrSheetProtected = 1013,  // a write to a locked cell of a protected sheet
  kErrPartOfArray = 1014,     // a write to one cell of an array formula or a data table
};

class Error : public std::runtime_error {
 public:
  Error(ErrorNumber number, const std::string& description)
      : std::runtime_error(description), number_(number) {}

  ErrorNumber number() const { return number_; }
  std::string description() const { return what(); }

 private:
  ErrorNumber number_;
};

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_ERROR_H_
