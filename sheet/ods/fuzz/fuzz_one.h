// One round of the ods engine's fuzz target on arbitrary bytes: open them
// with OdsWorkbooks as a document file (a package when they begin with
// "PK", else a flat document), read a corner and a few far cells of every
// table (up to a bound), save a copy with nothing written, write cells of
// every kind over the cells that are there, past them, inside repeated runs
// and at the last cell a sheet has, save that with SaveAs, write some again
// and Save, and open the result with a fresh engine.
//
// What must hold: every written cell reads back exactly (a number bit for
// bit, a lone surrogate as U+FFFD, the empty text as an empty cell); every
// other cell read before reads as it did; a save with nothing written gives
// the file's own bytes; the input file is never written; and a package's
// every entry but content.xml keeps its bytes, its place and its record.
//
// A solvane::Error while the engine first takes the bytes is a refusal, which
// hostile input may get, when its number says what is wrong: kErrNotWorkbook
// or kErrEncrypted at the open, kErrNotWorkbook (declined) or
// kErrSheetProtected for a write, a Declined at the save. Anything else,
// and any Error once the engine has saved a document, is a FuzzFault; a
// crash, a hang or a sanitizer report is a fault as well. Gives how many
// written cells were read back in the end: none for bytes the engine
// refused.
#ifndef SOLVANE_SHEET_ODS_FUZZ_FUZZ_ONE_H_
#define SOLVANE_SHEET_ODS_FUZZ_FUZZ_ONE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "sheet/testing/fuzz_support.h"

namespace solvane::sheet::ods {

// `keep`, when not empty, is where the round's last copy is written, for a
// reader we did not write to check (sheet/testing/read_back.py); an input
// the engine refuses leaves none there.
std::size_t FuzzOne(std::string_view bytes, const std::string& keep = {});

}  // namespace solvane::sheet::ods

#endif  // SOLVANE_SHEET_ODS_FUZZ_FUZZ_ONE_H_
