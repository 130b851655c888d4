#include "sheet/ods/fuzz/fuzz_one.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interpret/column_map.h"
#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/declined.h"
#include "sheet/ods/content.h"
#include "sheet/ods/ods_engine.h"
#include "sheet/package/package.h"
#include "sheet/package/xml.h"
#include "sheet/sheet.h"
#include "sheet/testing/cell_values.h"
#include "sheet/testing/scratch.h"

namespace solvane::sheet::ods {

namespace {

using testing_files::ReadScratchFile;
using testing_files::Scratch;
using testing_files::WriteScratchFile;

// The corner read of each table, how many tables are read and how many
// written: enough for the rows and cells a write lands among, few enough
// that a round stays well under a second.
constexpr int kRows = 30, kColumns = 10;
constexpr std::size_t kMaxReadTables = 8;
constexpr std::size_t kMaxWrittenTables = 3;

using Cell = FuzzCell;

// A written cell reads back exactly: a number bit for bit (-0 stays -0).
bool Exactly(const CellValue& got, const CellValue& expected) {
  const auto* x = std::get_if<double>(&got);
  const auto* y = std::get_if<double>(&expected);
  if (x != nullptr && y != nullptr) {
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
  }
  return got == expected;
}

// ---- Where the runs are ---------------------------------------------------------

// A cell of each table that lies inside a run of repeated rows, and one
// inside a run of repeated cells (in the middle of its row's run too), as
// the XML says, read on its own here rather than through the engine.
struct RunCells {
  std::optional<Cell> in_rows, in_cells;
};

class RunFinder : public package::XmlHandler {
 public:
  std::vector<RunCells> tables;

  void Start(const package::XmlStart& tag) override {
    if (tag.name.Is(kTableNs, "table")) {
      if (table_depth_ == 0) {
        table_depth_ = tag.depth;
        tables.emplace_back();
        next_row_ = 1;
      }
      return;
    }
    if (table_depth_ == 0 || cell_depth_ != 0) return;
    if (tag.name.Is(kTableNs, "table-row")) {
      row_depth_ = tag.depth;
      row_ = next_row_;
      row_count_ = Count(tag, "number-rows-repeated");
      next_row_ += row_count_;
      column_ = 1;
      RunCells& t = tables.back();
      if (row_count_ >= 3 && !t.in_rows) t.in_rows = Clip(row_ + row_count_ / 2, 2);
    } else if (row_depth_ != 0 && tag.depth == row_depth_ + 1 &&
               (tag.name.Is(kTableNs, "table-cell") ||
                tag.name.Is(kTableNs, "covered-table-cell"))) {
      cell_depth_ = tag.depth;
      const std::int64_t count = Count(tag, "number-columns-repeated");
      RunCells& t = tables.back();
      if (count >= 3 && !t.in_cells) t.in_cells = Clip(row_ + row_count_ / 2, column_ + count / 2);
      column_ += count;
    }
  }
  void End(const package::XmlEnd& tag) override {
    if (tag.depth == cell_depth_) cell_depth_ = 0;
    if (tag.depth == row_depth_) row_depth_ = 0;
    if (tag.depth == table_depth_) table_depth_ = 0;
  }

 private:
  static std::int64_t Count(const package::XmlStart& tag, std::string_view local) {
    const std::string_view text = tag.Attribute(kTableNs, local).value_or("1");
    std::int64_t value = 1;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return std::max<std::int64_t>(value, 1);
  }
  static std::optional<Cell> Clip(std::int64_t row, std::int64_t column) {
    if (row > kMaxRow || column > kMaxColumn) return std::nullopt;
    return Cell{int(row), int(column)};
  }
  int table_depth_ = 0, row_depth_ = 0, cell_depth_ = 0;
  std::int64_t next_row_ = 1, row_ = 1, row_count_ = 1, column_ = 1;
};

// ---- What is read and written -------------------------------------------------

// The cells of a table read before and after: its corner, the far corners
// of the sheet, and the cells inside its runs.
std::vector<Cell> ReadCells(const RunCells& runs) {
  std::vector<Cell> cells;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) cells.push_back({row, column});
  }
  for (Cell far : {Cell{1048576, 16384}, Cell{1048576, 1}, Cell{1, 16384}, Cell{32767, 83}}) {
    cells.push_back(far);
  }
  for (const auto& run : {runs.in_rows, runs.in_cells}) {
    if (run) cells.push_back(*run);
  }
  return cells;
}

