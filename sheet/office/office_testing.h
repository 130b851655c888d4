// What tests see of an office engine beyond the sheet interface: the office
// process and its private profile, and everything an open workbook holds.
// Built into its own library, which only tests link.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_TESTING_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_TESTING_H_

#include <string>
#include <vector>

#include "platform/process.h"
#include "sheet/office/office_engine.h"

namespace solvane::sheet {

// What a workbook holds, for tests that compare a copy with its original:
// each sheet's cells from A1 to the end of its used area.
struct SheetContent {
  std::u16string name;
  std::vector<std::vector<CellValue>> rows;
  bool operator==(const SheetContent&) const = default;
};

struct WorkbookContent {
  std::string filter;  // the office's name of the format it was read with
  std::vector<SheetContent> sheets;
};

class OfficeTesting {
 public:
  // The office process (its group has the same id), -1 when none runs.
  static platform::ProcessId ProcessId(const OfficeWorkbooks& office);
  // Its private profile folder, empty when none.
  static std::string ProfileDir(const OfficeWorkbooks& office);
  // Everything the open workbook `name` holds, its pending writes included.
  static WorkbookContent Contents(OfficeWorkbooks& office, const std::string& name);
  // The program folder the engine takes when LibreOffice is not at `built`
  // and PATH is `path` (office_process.h).
  static std::string FindProgramDir(const std::string& built, const std::string& path);
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_TESTING_H_
