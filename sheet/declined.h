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
      return reason +
             " LibreOffice Calc, which is installed, can take it: run with the engine "
             "choice auto or office (solvane-cli --engine auto), or " +
             remedy + ".";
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
                                   what +
                                   "). Open it in a spreadsheet program, save it again, and "
                                   "pick the saved file.");
}

// The error of a write to a locked cell of a protected sheet
// (kErrSheetProtected): `sheet` and `file` quoted, `address` as "B12".
inline Error SheetProtected(const std::string& quoted_sheet, const std::string& quoted_file,
                            const std::string& address) {
  return Error(kErrSheetProtected,
               "The sheet " + quoted_sheet + " of " + quoted_file +
                   " is protected, so its cell " + address +
                   " cannot be written. Unprotect the sheet in your spreadsheet program "
                   "(Review > Unprotect Sheet; in LibreOffice Calc, Tools > Protect Sheet), "
                   "save the workbook and run the analysis again.");
}

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_DECLINED_H_