struct Planned {
  Cell cell;
  WriteValue value;
  CellValue expected;  // what the cell reads once written
};

// Texts of every kind a write may give: edge spaces and runs of them, a
// text of spaces alone, tabs, line ends (an empty first and last line), the
// characters XML escapes, a lone surrogate (read back as U+FFFD) and a
// character beyond the BMP. The empty text reads as an empty cell.
constexpr std::u16string_view kEdgeSpaces = u" lead and trail  ";
constexpr std::u16string_view kSpaceRuns = u"a  b     c";
constexpr std::u16string_view kSpacesOnly = u"   ";
constexpr std::u16string_view kTabs = u"\ttab\t\tthere\t";
constexpr std::u16string_view kLines = u"\nfirst line empty\n\n last\n";
constexpr std::u16string_view kMarkup = u"<&>\"' ]]>";
constexpr std::u16string_view kLone = u"x\xD800y\xDC00";
constexpr std::u16string_view kWide = u"\U0001F600 \U00010000";
constexpr std::u16string_view kAgain = u"written again";

std::vector<Planned> Plan(const std::vector<CellValue>& corner, const RunCells& runs,
                          std::u16string_view label, int table) {
  std::vector<Planned> plan = {
      {{1, 1}, label, std::u16string(label)},
      {{2, 2}, kEdgeSpaces, std::u16string(kEdgeSpaces)},
      {{3, 3}, kSpaceRuns, std::u16string(kSpaceRuns)},
      {{4, 4}, kLone, std::u16string(u"x\uFFFDy\uFFFD")},
      {{5, 5}, kTabs, std::u16string(kTabs)},
      {{6, 6}, kLines, std::u16string(kLines)},
      {{7, 7}, std::u16string_view(), std::monostate{}},
      {{8, 8}, kMarkup, std::u16string(kMarkup)},
      {{9, 9}, kWide, std::u16string(kWide)},
      {{10, 10}, kSpacesOnly, std::u16string(kSpacesOnly)},
      {{11, 1}, 0.1 + table, 0.1 + table},
      {{12, 2}, -0.0, -0.0},
      {{13, 3}, 5e-324, 5e-324},
      {{14, 4}, DBL_MAX, DBL_MAX},
      {{15, 5}, std::int16_t{-32768}, -32768.0},
      {{71, 83}, std::u16string_view(u"Check Code"), std::u16string(u"Check Code")},
      {{1048576, 16384}, kMarkup, std::u16string(kMarkup)},
  };
  if (runs.in_rows) plan.push_back({*runs.in_rows, kTabs, std::u16string(kTabs)});
  if (runs.in_cells) plan.push_back({*runs.in_cells, -DBL_MAX, -DBL_MAX});
  auto filled = [&](int row, int column) {
    return !std::holds_alternative<std::monostate>(
        corner[static_cast<std::size_t>((row - 1) * kColumns + column - 1)]);
  };
  std::vector<int> rows;  // the rows of the corner that hold anything
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (filled(row, column)) {
        rows.push_back(row);
        break;
      }
    }
  }
  if (!rows.empty()) {
    const int first = rows.front(), last = rows.back();
    int column = 1;
    while (!filled(first, column)) ++column;
    plan.push_back({{first, column}, kEdgeSpaces, std::u16string(kEdgeSpaces)});
    for (int empty = 1; empty <= kColumns; ++empty) {
      if (!filled(first, empty)) {
        plan.push_back({{first, empty}, 0.1, 0.1});
        break;
      }
    }
    for (int row = first + 1; row < last; ++row) {
      if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
        plan.push_back({{row, column}, 5e-324, 5e-324});
        break;
      }
    }
    plan.push_back({{last + 1, column}, kLines, std::u16string(kLines)});
  }
  // A second write to a cell wins.
  plan.push_back({{3, 3}, 2.5, 2.5});
  return plan;
}

