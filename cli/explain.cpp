// solvane-cli explain: cleans and classifies each argument as a run would and
// prints what the scanner writes for it, for people or, with --tsv, as
// COLUMN<TAB>number|text<TAB>VALUE lines.
#include <charconv>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "interpret/column_map.h"
#include "interpret/row_kind.h"
#include "interpret/scanner.h"
#include "interpret/utf.h"
#include "sheet/memory/memory_engine.h"

namespace solvane::cli {

namespace {

// The one row each code is written to. Describe cuts as many characters as this text has off the
// end of an address, so both must use this constant: "AB1" less one character leaves the column
// "AB".
constexpr std::string_view kRowText = "1";

std::string ShortestDecimal(double value) {
  // The shortest form that reads back as the same double takes at most 24 characters, so 32 are
  // enough and the error code is not tested.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // std::to_chars writes no closing NUL; the end of the number is known only from result.ptr.
  return std::string(buffer, result.ptr);
}

struct Cell {
  std::string column;
  bool is_number;
  std::string value;
};

Cell Describe(const sheet::RecordedWrite& write) {
  // The cell starts out as a number, and only the text branch below clears that.
  Cell cell{write.address.substr(0, write.address.size() - kRowText.size()), true, {}};
  if (const auto* d = std::get_if<double>(&write.value)) {
    cell.value = ShortestDecimal(*d);
  } else if (const auto* i = std::get_if<std::int16_t>(&write.value)) {
    cell.value = std::to_string(*i);
  } else {
    cell.is_number = false;
    // The last case is taken without a test: std::get throws std::bad_variant_access if the value
    // is anything but text.
    cell.value = ToUtf8(std::get<std::u16string>(write.value));
  }
  return cell;
}

void PrintTsv(RowKind kind, const sheet::MemorySheet& sheet) {
  switch (kind) {
    case RowKind::kBlank: std::puts("#blank"); break;
    case RowKind::kEnd: std::puts("#end"); break;
    case RowKind::kHeader: std::puts("#header"); break;
    case RowKind::kCode:
      for (const auto& write : sheet.Journal()) {
        const Cell cell = Describe(write);
        std::printf("%s\t%s\t%s\n", cell.column.c_str(), cell.is_number ? "number" : "text",
                    EscapeTsv(cell.value).c_str());
      }
      break;
  }
  // Marker lines such as #blank get this empty line too, so the output splits into one block per
  // argument.
  std::putchar('\n');
}

void PrintForPeople(const std::string& argument, const CleanRow& row,
                    const sheet::MemorySheet& sheet, const CodeScanner& scanner) {
  std::printf("%s\n", argument.c_str());
  // Only a code goes on past this switch, as the sheet is left unwritten for the other kinds.
  switch (row.kind) {
    case RowKind::kBlank: std::puts("  a blank row: a run skips it"); return;
    case RowKind::kEnd: std::puts("  the end row: a run stops here"); return;
    case RowKind::kHeader: std::puts("  a header row: a run skips it"); return;
    case RowKind::kCode: break;
  }
  const std::string code = ToUtf8(row.CodeText);
  if (code != argument) std::printf("  read as %s once its spaces are removed\n", code.c_str());
  for (const auto& write : sheet.Journal()) {
    const Cell cell = Describe(write);
    // The quoted temporary string lives until printf returns, so its c_str() stays valid for the
    // call.
    std::printf("  %-3s %-25s %-6s %s\n", cell.column.c_str(), DescribeColumn(cell.column).c_str(),
                cell.is_number ? "number" : "text",
                cell.is_number ? cell.value.c_str() : ("\"" + cell.value + "\"").c_str());
  }
  if (scanner.CheckCodeWritten()) {
    std::printf("  %s\n", DescribeMisfit(row.CodeText, scanner.CheckCodePosition()).c_str());
  }
}

}  // namespace

int Explain(const ParsedArgs& args) {
  const bool tsv = args.Has("--tsv");

  CodeScanner scanner;
  for (const std::string& argument : args.operands) {
    const CleanRow row = ClassifyRow(FromUtf8(argument));
    // A new sheet for each argument keeps the writes of earlier codes out of its journal.
    sheet::MemorySheet sheet;
    // The length counts UTF-16 code units after cleaning. A code that is too long ends the command
    // here: what was printed before stays, and later arguments are not looked at.
    if (row.kind == RowKind::kCode && row.CodeText.size() > kMaxCodeLength) {
      std::fprintf(stderr,
                   "solvane-cli explain: a code has at most 32767 characters, as a cell does\n");
      return 1;
    }
    if (row.kind == RowKind::kCode) {
      // The scanner is shared by all arguments, so it is reset before each code.
      scanner.ResetRow();
      scanner.InterpretCode(sheet, kRowText, row.CodeText,
                            Integer::From(static_cast<long long>(row.CodeText.size())));
    }
    if (tsv) {
      PrintTsv(row.kind, sheet);
    } else {
      PrintForPeople(argument, row, sheet, scanner);
    }
  }
  return 0;
}

}  // namespace solvane::cli
