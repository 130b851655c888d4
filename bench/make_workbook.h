// Writes benchmark and example workbooks through the office engine: the rows
// are spelled out as a flat workbook, which the engine converts to the format
// the target's extension names.
#ifndef SOLVANE_BENCH_MAKE_WORKBOOK_H_
#define SOLVANE_BENCH_MAKE_WORKBOOK_H_

#include <string>

namespace solvane::bench {

// A workbook at `path` with one sheet "Codes": a header in row 1, codes of
// the fixed-seed mix in rows 2 to rows - 1, and END in row `rows`. Fails if
// `path` exists.
void MakeWorkbook(const std::string& path, int rows, unsigned seed);

// The bundled example: a header, realistic codes, a few that do not fit,
// blank rows and END, with a second sheet of notes.
void MakeExampleWorkbook(const std::string& path);

}  // namespace solvane::bench

#endif  // SOLVANE_BENCH_MAKE_WORKBOOK_H_
