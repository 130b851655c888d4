// Independent checks of a workbook the xlsx engine wrote, for tests: a lint
// of the package and a comparison with the original through readers we did
// not write (zipfile and ElementTree, openpyxl, ssconvert). Each returns the
// tool's report, "" when clean.
//
// The scripts live in SOLVANE_XLSX_TESTING_DIR and run under the system
// Python (SOLVANE_PYTHON3, by default /usr/bin/python3, where Debian installs
// python3-openpyxl). Paths go to the child as separate arguments after "--",
// never through a shell, so no file or sheet name can turn into an option or
// a command. The written cells are described as for the xls checks: the same
// WrittenCell and CellsJson, and the same way of running a checker.
#pragma once

#include <string>
#include <vector>

#include "sheet/xls/testing/verify.h"

#ifndef SOLVANE_XLSX_TESTING_DIR
#error "SOLVANE_XLSX_TESTING_DIR must name the folder of xlsx_lint.py and xlsx_compare.py"
#endif

namespace solvane::xlsx_testing {

using xls_testing::CellsJson;
using xls_testing::RunChecker;
using xls_testing::WrittenCell;

// Lints the package at `path`; `sheets` names the worksheets whose cells are
// checked (empty: every worksheet). The package-wide checks always run.
inline std::string LintXlsx(const std::string& path, const std::vector<std::string>& sheets) {
  std::vector<std::string> args{SOLVANE_XLSX_TESTING_DIR "/xlsx_lint.py"};
  for (const auto& s : sheets) args.push_back("--sheet=" + s);
  args.push_back("--");
  args.push_back(path);
  return RunChecker(args);
}

// Compares `copy` with `original`: only `written_sheet` may differ, and there
// only in the cells listed in the JSON file `cells_json` ("" when none; see
// CellsJson). `changed` names parts ("xl/sharedStrings.xml") the copy may
// change, add or leave out besides those the engine rewrites anyway.
inline std::string CompareXlsx(const std::string& original, const std::string& copy,
                               const std::string& written_sheet, const std::string& cells_json,
                               const std::vector<std::string>& changed = {}) {
  std::vector<std::string> args{SOLVANE_XLSX_TESTING_DIR "/xlsx_compare.py",
                                "--written=" + written_sheet};
  if (!cells_json.empty()) args.push_back("--cells=" + cells_json);
  for (const auto& part : changed) args.push_back("--changed=" + part);
  args.insert(args.end(), {"--", original, copy});
  return RunChecker(args);
}

}  // namespace solvane::xlsx_testing
