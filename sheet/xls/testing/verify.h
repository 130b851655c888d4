// Independent checks of a workbook the xls engine wrote, for tests: a BIFF8
// lint and comparisons with the original through readers we did not write
// (olefile, xlrd, ssconvert, LibreOffice). Each returns the tool's report, ""
// when clean.
//
// The scripts live in SOLVANE_XLS_TESTING_DIR and run under the system Python
// (SOLVANE_PYTHON3, by default /usr/bin/python3, where Debian installs
// python3-xlrd and python3-olefile). Paths go to the child as separate
// arguments after "--", never through a shell, so no file or sheet name can
// turn into an option or a command.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sheet/testing/test_files.h"

#ifndef SOLVANE_XLS_TESTING_DIR
#error "SOLVANE_XLS_TESTING_DIR must name the folder of xls_lint.py and xls_compare.py"
#endif
#ifndef SOLVANE_PYTHON3
#define SOLVANE_PYTHON3 "/usr/bin/python3"
#endif

namespace solvane::xls_testing {

// Runs SOLVANE_PYTHON3 with `args` and returns what it printed on stdout and
// stderr together. A tool that fails without saying why still yields a line.
inline std::string RunChecker(const std::vector<std::string>& args) {
  testing_files::Ran ran = testing_files::RunProgram(SOLVANE_PYTHON3, args);
  if (ran.ok && !ran.output.empty()) ran.output.insert(0, "(exit status 0, but output)\n");
  return ran.output;
}

// Lints the workbook at `path`; `sheets` names the sheets whose cell table is
// checked in full (empty: every sheet with an INDEX record).
inline std::string LintXls(const std::string& path, const std::vector<std::string>& sheets) {
  std::vector<std::string> args{SOLVANE_XLS_TESTING_DIR "/xls_lint.py"};
  for (const auto& s : sheets) args.push_back("--sheet=" + s);
  args.push_back("--");
  args.push_back(path);
  return RunChecker(args);
}

// Compares `copy` with `original`: only `written_sheet` may differ, and there
// only in the cells listed in the JSON file `cells_json` ("" when none; see
// CellsJson). `dropped` names streams the copy may leave out (such as "Book").
inline std::string CompareXls(const std::string& original, const std::string& copy,
                              const std::string& written_sheet, const std::string& cells_json,
                              const std::vector<std::string>& dropped = {}) {
  std::vector<std::string> args{SOLVANE_XLS_TESTING_DIR "/xls_compare.py",
                                "--written=" + written_sheet};
  if (!cells_json.empty()) args.push_back("--cells=" + cells_json);
  for (const auto& d : dropped) args.push_back("--dropped=" + d);
  args.insert(args.end(), {"--", original, copy});
  return RunChecker(args);
}

// Compares the formulas of `copy` with those of `original` as LibreOffice
// and ssconvert read them (xls_formulas.py): the same in every cell but the
// cells `written` ("Codes!B1"), which must hold none. `any`: the original
// may hold no formula at all (both files must still convert).
inline std::string CompareFormulas(const std::string& original, const std::string& copy,
                                   const std::vector<std::string>& written, bool any = false) {
  std::vector<std::string> args{SOLVANE_XLS_TESTING_DIR "/xls_formulas.py"};
  for (const auto& cell : written) args.push_back("--written=" + cell);
  if (any) args.push_back("--any");
  args.insert(args.end(), {"--", original, copy});
  return RunChecker(args);
}

// One written cell for CellsJson: a text, or a number when `is_text` is false.
struct WrittenCell {
  std::string address;  // "B12"
  bool is_text = true;
  std::string text;  // UTF-8
  double number = 0;
};

// The text of the JSON file CompareXls reads: "B12" -> {"t": "text"|"number", "v": ...}.
inline std::string CellsJson(const std::vector<WrittenCell>& cells) {
  auto quoted = [](const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  std::string json = "{";
  for (const auto& cell : cells) {
    if (json.size() > 1) json += ",\n";
    json += quoted(cell.address) + ": {\"t\": ";
    if (cell.is_text) {
      json += "\"text\", \"v\": " + quoted(cell.text) + "}";
    } else {
      char number[32];
      // "-0" would read as the integer 0, without its sign.
      std::snprintf(number, sizeof number,
                    cell.number == 0 && std::signbit(cell.number) ? "-0.0" : "%.17g", cell.number);
      json += std::string("\"number\", \"v\": ") + number + "}";
    }
  }
  return json + "}\n";
}

}  // namespace solvane::xls_testing