// One table the round reads: its name, the cells read and what they held
// first, and what each cell written now holds.
struct Exercised {
  std::u16string name;
  std::vector<Cell> cells;
  std::vector<CellValue> before;
  std::map<Cell, CellValue> written;
};

// What a cell reads as here when the engine refuses to read it, as it
// refuses a formula saved without its result (NoSavedResult): an error
// code outside any program's, so that a cell refused must go on being
// refused until it is written.
const CellValue kNoSavedResult = CellError{std::numeric_limits<int>::min()};

std::vector<CellValue> ReadAll(Worksheet& sheet, const std::vector<Cell>& cells) {
  std::vector<CellValue> values;
  values.reserve(cells.size());
  for (Cell cell : cells) {
    try {
      values.push_back(sheet.Read(Address(cell)));
    } catch (const Declined& e) {
      CheckRefusal(e, {kErrNotWorkbook}, "a read of " + Address(cell));
      values.push_back(kNoSavedResult);
    }
  }
  return values;
}

// That `sheet` holds what `exercised` says; `stage` says which reading this is.
void Verify(Worksheet& sheet, const Exercised& exercised, const std::string& stage) {
  const std::string where = " of table \"" + ToUtf8(exercised.name) + "\" " + stage;
  try {
    const std::vector<CellValue> after = ReadAll(sheet, exercised.cells);
    for (std::size_t i = 0; i < after.size(); ++i) {
      const Cell cell = exercised.cells[i];
      if (exercised.written.count(cell) != 0) continue;
      if (!Same(exercised.before[i], after[i])) {
        Fault("cell " + Address(cell) + where + ", which was not written, changed from " +
              Describe(exercised.before[i]) + " to " + Describe(after[i]));
      }
    }
    for (const auto& [cell, expected] : exercised.written) {
      const CellValue got = sheet.Read(Address(cell));
      if (!Exactly(got, expected)) {
        Fault("written cell " + Address(cell) + where + " reads " + Describe(got) + ", not " +
              Describe(expected));
      }
    }
  } catch (const Error& e) {
    Fault("reading" + where + " fails: " + e.what());
  }
}

Worksheet& SheetOf(Workbook& book, const std::u16string& name, const std::string& stage) {
  try {
    return book.Sheets(name);
  } catch (const Error& e) {
    Fault(stage + " has no table \"" + ToUtf8(name) + "\": " + e.what());
  }
}

// The first round: reads every table (up to the bound) and writes the
// first few. A write the engine refuses is left out.
std::vector<Exercised> ReadAndWrite(Workbook& book, const std::vector<std::u16string>& names,
                                    const std::vector<RunCells>& runs) {
  std::vector<Exercised> exercised;
  std::set<const Worksheet*> seen;  // names that match one table give the same one
  for (std::size_t index = 0; index < names.size() && exercised.size() < kMaxReadTables; ++index) {
    Worksheet& sheet = SheetOf(book, names[index], "the workbook");
    if (!seen.insert(&sheet).second) continue;
    const RunCells run = index < runs.size() ? runs[index] : RunCells{};
    Exercised e{names[index], ReadCells(run), {}, {}};
    try {
      e.before = ReadAll(sheet, e.cells);
    } catch (const Error& error) {
      Fault("reading table \"" + ToUtf8(names[index]) + "\" fails: " + error.what());
    }
    const int number = static_cast<int>(exercised.size());
    if (exercised.size() < kMaxWrittenTables) {
      const std::u16string label = u"A1 of table " + FromUtf8(std::to_string(number));
      for (const Planned& w : Plan(e.before, run, label, number)) {
        try {
          sheet.Write(Address(w.cell), w.value);
          e.written[w.cell] = w.expected;
        } catch (const Error& error) {
          // A cell in an array formula's result, or a locked one.
          CheckRefusal(error, {kErrPartOfArray, kErrSheetProtected},
                       "a write to " + Address(w.cell));
          // A refused write leaves what the cell held: an earlier write of
          // this round, or the value first read.
        }
      }
    }
    exercised.push_back(std::move(e));
  }
  return exercised;
}

