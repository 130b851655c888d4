#include "sheet/xlsx/fuzz/fuzz_one.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "interpret/column_map.h"
#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/package/package.h"
#include "sheet/sheet.h"
#include "sheet/testing/cell_values.h"
#include "sheet/testing/scratch.h"
#include "sheet/xlsx/parts.h"
#include "sheet/xlsx/worksheet.h"
#include "sheet/xlsx/xlsx_engine.h"

namespace solvane::sheet::xlsx {

namespace {

// The corner of each worksheet that is read before and after, and how many
// worksheets are taken: enough for the rows and cells a write lands among,
// few enough that a round stays well under a second.
constexpr int kRows = 30, kColumns = 10;
constexpr std::size_t kMaxSheets = 3;

using testing_files::ReadScratchFile;
using testing_files::Scratch;
using testing_files::WriteScratchFile;

using Cell = FuzzCell;

struct Planned {
  Cell cell;
  WriteValue value;
  CellValue expected;  // what the cell reads once written
};

// Texts that the part cannot hold as they are: characters XML 1.0 has no
// place for, a literal "_xHHHH_" (which a reader may take for an escape), a lone
// surrogate (written as U+FFFD), edge white space and line ends, a
// character beyond the BMP next to a noncharacter, and the empty text
// (which reads as an empty cell).
constexpr std::u16string_view kUnfit =
    u"\x01"
    u" and _x0041_ \x1F";
constexpr std::u16string_view kLone = u"\xD835";
constexpr std::u16string_view kSpaced = u" spaced\r\n";
constexpr std::u16string_view kWide = u"\U0001F600 \uFFFF";
constexpr std::u16string_view kAgain = u"written again";

// A few cells of every kind at fixed places, over the cells that are there
// and past them, down to the last cell a sheet has; then, by what the
// corner holds, a cell that is there, a new cell in a row that is there, a
// new row between two rows and one after the last; and a second write to a
// cell, which wins. The first cells differ from sheet to sheet (`label`
// names it, `sheet` counts it), so that no two sheets take the same writes.
std::vector<Planned> Plan(const std::vector<CellValue>& corner, std::u16string_view label,
                          int sheet) {
  std::vector<Planned> plan = {
      {{1, 1}, label, std::u16string(label)},
      {{2, 2}, std::int16_t(10 + sheet), 10.0 + sheet},
      {{3, 3}, 0.25 + sheet, 0.25 + sheet},
      {{4, 4}, kLone, std::u16string(u"\uFFFD")},
      {{5, 5}, kSpaced, std::u16string(kSpaced)},
      {{6, 6}, 5e-324, 5e-324},
      {{7, 7}, std::u16string_view(), std::monostate{}},
      {{8, 8}, std::int16_t{-32768}, -32768.0},
      {{9, 9}, kWide, std::u16string(kWide)},
      {{10, 10}, DBL_MAX, DBL_MAX},
      {{71, 83}, std::u16string_view(u"Check Code"), std::u16string(u"Check Code")},
      {{1048576, 16384}, 1e-300, 1e-300},
  };
  auto at = [&](int row, int column) -> const CellValue& {
    return corner[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
  };
  auto filled = [&](int row, int column) {
    return !std::holds_alternative<std::monostate>(at(row, column));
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
    plan.push_back({{first, column}, kUnfit, std::u16string(kUnfit)});
    for (int empty = 1; empty <= kColumns; ++empty) {
      if (!filled(first, empty)) {
        plan.push_back({{first, empty}, 0.1, 0.1});
        break;
      }
    }
    for (int row = first + 1; row < last; ++row) {
      if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
        plan.push_back({{row, column}, std::int16_t{-32768}, -32768.0});
        break;
      }
    }
    plan.push_back({{last + 1, column}, 1e-300, 1e-300});
  }
  plan.push_back({{2, 2}, kAgain, std::u16string(kAgain)});
  return plan;
}

std::vector<CellValue> Corner(Worksheet& sheet) {
  std::vector<CellValue> corner;
  corner.reserve(kRows * kColumns);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column)
      corner.push_back(sheet.Read(Address({row, column})));
  }
  return corner;
}

// One worksheet the round works on: its name, its corner as first read,
// and what each cell written now holds.
struct Exercised {
  std::u16string name;
  std::vector<CellValue> before;
  std::map<Cell, CellValue> written;
  // The header rows of its tables (first and last cell), whose cells take
  // their column's name, a text, from what is written into them.
  std::vector<std::pair<Cell, Cell>> headers;
};

