// A format of the tests' own, plugged into the engines through a row of a
// table as every engine is (sheet/engine.h), to show that a format is one
// folder and one row: a text file that begins "FAKEBOOK", then one cell a
// line, "SHEET<TAB>ROW<TAB>COLUMN<TAB>n|t<TAB>VALUE" (a text as UTF-8, with
// no tab or line break), a sheet named in no cell line by "SHEET" alone.
// Its engine is a patched one (sheet/patched.h): SaveAs copies the file,
// Save writes it anew with the buffered writes.
#ifndef SOLVANE_SHEET_TESTING_FAKE_FORMAT_H_
#define SOLVANE_SHEET_TESTING_FAKE_FORMAT_H_

#include <string>

#include "sheet/engine.h"

namespace solvane::sheet::fake {

// "fake": takes files that begin "FAKEBOOK\n"; an encrypted one begins
// "FAKEBOOK\tlocked\n", refused before any copy.
extern const EngineDescriptor kFakeEngine;

// A fake workbook of one sheet "Codes" whose A1 holds "Terrain Code".
std::string FakeWorkbook();

}  // namespace solvane::sheet::fake

#endif  // SOLVANE_SHEET_TESTING_FAKE_FORMAT_H_
