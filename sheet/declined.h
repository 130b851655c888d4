// What an engine that patches workbooks in our own process refuses. It
// declines a workbook it can read but would not patch soundly (an older
// format, a formula shape at a cell a run writes, a part where it does not
// belong). Another engine may take it, so the message is made of what is
// unusual about the file and what the user can do, and the advice on
// LibreOffice is given by whoever knows whether it is installed.
#ifndef SOLVANE_SHEET_DECLINED_H_
#define SOLVANE_SHEET_DECLINED_H_

#include <string>

#include "interpret/error.h"
#include "sheet/remedies.h"

namespace solvane::sheet {

class Declined : public Error {
 public:
  // `reason` says what is unusual, as a sentence; `remedy` what the user can
  // do about it in the workbook, as the end of a sentence ("save the
  // workbook again ..."). The description is the message for a machine
  // without LibreOffice.
  Declined(const std::string& reason, const std::string& remedy)
      : Error(kErrNotWorkbook, Message(reason, remedy, false)), reason_(reason), remedy_(remedy) {}

  // The message for a machine where LibreOffice is installed but this
  // engine was chosen all the same.
  std::string WithOfficeInstalled() const { return Message(reason_, remedy_, true); }

 private:
  static std::string Message(const std::string& reason, const std::string& remedy,
                             bool office_installed) {
    if (office_installed) {
      return reason + " LibreOffice Calc, which is installed, can take it: " + remedy::kRunAuto +
             " or office (solvane-cli --engine auto), or " + remedy + ".";
    }
    if (!remedy::kOfficeEngineBuilt) {
      return reason + " " + remedy::kNoOfficeEngine + ": " + remedy + ".";
    }
    return reason +
           " Install LibreOffice Calc with Solvane's office engine (Debian package "
           "solvane-office), which can take it, or " +
           remedy + ".";
  }

  std::string reason_;
  std::string remedy_;
};

// A workbook the engine cannot read at all, nor would another engine:
// kErrNotWorkbook, saying what is wrong and how to go on. `quoted_file`
// names the workbook, quoted.
[[noreturn]] inline void ThrowDamaged(const std::string& quoted_file, const std::string& what) {
  throw Error(kErrNotWorkbook, "The workbook " + quoted_file + " is damaged and cannot be read (" +
                                   what + "). " + remedy::Sentence(remedy::kResaveAndPick));
}

// The error of a write to a locked cell of a protected sheet
// (kErrSheetProtected): `sheet` and `file` quoted, `address` as "B12".
inline Error SheetProtected(const std::string& quoted_sheet, const std::string& quoted_file,
                            const std::string& address) {
  return Error(kErrSheetProtected,
               "The sheet " + quoted_sheet + " of " + quoted_file + " is protected, so its cell " +
                   address +
                   " cannot be written. Unprotect the sheet in your spreadsheet program "
                   "(Review > Unprotect Sheet; in LibreOffice Calc, Tools > Protect Sheet), "
                   "save the workbook and run the analysis again.");
}

// The refusal of a cell holding a formula that was saved without its result
// (as some programs write them): its value is unknown until a spreadsheet
// program calculates it, so it is never read as anything. `sheet` and
// `file` quoted, `address` as "A12".
inline Declined NoSavedResult(const std::string& quoted_sheet, const std::string& quoted_file,
                              const std::string& address) {
  return Declined("Cell " + address + " of sheet " + quoted_sheet + " of " + quoted_file +
                      " holds a formula saved without its result, which Solvane does not "
                      "calculate.",
                  "open the workbook in a spreadsheet program, save it there (which stores "
                  "the formula's result) and pick the saved file");
}

// The error of a write to one cell of an array formula or a data table
// (kErrPartOfArray), which no spreadsheet program changes on its own:
// `sheet` and `file` quoted, `address` as "B12", `range` as "B12:C14".
inline Error PartOfArray(const std::string& quoted_sheet, const std::string& quoted_file,
                         const std::string& address, const std::string& range) {
  return Error(kErrPartOfArray,
               "Cell " + address + " of sheet " + quoted_sheet + " of " + quoted_file +
                   " is part of the array formula or data table in " + range +
                   ", whose cells cannot be changed one at a time. Clear the array or move it "
                   "away from the cells the analysis writes in your spreadsheet program, save "
                   "the workbook and run the analysis again.");
}

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_DECLINED_H_
