// What the xls engine declines (sheet/declined.h): a workbook it can read
// but would not patch soundly, by default with the advice to save it again
// as Excel 97-2003.
#ifndef SOLVANE_SHEET_XLS_DECLINED_H_
#define SOLVANE_SHEET_XLS_DECLINED_H_

#include <string>

#include "sheet/declined.h"

namespace solvane::sheet {

class XlsDeclined : public Declined {
 public:
  explicit XlsDeclined(const std::string& reason, const std::string& remedy = kResave)
      : Declined(reason, remedy) {}

  static inline const std::string kResave = std::string(remedy::kResave) + ", as Excel 97-2003";

  // The reasons given for more than one kind of file.
  static std::string OlderFormat(const std::string& quoted_name) {
    return "The workbook " + quoted_name +
           " is in an Excel format older than Excel 97, which the engine for Excel 97-2003 "
           "workbooks does not write.";
  }
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_XLS_DECLINED_H_
