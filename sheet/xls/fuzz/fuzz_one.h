// One round of the xls engine's fuzz target on arbitrary bytes: read them
// as a compound file, parse the workbook stream, read and write cells of
// every worksheet, serialize, and check what was written: it parses again
// with the writes in it and every other cell as it was, and a strict
// reader's checks (the string table as its counts and record boundaries
// say, the written cells' formats and strings) pass. Every refusal must be
// a solvane::Error; a written workbook that fails the checks throws
// FuzzFault; anything else (a crash, a hang, a sanitizer report, another
// exception) is a fault too. With `keep`, the copy the round wrote is kept
// there, for a reader we did not write (read_back.py).
#ifndef SOLVANE_SHEET_XLS_FUZZ_FUZZ_ONE_H_
#define SOLVANE_SHEET_XLS_FUZZ_FUZZ_ONE_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace solvane::sheet::xls {

class FuzzFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

void FuzzOne(std::string_view bytes, const std::string& keep = {});

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_FUZZ_FUZZ_ONE_H_