// The header rows of the tables of the worksheet `name`; none where its
// parts do not read (the engine's reads then say so).
std::vector<std::pair<Cell, Cell>> HeaderRows(const package::Package& package,
                                              std::u16string_view name) {
  std::vector<std::pair<Cell, Cell>> headers;
  try {
    for (const SheetEntry& entry : ReadWorkbook(package).sheets) {
      if (entry.name != name || entry.part.empty()) continue;
      // A sheet's tables are the parts its tableParts name by id, whatever
      // type their relationships give, as Excel finds them.
      const WorksheetPart part(package.Read(entry.part), package.name(), entry.part, SIZE_MAX);
      const Relationships relationships = ReadRelationships(package, entry.part);
      for (const std::string& id : part.table_parts()) {
        const Relationship* r = relationships.Find(id);
        if (r == nullptr || r->target.empty()) continue;
        const TablePart table = ReadTable(package, r->target, entry.part);
        const std::optional<CellRange> range = ParseRange(table.ref);
        if (!range || !table.header_row) continue;
        headers.push_back(
            {{range->first.row, range->first.column}, {range->first.row, range->last.column}});
      }
      break;
    }
  } catch (const Error&) {
  }
  return headers;
}

// What a written cell holds: `expected`, or, in a table's header, the text
// the sheet reads there, the column's name made of it.
CellValue Holds(Worksheet& sheet, const Exercised& e, Cell cell, const CellValue& expected) {
  for (const auto& [first, last] : e.headers) {
    if (cell.first == first.first && cell.second >= first.second && cell.second <= last.second) {
      const CellValue got = sheet.Read(Address(cell));
      if (std::holds_alternative<std::u16string>(got)) return got;
    }
  }
  return expected;
}

// That `sheet` holds what `exercised` says; `stage` says which reading of
// the saved workbook this is.
void Verify(Worksheet& sheet, const Exercised& exercised, const std::string& stage) {
  const std::string where = " of sheet \"" + ToUtf8(exercised.name) + "\" " + stage;
  try {
    const std::vector<CellValue> after = Corner(sheet);
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        if (exercised.written.count({row, column}) != 0) continue;
        const std::size_t i = static_cast<std::size_t>((row - 1) * kColumns + column - 1);
        if (!Same(exercised.before[i], after[i])) {
          Fault("cell " + Address({row, column}) + where +
                ", which was not written, changed from " + Describe(exercised.before[i]) + " to " +
                Describe(after[i]));
        }
      }
    }
    for (const auto& [cell, expected] : exercised.written) {
      const CellValue got = sheet.Read(Address(cell));
      if (!Same(got, expected)) {
        Fault("written cell " + Address(cell) + where + " reads " + Describe(got) + ", not " +
              Describe(expected));
      }
    }
  } catch (const Error& e) {
    Fault("reading" + where + " fails: " + e.what());
  }
}

// The worksheets of the workbook, first ones first, as the workbook part
// names them.
std::vector<std::u16string> WorksheetNames(const package::Package& package) {
  std::vector<std::u16string> names;
  for (const SheetEntry& entry : ReadWorkbook(package).sheets) {
    if (!entry.part.empty()) names.push_back(entry.name);
  }
  return names;
}

