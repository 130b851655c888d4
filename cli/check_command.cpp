// solvane-cli check: reads sheet "Codes" of each workbook as a run does and
// reports every code that does not fit, with the position where it stops,
// writing nothing: the workbook is opened read-only and the scanner writes
// into a sheet that keeps nothing.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "interpret/utf.h"
#include "run/run.h"
#include "sheet/engines.h"
#include "sheet/files.h"

namespace solvane::cli {

namespace {

constexpr int kExitMisfit = 1;
constexpr int kExitUnchecked = 2;

class Nowhere : public CellWriter {
 public:
  void Write(std::string_view, const WriteValue&) override {}
};

struct FileCount {
  int code_rows = 0;
  int misfits = 0;
};

// Checks one workbook, printing a line per misfit as it is found.
FileCount CheckFile(const std::string& file, sheet::Workbooks& engine, bool tsv) {
  // Resolved as the run resolves its file: a folder that is gone, or the
  // current folder deleted under us, is an Error like any other.
  const std::string path = sheet::files::Resolve(file);
  engine.Open(path, sheet::Access::kReadOnly);
  sheet::Worksheet& CodesSheet = engine.Get(path.substr(path.rfind('/') + 1)).Sheets(kCodesSheet);

  CodeScanner scanner;
  Nowhere nowhere;
  FileCount count;
  const std::string shown = EscapeTsv(file);
  ForEachCodeRow(CodesSheet, scanner, [&](const CodeRow& row) {
    scanner.InterpretCode(nowhere, row.RowText, row.CodeText, row.CodeLength);
    ++count.code_rows;
    if (!scanner.CheckCodeWritten()) return;
    ++count.misfits;
    const std::string code = EscapeTsv(ToUtf8(row.CodeText));
    if (tsv) {
      std::printf("%s\t%d\t%d\t%s\n", shown.c_str(), row.RowNumber, scanner.CheckCodePosition(),
                  code.c_str());
    } else {
      std::printf("%s: row %d: %s: %s\n", shown.c_str(), row.RowNumber, code.c_str(),
                  DescribeMisfit(row.CodeText, scanner.CheckCodePosition()).c_str());
    }
  });
  engine.Close();
  return count;
}

}  // namespace

int Check(const ParsedArgs& args) {
  const sheet::EngineChoice choice = EngineOption(args);
  const bool tsv = args.Has("--tsv");

  const std::unique_ptr<sheet::Workbooks> engine = sheet::MakeWorkbooks(choice);
  bool misfit = false;
  bool unchecked = false;
  for (const std::string& file : args.operands) {
    try {
      const FileCount count = CheckFile(file, *engine, tsv);
      misfit = misfit || count.misfits > 0;
      if (!tsv) {
        std::printf("%s: %d code row%s read, %d %s not fit\n", EscapeTsv(file).c_str(),
                    count.code_rows, count.code_rows == 1 ? "" : "s", count.misfits,
                    count.misfits == 1 ? "does" : "do");
      }
    } catch (const Error& e) {
      try {
        engine->Close();
      } catch (const Error&) {
      }
      std::fflush(stdout);
      std::fprintf(stderr, "solvane-cli check: %s: error %d: %s\n", file.c_str(), e.number(),
                   e.description().c_str());
      unchecked = true;
    }
    std::fflush(stdout);
  }
  return unchecked ? kExitUnchecked : misfit ? kExitMisfit : 0;
}

}  // namespace solvane::cli
