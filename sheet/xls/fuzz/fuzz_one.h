// One round of the xls engine's fuzz target on arbitrary bytes: read them
// as a compound file, parse the workbook stream, read and write cells of
// every worksheet, serialize, and parse the result again. Every failure must
// be a solvane::Error; anything else (a crash, a hang, a sanitizer report,
// another exception) is a fault.
#ifndef SOLVANE_SHEET_XLS_FUZZ_FUZZ_ONE_H_
#define SOLVANE_SHEET_XLS_FUZZ_FUZZ_ONE_H_

#include <string_view>

namespace solvane::sheet::xls {

void FuzzOne(std::string_view bytes);

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_FUZZ_FUZZ_ONE_H_