// The second round, on the copy as the engine reads it again: every other
// written cell written once more, with a value of another kind, and saved.
void WriteAgain(Workbook& book, std::vector<Exercised>& exercised) {
  for (Exercised& e : exercised) {
    Worksheet& sheet = SheetOf(book, e.name, "the saved copy");
    Verify(sheet, e, "in the saved copy");
    bool odd = false;
    for (auto& [cell, holds] : e.written) {
      if ((odd = !odd)) continue;
      const bool text = std::holds_alternative<std::u16string>(holds);
      try {
        if (text) {
          sheet.Write(Address(cell), -0.0);
          holds = -0.0;
        } else {
          sheet.Write(Address(cell), kAgain);
          holds = std::u16string(kAgain);
        }
      } catch (const Error& error) {
        Fault("cell " + Address(cell) + ", written once, cannot be written again: " + error.what());
      }
    }
  }
  try {
    book.Save();
  } catch (const Error& error) {
    Fault(std::string("the saved copy cannot be saved again: ") + error.what());
  }
}

// ---- The package --------------------------------------------------------------

std::string_view Span(const std::string& bytes, std::uint32_t begin, std::uint32_t end) {
  return std::string_view(bytes).substr(begin, end - begin);
}

// That the saved package `saved` is a sound zip archive that holds the
// entries of `input` in their order, each but content.xml with the very
// bytes of its local header, data and descriptor, and its central record
// but for the offset of its local header; content.xml must read.
void CheckPackage(const std::string& saved_bytes, const package::Package& input) {
  std::optional<package::Package> saved;
  try {
    saved.emplace(saved_bytes, "the saved copy", package::EntryNames::kExact);
  } catch (const Error& e) {
    Fault(std::string("the saved copy is no sound zip archive: ") + e.what());
  }
  const auto& before = input.entries();
  const auto& after = saved->entries();
  if (before.size() != after.size()) {
    Fault("the saved copy has " + std::to_string(after.size()) + " entries, not " +
          std::to_string(before.size()));
  }
  if (saved->comment() != input.comment()) Fault("the saved copy has another archive comment");
  for (std::size_t i = 0; i < before.size(); ++i) {
    const package::PackageEntry& a = before[i];
    const package::PackageEntry& b = after[i];
    if (a.name != b.name) {
      Fault("entry " + std::to_string(i) + " of the saved copy is " + package::Clipped(b.name) +
            ", not " + package::Clipped(a.name));
    }
    if (a.name == "content.xml") {
      try {
        saved->Read(b.name);
      } catch (const Error& e) {
        Fault(std::string("the saved content.xml does not read: ") + e.what());
      }
      if (i == 0 && a.method == package::kStored && b.method != package::kStored)
        Fault("content.xml, first and stored, is deflated in the saved copy");
      continue;
    }
    if (Span(input.bytes(), a.local_offset, a.end_offset) !=
        Span(saved_bytes, b.local_offset, b.end_offset)) {
      Fault("entry " + package::Clipped(a.name) + " has other bytes in the saved copy");
    }
    std::string central_a(Span(input.bytes(), a.central_offset, a.central_offset + a.central_size));
    std::string central_b(Span(saved_bytes, b.central_offset, b.central_offset + b.central_size));
    if (central_a.size() >= 46 && central_b.size() >= 46) {
      central_a.replace(42, 4, 4, '\0');
      central_b.replace(42, 4, 4, '\0');
    }
    if (central_a != central_b) {
      Fault("entry " + package::Clipped(a.name) + " has another central record in the saved copy");
    }
  }
}

}  // namespace