// The first round: reads the corners and makes the writes. A sheet that
// the engine refuses at its first read is left out, and so is a write it
// refuses.
std::vector<Exercised> WriteFirst(Workbook& book, const std::vector<std::u16string>& names,
                                  const package::Package& package) {
  std::vector<Exercised> exercised;
  std::set<const Worksheet*> seen;  // names that match one sheet give the same one
  for (const std::u16string& name : names) {
    if (exercised.size() == kMaxSheets) break;
    Worksheet* sheet = nullptr;
    try {
      sheet = &book.Sheets(name);
    } catch (const Error& e) {
      Fault("the engine finds no sheet \"" + ToUtf8(name) +
            "\", which the workbook names: " + e.what());
    }
    if (!seen.insert(sheet).second) continue;
    Exercised e{name, {}, {}, HeaderRows(package, name)};
    const int index = static_cast<int>(exercised.size());
    const std::u16string label = u"A1 of sheet " + FromUtf8(std::to_string(index));
    try {
      e.before = Corner(*sheet);
    } catch (const Error& error) {
      // A worksheet part the engine refuses to read.
      CheckRefusal(error, {kErrNotWorkbook}, "the first read of sheet \"" + ToUtf8(name) + "\"");
      continue;
    }
    for (const Planned& w : Plan(e.before, label, index)) {
      try {
        sheet->Write(Address(w.cell), w.value);
        e.written[w.cell] = Holds(*sheet, e, w.cell, w.expected);
      } catch (const Error& error) {
        // A cell the engine declines to write, or a locked one.
        CheckRefusal(error, {kErrNotWorkbook, kErrSheetProtected, kErrPartOfArray},
                     "a write to " + Address(w.cell));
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
    Worksheet* sheet = nullptr;
    try {
      sheet = &book.Sheets(e.name);
    } catch (const Error& error) {
      Fault("the saved copy has no sheet \"" + ToUtf8(e.name) + "\": " + error.what());
    }
    Verify(*sheet, e, "in the saved copy");
    bool odd = false;
    for (auto& [cell, holds] : e.written) {
      if ((odd = !odd)) continue;
      const bool text = std::holds_alternative<std::u16string>(holds);
      try {
        if (text) {
          sheet->Write(Address(cell), 2.5);
          holds = Holds(*sheet, e, cell, 2.5);
        } else {
          sheet->Write(Address(cell), kAgain);
          holds = Holds(*sheet, e, cell, std::u16string(kAgain));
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

bool Reads(const package::Package& package, const std::string& entry) {
  try {
    package.Read(entry);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// That `bytes` are a sound zip archive whose every entry reads, but those
// that did not read in `input` either (the engine copies an entry it does
// not change as it stands).
void CheckArchive(const std::string& bytes, const package::Package& input) {
  std::optional<package::Package> saved;
  try {
    saved.emplace(bytes, "the saved copy");
  } catch (const Error& e) {
    Fault(std::string("the saved copy is no sound zip archive: ") + e.what());
  }
  for (const package::PackageEntry& entry : saved->entries()) {
    try {
      saved->Read(entry.name);
    } catch (const Error& e) {
      if (input.Find(entry.name) != nullptr && !Reads(input, entry.name)) continue;
      Fault(std::string("an entry of the saved copy does not read: ") + e.what());
    }
  }
}

}  // namespace

std::size_t FuzzOne(std::string_view bytes, const std::string& keep) {
  Scratch scratch("solvane-xlsx-fuzz");
  const std::string input = scratch / "fuzz.xlsx";
  const std::string copy = scratch / "copy.xlsx";
  WriteScratchFile(input, bytes);

  XlsxWorkbooks books;
  try {
    books.Open(input, Access::kReadWrite);
  } catch (const Error& e) {
    // A clear refusal is what hostile input must get: no workbook, or an
    // encrypted one.
    CheckRefusal(e, {kErrNotWorkbook, kErrEncrypted}, "the file");
    return 0;
  }
  std::optional<package::Package> package;
  std::vector<std::u16string> names;
  try {
    package.emplace(std::string(bytes), "the input");
    names = WorksheetNames(*package);
  } catch (const Error& e) {
    Fault(
        std::string("the engine opened a workbook whose package or workbook part does not read: ") +
        e.what());
  }
  Workbook& book = books.Get("fuzz.xlsx");
  std::vector<Exercised> exercised = WriteFirst(book, names, *package);
  bool any = false;
  for (const Exercised& e : exercised) any = any || !e.written.empty();
  try {
    book.SaveAs(copy);
  } catch (const Error& e) {
    // A part the save must read (the calculation chain, say) that does not
    // read is a refusal; an engine that cannot write what it made is not.
    CheckRefusal(e, {kErrNotWorkbook}, "the save of the copy");
    return 0;
  }
  if (!any && ReadScratchFile(copy) != bytes)
    Fault("a copy with nothing written is not the file's bytes");

  WriteAgain(book, exercised);

  XlsxWorkbooks fresh;
  try {
    fresh.Open(copy, Access::kReadOnly);
  } catch (const Error& e) {
    Fault(std::string("the saved copy does not open again: ") + e.what());
  }
  Workbook& again = fresh.Get("copy.xlsx");
  std::size_t checked = 0;
  for (const Exercised& e : exercised) {
    Worksheet* sheet = nullptr;
    try {
      sheet = &again.Sheets(e.name);
    } catch (const Error& error) {
      Fault("the copy saved twice has no sheet \"" + ToUtf8(e.name) + "\": " + error.what());
    }
    Verify(*sheet, e, "in the copy saved twice");
    checked += e.written.size();
  }
  CheckArchive(ReadScratchFile(copy), *package);
  if (!keep.empty()) WriteScratchFile(keep, ReadScratchFile(copy));
  return checked;
}

}  // namespace solvane::sheet::xlsx
