// One round of the xlsx engine's fuzz target on arbitrary bytes: open them
// as a workbook file with XlsxWorkbooks, read a corner of its first
// worksheets, write cells of every kind over the cells that are there and
// past them, save a copy, open the copy again in the same engine, write some
// of the cells again and save it, and open it once more with a fresh
// engine. What was written must read back exactly, every other cell of the
// corner must be as it was, and the saved file must be a sound zip archive
// whose every entry reads.
//
// The rule for faults: a solvane::Error while the engine first takes the
// bytes (the open, a sheet's first read, a write, the save of the copy) is
// a refusal, which hostile input may get, when its number says what is
// wrong: kErrNotWorkbook (or kErrEncrypted at the open, kErrSheetProtected
// for a write to a locked cell). Once the engine has saved a workbook,
// reading it is no longer the input's business: any Error there is a
// FuzzFault, since what the engine accepts it must write readably. A saved
// copy that breaks the checks throws FuzzFault too; anything else (a crash,
// a hang, a sanitizer report, another exception) is a fault as well. Gives
// how many written cells were read back in the end: none for bytes the
// engine refused.
#ifndef SOLVANE_SHEET_XLSX_FUZZ_FUZZ_ONE_H_
#define SOLVANE_SHEET_XLSX_FUZZ_FUZZ_ONE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "sheet/testing/fuzz_support.h"

namespace solvane::sheet::xlsx {

// `keep`, when not empty, is where the round's last copy is written, for a
// reader we did not write to check (sheet/testing/read_back.py); an input
// the engine refuses leaves none there.
std::size_t FuzzOne(std::string_view bytes, const std::string& keep = {});

}  // namespace solvane::sheet::xlsx

#endif  // SOLVANE_SHEET_XLSX_FUZZ_FUZZ_ONE_H_