std::size_t FuzzOne(std::string_view bytes, const std::string& keep) {
  Scratch scratch("solvane-ods-fuzz");
  const bool zip = bytes.starts_with("PK");
  const std::string input_name = zip ? "fuzz.ods" : "fuzz.fods";
  const std::string same_name = zip ? "same.ods" : "same.fods";
  const std::string copy_name = zip ? "copy.ods" : "copy.fods";
  const std::string input = scratch / input_name;
  const std::string same = scratch / same_name;
  const std::string copy = scratch / copy_name;
  WriteScratchFile(input, bytes);

  OdsWorkbooks books;
  try {
    books.Open(input, Access::kReadWrite);
  } catch (const Error& e) {
    // A clear refusal is what hostile input must get: no spreadsheet, or an
    // encrypted one.
    CheckRefusal(e, {kErrNotWorkbook, kErrEncrypted}, "the file");
    return 0;
  }

  // The tables and their runs, as the document's XML gives them.
  std::optional<package::Package> package;
  std::vector<std::u16string> names;
  RunFinder runs;
  try {
    std::string xml;
    if (zip) {
      package.emplace(std::string(bytes), "the input", package::EntryNames::kExact);
      xml = package->Read("content.xml");
    } else {
      xml = std::string(bytes);
    }
    package::ReadXml(xml, "the input", "content", runs);
    const Content content(std::move(xml), "the input", "content", !zip);
    for (std::size_t i = 0; i < content.table_count(); ++i) names.push_back(content.table_name(i));
  } catch (const Error& e) {
    Fault(std::string("the engine opened a document whose content does not read: ") + e.what());
  }

  // Saves with nothing written: Save leaves the file as it is, and SaveAs
  // copies it byte for byte.
  Workbook& unwritten = books.Get(input_name);
  try {
    unwritten.Save();
    unwritten.SaveAs(same);
  } catch (const Error& e) {
    Fault(std::string("a save with nothing written fails: ") + e.what());
  }
  if (ReadScratchFile(input) != bytes) Fault("a Save with nothing written changed the file");
  if (ReadScratchFile(same) != bytes) Fault("a copy with nothing written is not the file's bytes");
  books.Close();

  try {
    books.Open(input, Access::kReadWrite);
  } catch (const Error& e) {
    Fault(std::string("the file, opened once, does not open again: ") + e.what());
  }
  Workbook& written = books.Get(input_name);
  std::vector<Exercised> exercised = ReadAndWrite(written, names, runs.tables);
  try {
    written.SaveAs(copy);
  } catch (const Error& e) {
    // A document the rewrite declines (its elements without a prefix, say)
    // is a refusal; an engine that cannot write what it made is not.
    if (dynamic_cast<const Declined*>(&e) == nullptr) {
      Fault(std::string("the save of the copy fails: ") + e.what());
    }
    return 0;
  }
  if (ReadScratchFile(input) != bytes) Fault("the SaveAs of a copy changed the file it copied");

  WriteAgain(written, exercised);
  if (ReadScratchFile(input) != bytes) Fault("the Save of the copy changed the file it copied");

  OdsWorkbooks fresh;
  try {
    fresh.Open(copy, Access::kReadOnly);
  } catch (const Error& e) {
    Fault(std::string("the saved copy does not open again: ") + e.what());
  }
  Workbook& again = fresh.Get(copy_name);
  std::size_t checked = 0;
  for (const Exercised& e : exercised) {
    Verify(SheetOf(again, e.name, "the copy saved twice"), e, "in the copy saved twice");
    checked += e.written.size();
  }
  if (package) CheckPackage(ReadScratchFile(copy), *package);
  if (!keep.empty()) WriteScratchFile(keep, ReadScratchFile(copy));
  return checked;
}

}  // namespace solvane::sheet::ods
