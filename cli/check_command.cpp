// solvane-cli check: reads sheet "Codes" of each workbook as a run does and
// reports every code that does not fit, with the position where it stops,
// writing nothing: the workbook is opened read-only and the scanner writes
// into a sheet that keeps nothing.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "interpret/utf.h"
#include "run/run.h"
#include "sheet/engines.h"
#include "sheet/names.h"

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
FileCount CheckFile(const std::string& file, sheet::Workbooks& engine, CheckFormat format) {
  // Opened as the run opens its file: the engine resolves the path, and a
  // folder that is gone, or the current folder deleted under us, is an
  // Error like any other. "x.xls/" names x.xls.
  const std::string path = sheet::WithoutTrailingSlashes(file);
  engine.Open(path, sheet::Access::kReadOnly, RunReads());
  sheet::Worksheet& CodesSheet = engine.Get(sheet::FileNameOf(path)).Sheets(kCodesSheet);

  CodeScanner scanner;
  Nowhere nowhere;
  FileCount count;
  const std::string shown = EscapeTsv(file);
  ForEachCodeRow(CodesSheet, scanner, [&](const CodeRow& row) {
    scanner.InterpretCode(nowhere, row.RowText, row.CodeText, row.CodeLength);
    ++count.code_rows;
    if (!scanner.CheckCodeWritten()) return;
    ++count.misfits;
    if (format == CheckFormat::kJson) {
      PrintJson({{"file", file},
                 {"row", row.RowNumber},
                 {"position", scanner.CheckCodePosition()},
                 {"code", ToUtf8(row.CodeText)}});
      return;
    }
    const std::string code = EscapeTsv(ToUtf8(row.CodeText));
    if (format == CheckFormat::kTsv) {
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
  if (args.Has("--tsv") && args.Has("--json")) {
    std::fprintf(stderr, "solvane-cli check: --tsv and --json do not go together\n");
    return kExitUsage;
  }
  const auto files = FileOperands(args, "check");
  if (!files) return kExitUsage;
  const CheckFormat format = args.Has("--json")  ? CheckFormat::kJson
                             : args.Has("--tsv") ? CheckFormat::kTsv
                                                 : CheckFormat::kText;
  const std::unique_ptr<sheet::Workbooks> engine = sheet::MakeWorkbooks(EngineOption(args));
  return CheckFiles(*files, *engine, format);
}

int CheckFiles(const std::vector<std::string>& files, sheet::Workbooks& engine,
               CheckFormat format) {
  bool misfit = false;
  bool unchecked = false;
  // A workbook that cannot be checked is said on standard error, and the
  // next one is checked all the same.
  const auto unchecked_file = [&](const std::string& file, int number,
                                  const std::string& description) {
    try {
      engine.Close();
    } catch (const std::exception&) {
    }
    PrintFileError(file, number, description);
    if (format == CheckFormat::kJson) PrintJson(FileErrorJson(file, number, description));
    unchecked = true;
  };
  for (const std::string& file : files) {
    try {
      const FileCount count = CheckFile(file, engine, format);
      misfit = misfit || count.misfits > 0;
      if (format == CheckFormat::kJson) {
        PrintJson({{"file", file},
                   {"ok", true},
                   {"code_rows", count.code_rows},
                   {"misfits", count.misfits}});
      } else if (format == CheckFormat::kText) {
        std::printf("%s: %d code row%s read, %d %s not fit\n", EscapeTsv(file).c_str(),
                    count.code_rows, count.code_rows == 1 ? "" : "s", count.misfits,
                    count.misfits == 1 ? "does" : "do");
      }
    } catch (const Error& e) {
      unchecked_file(file, e.number(), e.description());
    } catch (const std::bad_alloc&) {
      unchecked_file(file, kErrEngine,
                     "There is not enough memory to read this workbook. Close other programs, "
                     "or check the workbook on a machine with more memory.");
    } catch (const std::exception& e) {
      unchecked_file(file, kErrEngine, std::string("The check failed: ") + e.what() + ".");
    }
    std::fflush(stdout);
  }
  return unchecked ? kExitUnchecked : misfit ? kExitMisfit : 0;
}

}  // namespace solvane::cli
