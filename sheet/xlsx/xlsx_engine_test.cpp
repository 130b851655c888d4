// The xlsx engine on workbooks of the shapes it meets: a package of hand-made
// parts (testdata/cells) with each kind of cell, row and formula it must
// read, keep or decline, and the real Excel-written workbooks of the
// fixtures. What it writes is checked with readers we did not write
// (testing/xlsx_lint.py and xlsx_compare.py: python's zipfile, openpyxl and
// ssconvert underneath).
#include "sheet/xlsx/xlsx_engine.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "interpret/utf.h"
#include "platform/file.h"
#include "sheet/declined.h"
#include "sheet/package/package.h"
#include "sheet/testing/planned_writes.h"
#include "sheet/testing/test_files.h"
#include "sheet/xlsx/parts.h"
#include "sheet/xlsx/testing/verify.h"

namespace solvane::sheet {
namespace {

namespace fs = std::filesystem;
using testing_files::Bytes;
using testing_files::ErrorNumberOf;
using testing_files::TempDir;
using xls_testing::CellsJson;
using xls_testing::WrittenCell;
using xlsx_testing::CompareXlsx;
using xlsx_testing::LintXlsx;

const fs::path kTestData = SOLVANE_XLSX_TESTDATA_DIR;
const fs::path kFixtures = fs::path(SOLVANE_FIXTURES_DIR).parent_path() / "real-xlsx-ods";

// The package made from the parts in testdata/`name`, at `path`.
std::string Zipped(const std::string& name, const TempDir& dir) {
  const std::string path = dir / (name + ".xlsx");
  const testing_files::Ran ran = testing_files::RunProgram(
      SOLVANE_PYTHON3, {(kTestData / "zip_folder.py").string(), (kTestData / name).string(), path});
  EXPECT_TRUE(ran.ok) << ran.output;
  return path;
}

// The parts of the package at `path`, by name.
std::map<std::string, std::string> Parts(const std::string& path) {
  package::Package p(Bytes(path), path);
  std::map<std::string, std::string> parts;
  for (const auto& entry : p.entries()) parts[entry.name] = p.Read(entry.name);
  return parts;
}

// The part of the package at `path` named `part`.
std::string PartOf(const std::string& path, const std::string& part) {
  return Parts(path).at(part);
}

CellValue Text(const char16_t* text) { return std::u16string(text); }

TEST(XlsxEngine, ReadsEveryKindOfCell) {
  TempDir dir;
  XlsxWorkbooks books;
  books.Open(Zipped("cells", dir), Access::kReadOnly);
  Worksheet& codes = books.Get("cells.xlsx").Sheets(u"codes");
  const std::pair<const char*, CellValue> kCells[] = {
      {"A1", Text(u"Terrain Code")},        // shared string
      {"B1", 1.5},                          // number
      {"C1", Text(u"True")},                // truth value
      {"D1", CellError{kExcelDiv0}},        // error
      {"E1", Text(u"text result")},         // a formula's cached text
      {"F1", Text(u"abc")},                 // inline rich text, phonetic run left out
      {"G1", 45322.5},                      // an ISO date as its serial number
      {"H1", CellValue()},                  // styled, empty
      {"A2", 7.0},                          // a row and cells without r
      {"B2", Text(u"7sg FG")},              // shared rich text, phonetic run left out
      {"A4", Text(u"line\rbreak_x0041_")},  // _xHHHH_ escapes
      {"C7", 3.0},                          // a shared formula's cached result
      {"Z99", CellValue()},
  };
  for (const auto& [address, value] : kCells) EXPECT_EQ(codes.Read(address), value) << address;
  EXPECT_EQ(books.Get("cells.xlsx").Sheets(u"Other").Read("A1"), CellValue(3.0));
}

// Writes of every kind into the hand-made workbook's "Codes", through
// SaveAs and Save as a run makes them; what they leave is checked by the
// independent readers, then read back here.
TEST(XlsxEngine, WritesKeepEverythingElse) {
  TempDir dir;
  const std::string original = Zipped("cells", dir);
  const std::string copy = dir / "copy.xlsx";
  XlsxWorkbooks books;
  books.Open(original, Access::kReadOnly);
  books.Get("cells.xlsx").SaveAs(copy);
  Worksheet& codes = books.Get("copy.xlsx").Sheets(u"Codes");
  codes.Write("B1", std::u16string_view(u"replaces a number"));  // keeps style 1
  codes.Write("A2", std::int16_t{-12});                          // in a row without r
  codes.Write("D2", 0.1);                                        // new, in that row; column style 3
  codes.Write("B3", std::u16string_view(u" edged "));            // a new row between rows
  codes.Write("B4", 1.0 / 3);                                    // in the row's spans; row style 2
  codes.Write("E4", 1e-300);                                     // outside them: spans go
  codes.Write("C7", std::u16string_view(u"was a shared formula member"));
  codes.Write("E1", std::u16string_view(u"was a formula"));
  codes.Write("A20", std::u16string_view(u"a row after the last"));
  codes.Write("A20", std::u16string_view(u"the later write wins"));
  books.Get("copy.xlsx").Save();
  books.Close();

  const std::vector<WrittenCell> written = {{"B1", true, "replaces a number"},
                                            {"A2", false, "", -12},
                                            {"D2", false, "", 0.1},
                                            {"B3", true, " edged "},
                                            {"B4", false, "", 1.0 / 3},
                                            {"E4", false, "", 1e-300},
                                            {"C7", true, "was a shared formula member"},
                                            {"E1", true, "was a formula"},
                                            {"A20", true, "the later write wins"}};
  const std::string json = dir / "cells.json";
  testing_files::WriteFile(json, CellsJson(written));
  EXPECT_EQ(LintXlsx(copy, {}), "");
  EXPECT_EQ(CompareXlsx(original, copy, "Codes", json), "");

  const auto parts = Parts(copy);
  const std::string& sheet = parts.at("xl/worksheets/codes_part.xml");
  EXPECT_NE(sheet.find("<x:dimension ref=\"A1:I20\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<x:c r=\"B1\" s=\"1\" t=\"inlineStr\">"), std::string::npos);
  EXPECT_NE(sheet.find("<x:c r=\"D2\" s=\"3\"><x:v>0.1</x:v>"), std::string::npos);
  EXPECT_NE(sheet.find("<x:c r=\"B4\" s=\"2\">"), std::string::npos);
  EXPECT_NE(sheet.find("<x:row r=\"4\" s=\"2\" customFormat=\"1\">"), std::string::npos);
  EXPECT_NE(sheet.find("<x:row r=\"1\" spans=\"1:8\">"), std::string::npos);
  // The chain loses the two replaced formulas; C8 keeps the sheet it took
  // from C7 (the same as C6's).
  EXPECT_EQ(parts.at("xl/calcChain.xml").substr(parts.at("xl/calcChain.xml").find("<c ")),
            "<c r=\"C6\" i=\"1\"/><c r=\"C8\"/><c r=\"E10\" a=\"1\"/><c r=\"A1\" "
            "i=\"3\"/></calcChain>\n");
  EXPECT_NE(parts.at("xl/workbook.xml").find("<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"),
            std::string::npos);

  XlsxWorkbooks again;
  again.Open(copy, Access::kReadOnly);
  Worksheet& read = again.Get("copy.xlsx").Sheets(u"Codes");
  EXPECT_EQ(read.Read("A2"), CellValue(-12.0));
  EXPECT_EQ(read.Read("B2"), Text(u"7sg FG"));
  EXPECT_EQ(read.Read("B3"), Text(u" edged "));
  EXPECT_EQ(read.Read("B4"), CellValue(1.0 / 3));
  EXPECT_EQ(read.Read("E4"), CellValue(1e-300));
  EXPECT_EQ(read.Read("A20"), Text(u"the later write wins"));
  EXPECT_EQ(read.Read("C8"), CellValue(4.0));
}

TEST(XlsxEngine, NumbersAndTextsReadBackExactly) {
  TempDir dir;
  const std::string path = Zipped("cells", dir);
  const double kNumbers[] = {0.1,          1.0 / 3, 5e-324, DBL_MAX, -0.0, 9007199254740993.0,
                             123456789.125};
  // Characters XML cannot hold, and a literal escape, go in as escapes.
  const std::u16string kTexts[] = {u"",
                                   u"2",
                                   u"a\tb\nc\r",
                                   u"<&>\"'",
                                   u"\U0001F5FA map",
                                   u"\x01 and _x0041_ and _x00",
                                   std::u16string(u"lone \xD800 half")};
  {
    XlsxWorkbooks books;
    books.Open(path, Access::kReadWrite);
    Worksheet& codes = books.Get("cells.xlsx").Sheets(u"Codes");
    int row = 30;
    for (double n : kNumbers) codes.Write("B" + std::to_string(row++), n);
    for (const auto& t : kTexts) codes.Write("B" + std::to_string(row++), std::u16string_view(t));
    books.Get("cells.xlsx").Save();
  }
  EXPECT_EQ(LintXlsx(path, {}), "");
  XlsxWorkbooks books;
  books.Open(path, Access::kReadOnly);
  Worksheet& codes = books.Get("cells.xlsx").Sheets(u"Codes");
  int row = 30;
  for (double n : kNumbers) {
    const CellValue v = codes.Read("B" + std::to_string(row++));
    ASSERT_TRUE(std::holds_alternative<double>(v));
    EXPECT_EQ(std::signbit(std::get<double>(v)), std::signbit(n));
    EXPECT_EQ(std::get<double>(v), n);
  }
  EXPECT_EQ(codes.Read("B" + std::to_string(row++)), CellValue())
      << "an empty text is an empty cell";
  for (std::size_t i = 1; i < std::size(kTexts) - 1; ++i) {
    EXPECT_EQ(codes.Read("B" + std::to_string(row++)), CellValue(kTexts[i]));
  }
  EXPECT_EQ(codes.Read("B" + std::to_string(row)), Text(u"lone \xFFFD half"));
}

// A write into an array formula fails at that cell, naming the array, and
// the open does not decline for it: no spreadsheet program would write it
// either. A table header is written, and so is a shared formula's master.
TEST(XlsxEngine, AWriteIntoAnArrayFailsAndNothingElseDeclines) {
  TempDir dir;
  const std::string path = Zipped("cells", dir);
  XlsxWorkbooks books;
  // Planned at the open, a write into the array fails there, before any copy;
  // nothing else the run writes declines.
  EXPECT_EQ(
      ErrorNumberOf([&] {
        books.Open(path, Access::kReadWrite, testing_files::WritesAt(u"Codes", {"B6", "E11"}));
      }),
      kErrPartOfArray);
  books.Open(path, Access::kReadWrite,
             testing_files::WritesAt(u"Codes", {"B6", "C6", "H12", "I12"}));
  Worksheet& codes = books.Get("cells.xlsx").Sheets(u"Codes");
  for (const char* cell : {"E10", "E11"}) {
    try {
      codes.Write(cell, 1.0);
      ADD_FAILURE() << cell << " was written";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kErrPartOfArray);
      EXPECT_NE(error.description().find(std::string("Cell ") + cell + " of sheet \"Codes\""),
                std::string::npos);
      EXPECT_NE(error.description().find("in E10:E11"), std::string::npos) << error.what();
    }
  }
  for (const char* cell : {"C6", "H12", "H13"}) codes.Write(cell, 2.0);
  books.Get("cells.xlsx").Save();
  books.Close();
  EXPECT_EQ(LintXlsx(path, {}), "");
  // The next member takes the master's formula, in the part's prefix.
  EXPECT_NE(PartOf(path, "xl/worksheets/codes_part.xml")
                .find("<x:c r=\"C7\"><x:f t=\"shared\" si=\"0\" ref=\"C7:C8\">A7+1</x:f>"),
            std::string::npos);
}

TEST(XlsxEngine, ProtectedSheetRefusesLockedCells) {
  TempDir dir;
  XlsxWorkbooks books;
  books.Open(Zipped("cells", dir), Access::kReadWrite);
  Worksheet& locked = books.Get("cells.xlsx").Sheets(u"Locked");
  EXPECT_EQ(ErrorNumberOf([&] { locked.Write("A1", 1.0); }), kErrSheetProtected);
  EXPECT_EQ(ErrorNumberOf([&] { locked.Write("C9", 1.0); }), kErrSheetProtected);
  locked.Write("B1", std::u16string_view(u"unlocked"));
  EXPECT_EQ(locked.Read("B1"), Text(u"unlocked"));
}

TEST(XlsxEngine, ReplacedFormulasLeaveTheChain) {
  TempDir dir;
  const std::string path = Zipped("cells", dir);
  {
    XlsxWorkbooks books;
    books.Open(path, Access::kReadWrite);
    Worksheet& other = books.Get("cells.xlsx").Sheets(u"Other");
    other.Write("A1", 1.0);
    Worksheet& codes = books.Get("cells.xlsx").Sheets(u"Codes");
    for (const char* cell : {"E1", "C7", "C8"}) codes.Write(cell, 1.0);
    books.Get("cells.xlsx").Save();
  }
  EXPECT_EQ(LintXlsx(path, {}), "");
  // C6 and E10 are left: the chain stays with them.
  EXPECT_NE(Parts(path).at("xl/calcChain.xml").find("<c r=\"C6\" i=\"1\"/><c r=\"E10\" a=\"1\"/>"),
            std::string::npos);
}

// The chain's part, its relationship and its content type go with its last
// entry. A sheet without a dimension gets one, and an empty sheetData rows.
TEST(XlsxEngine, TheLastFormulaTakesTheChainWithIt) {
  TempDir dir;
  const std::string original = Zipped("one_formula", dir);
  const std::string copy = dir / "copy.xlsx";
  XlsxWorkbooks books;
  books.Open(original, Access::kReadOnly);
  books.Get("one_formula.xlsx").SaveAs(copy);
  books.Get("copy.xlsx").Sheets(u"Codes").Write("B1", std::u16string_view(u"no formula"));
  books.Get("copy.xlsx").Sheets(u"Empty").Write("C3", 3.0);
  books.Get("copy.xlsx").Save();
  books.Close();
  EXPECT_EQ(LintXlsx(copy, {}), "");
  const auto parts = Parts(copy);
  EXPECT_EQ(parts.count("xl/calcChain.xml"), 0u);
  EXPECT_EQ(parts.at("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
  EXPECT_EQ(parts.at("[Content_Types].xml").find("calcChain"), std::string::npos);
  EXPECT_NE(
      parts.at("xl/workbook.xml").find("</definedNames><calcPr fullCalcOnLoad=\"1\"/><oleSize"),
      std::string::npos);
  EXPECT_NE(
      parts.at("xl/worksheets/sheet1.xml").find("<sheetPr/><dimension ref=\"B1\"/><sheetData>"),
      std::string::npos);
  EXPECT_NE(
      parts.at("xl/worksheets/sheet2.xml")
          .find("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<dimension ref=\"C3\"/><sheetData><row r=\"3\"><c r=\"C3\"><v>3</v></c></row>"
                "</sheetData>"),
      std::string::npos);
}

// Real workbooks written by Excel: in each worksheet, a cell that holds a
// value, a new cell in a row, and a row after the last are written; the copy
// must differ from the original in those cells alone.
TEST(XlsxEngine, RealWorkbooksKeepEverythingButTheWrittenCells) {
  SOLVANE_REQUIRE_FIXTURES(fs::exists(kFixtures / "MANIFEST.md"),
                           "The real workbooks are not at " << kFixtures);
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".xlsx" && ext != ".xlsm") continue;
    SCOPED_TRACE(entry.path().filename().string());
    TempDir dir;
    const std::string original = dir / entry.path().filename().string();
    fs::copy_file(entry.path(), original);
    const std::string copy = dir / ("copy" + ext);
    XlsxWorkbooks books;
    books.Open(original, Access::kReadOnly);
    books.Get(entry.path().filename().string()).SaveAs(copy);
    // The first worksheet of the workbook.
    std::string names;
    for (const xlsx::SheetEntry& s :
         xlsx::ReadWorkbook(package::Package(Bytes(original), original)).sheets) {
      if (!s.part.empty()) {
        names = ToUtf8(s.name);
        break;
      }
    }
    ASSERT_FALSE(names.empty());
    Worksheet& sheet = books.Get(fs::path(copy).filename().string()).Sheets(FromUtf8(names));
    std::vector<WrittenCell> written;
    for (const WrittenCell& cell :
         {WrittenCell{"A1", true, "written over A1"}, WrittenCell{"C2", false, "", 2.5},
          WrittenCell{"B1000", true, "a row after the last"}}) {
      try {
        if (cell.is_text) {
          sheet.Write(cell.address, std::u16string_view(FromUtf8(cell.text)));
        } else {
          sheet.Write(cell.address, cell.number);
        }
        written.push_back(cell);
      } catch (const Declined&) {
        // A table's header: the cell stays as it was.
      }
    }
    books.Get(fs::path(copy).filename().string()).Save();
    books.Close();
    const std::string json = dir / "cells.json";
    testing_files::WriteFile(json, CellsJson(written));
    EXPECT_EQ(LintXlsx(copy, {}), "");
    EXPECT_EQ(CompareXlsx(original, copy, names, json), "");
    ++checked;
  }
  EXPECT_GE(checked, 8);
}

// The parts of testdata/`name` in `dir`/`name`, with `from` replaced by `to`
// in the part `part`.
std::string EditedCopy(const std::string& name, const TempDir& dir, const std::string& part,
                       const std::string& from, const std::string& to) {
  const fs::path folder = dir.path() / name;
  fs::copy(kTestData / name, folder, fs::copy_options::recursive);
  std::string xml = Bytes((folder / part).string());
  const std::size_t at = xml.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  xml.replace(at, from.size(), to);
  testing_files::WriteFile((folder / part).string(), xml);
  const std::string path = dir / (name + ".xlsx");
  const testing_files::Ran ran = testing_files::RunProgram(
      SOLVANE_PYTHON3, {(kTestData / "zip_folder.py").string(), folder.string(), path});
  EXPECT_TRUE(ran.ok) << ran.output;
  return path;
}

// Sheet "Codes" of a copy at `copy` of the workbook `original` (named
// structures.xlsx), opened in `books` to be written as a run writes it.
Worksheet& CodesOfACopy(XlsxWorkbooks& books, const std::string& original,
                        const std::string& copy) {
  books.Open(original, Access::kReadOnly);
  books.Get("structures.xlsx").SaveAs(copy);
  return books.Get(fs::path(copy).filename().string()).Sheets(u"Codes");
}

// A written master passes its shared formula on: to the next member as
// master, the range narrowed (B2:B5 less B2 and B4 is B3:B5); to the one
// member left as its own formula (C7:C8); and to each member of a group
// wider than a column, where the next member is not the top left of the
// rest (C7:D8). Only their <f> changes; the independent readers see every
// other cell as it was, formulas included.
TEST(XlsxEngine, AWrittenSharedMasterPassesItsFormulaOn) {
  struct Case {
    const char* what;
    std::vector<WrittenCell> written;
    std::string from, to;               // an edit of the sheet, or none
    std::vector<std::string> formulas;  // in the copy's part
  } const kCases[] = {
      {"to the next member",
       {{"B2", true, "written"}, {"B4", false, "", 4}, {"C7", false, "", 7}},
       "",
       "",
       {"<c r=\"B3\"><f t=\"shared\" si=\"0\" ref=\"B3:B5\">CG3*2+$CG$2</f><v>50</v></c>",
        "<c r=\"B5\"><f t=\"shared\" si=\"0\"/><v>90</v></c>",
        "<c r=\"C8\"><f>CG3+1</f><v>21</v></c>"}},
      {"to each member of a wider group",
       {{"C7", false, "", 7}},
       "<row r=\"7\"><c r=\"C7\"><f t=\"shared\" ref=\"C7:C8\" "
       "si=\"1\">CG2+1</f><v>11</v></c></row>\n"
       "<row r=\"8\"><c r=\"C8\"><f t=\"shared\" si=\"1\"/><v>21</v></c></row>",
       "<row r=\"7\"><c r=\"C7\"><f t=\"shared\" ref=\"C7:D8\" "
       "si=\"1\">CG2+$CG$2+A$1</f><v>21</v></c>"
       "<c r=\"D7\"><f t=\"shared\" si=\"1\"/><v>10</v></c></row>\n"
       "<row r=\"8\"><c r=\"C8\"><f t=\"shared\" si=\"1\"/><v>31</v></c>"
       "<c r=\"D8\"><f t=\"shared\" si=\"1\"/><v>10</v></c></row>",
       {"<c r=\"D7\"><f>CH2+$CG$2+B$1</f><v>10</v></c>",
        "<c r=\"C8\"><f>CG3+$CG$2+A$1</f><v>31</v></c>",
        "<c r=\"D8\"><f>CH3+$CG$2+B$1</f><v>10</v></c>"}},
      {"to the next member in a written row",
       {{"B2", false, "", 2}, {"CH2", false, "", 5}},
       "<c r=\"CG2\"><v>10</v></c>",
       "<c r=\"CG2\"><v>10</v></c><c r=\"CH2\"><f t=\"shared\" ref=\"CH2:CJ2\" "
       "si=\"2\">CG2+1</f><v>11</v></c><c r=\"CI2\"><f t=\"shared\" si=\"2\"/><v>12</v></c>"
       "<c r=\"CJ2\"><f t=\"shared\" si=\"2\"/><v>13</v></c>",
       {"<c r=\"CI2\"><f t=\"shared\" si=\"2\" ref=\"CI2:CJ2\">CH2+1</f><v>12</v></c>"
        "<c r=\"CJ2\"><f t=\"shared\" si=\"2\"/><v>13</v></c>",
        "<c r=\"B3\"><f t=\"shared\" si=\"0\" ref=\"B3:B5\">CG3*2+$CG$2</f><v>50</v></c>"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string original =
        c.from.empty() ? Zipped("structures", dir)
                       : EditedCopy("structures", dir, "xl/worksheets/sheet1.xml", c.from, c.to);
    const std::string copy = dir / "copy.xlsx";
    XlsxWorkbooks books;
    Worksheet& codes = CodesOfACopy(books, original, copy);
    for (const WrittenCell& cell : c.written) {
      if (cell.is_text) {
        codes.Write(cell.address, std::u16string_view(FromUtf8(cell.text)));
      } else {
        codes.Write(cell.address, cell.number);
      }
    }
    books.Get("copy.xlsx").Save();
    books.Close();
    const std::string sheet = PartOf(copy, "xl/worksheets/sheet1.xml");
    for (const std::string& formula : c.formulas) {
      EXPECT_NE(sheet.find(formula), std::string::npos) << formula << " in " << sheet;
    }
    const std::string json = dir / "cells.json";
    testing_files::WriteFile(json, CellsJson(c.written));
    EXPECT_EQ(LintXlsx(copy, {}), "");
    EXPECT_EQ(CompareXlsx(original, copy, "Codes", json), "");
    // The chain loses the written cells and keeps the members left, now
    // the master or formulas of their own.
    const std::string chain = PartOf(copy, "xl/calcChain.xml");
    for (const WrittenCell& cell : c.written) {
      EXPECT_EQ(chain.find("<c r=\"" + cell.address + "\""), std::string::npos) << chain;
    }
    EXPECT_NE(chain.find("<c r=\"B3\""), std::string::npos) << chain;
  }
}

// A written header names its column: a text as it is, a number as its
// text, unique in its table as Excel makes it ("Width" beside "Width" is
// "Width2"); the table part changes in that name alone.
TEST(XlsxEngine, AWrittenHeaderRenamesItsColumn) {
  TempDir dir;
  const std::string original = Zipped("structures", dir);
  const std::string copy = dir / "copy.xlsx";
  XlsxWorkbooks books;
  Worksheet& codes = CodesOfACopy(books, original, copy);
  codes.Write("CE2", std::u16string_view(u"width"));
  codes.Write("CF2", 7.5);
  codes.Write("E1", std::u16string_view());
  EXPECT_EQ(codes.Read("CE2"), Text(u"width2"));
  EXPECT_EQ(codes.Read("CF2"), Text(u"7.5"));
  EXPECT_EQ(codes.Read("E1"), Text(u"Column1"));
  books.Get("copy.xlsx").Save();
  books.Close();
  const std::string table = PartOf(copy, "xl/tables/table2.xml");
  EXPECT_NE(
      table.find("<tableColumn id=\"1\" name=\"width2\"/><tableColumn id=\"2\" name=\"7.5\"/>"),
      std::string::npos)
      << table;
  EXPECT_NE(PartOf(copy, "xl/tables/table1.xml").find("<tableColumn id=\"1\" name=\"Column1\"/>"),
            std::string::npos);
  const std::string json = dir / "cells.json";
  testing_files::WriteFile(
      json, CellsJson({{"CE2", true, "width2"}, {"CF2", true, "7.5"}, {"E1", true, "Column1"}}));
  EXPECT_EQ(LintXlsx(copy, {}), "");
  EXPECT_EQ(CompareXlsx(original, copy, "Codes", json), "");
}

// A header that a formula may name by its column's name, or by the name
// the write gives the column (the plan writes the number 1: "1", which
// [1] may name in any table), is declined at the open, as is one of a
// table that a query fills; another header is not.
TEST(XlsxEngine, DeclinesAHeaderThatAFormulaNames) {
  struct Case {
    const char* part;
    const char* from;
    const char* to;
    bool others_too;  // the other headers are declined too
  } const kCases[] = {
      {"xl/workbook.xml", "Codes!$CG$2", "SUM(Heights[Height])", false},
      {"xl/workbook.xml", "Codes!$CG$2", "SUM(Heights[1])", true},
      {"xl/worksheets/sheet1.xml", "CG2+1", "COUNT(Heights[[#This Row],[height]])", false},
      {"xl/tables/table1.xml", "<tableColumn id=\"2\" name=\"Kind\"/>",
       "<tableColumn id=\"2\" name=\"Kind\"><calculatedColumnFormula>Heights[@Height]"
       "</calculatedColumnFormula></tableColumn>",
       false},
      {"xl/tables/table2.xml", "totalsRowShown=\"0\"", "tableType=\"queryTable\"", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.to);
    TempDir dir;
    const std::string path = EditedCopy("structures", dir, c.part, c.from, c.to);
    XlsxWorkbooks books;
    try {
      books.Open(path, Access::kReadWrite, testing_files::WritesAt(u"Codes", {"CE2"}));
      ADD_FAILURE() << "not declined";
    } catch (const Declined& declined) {
      EXPECT_NE(declined.description().find("Cell CE2 of sheet \"Codes\""), std::string::npos)
          << declined.what();
    }
    if (!c.others_too) {
      books.Open(path, Access::kReadWrite, testing_files::WritesAt(u"Codes", {"CF2", "E1"}));
    }
  }
}

// The open judges each planned header write by the name the writes before
// it leave, as the run's writes will: "s" written into both headers of
// Heights names the second "s2", which a defined name names, so the open
// declines it there; a plan that passes leaves the names as they were.
TEST(XlsxEngine, APlannedHeaderIsJudgedByTheNameItWillGet) {
  TempDir dir;
  const std::string path =
      EditedCopy("structures", dir, "xl/workbook.xml", "Codes!$CG$2", "SUM(Heights[s2])");
  const auto headers = [](std::u16string_view text) {
    return WriteScope{u"Codes", [text](Worksheet&, CellWriter& into) {
                        into.Write("CE2", text);
                        into.Write("CF2", text);
                      }};
  };
  XlsxWorkbooks books;
  try {
    books.Open(path, Access::kReadWrite, headers(u"s"));
    ADD_FAILURE() << "not declined";
  } catch (const Declined& declined) {
    EXPECT_NE(declined.description().find("Cell CF2 of sheet \"Codes\""), std::string::npos)
        << declined.what();
  }
  books.Open(path, Access::kReadWrite, headers(u"q"));
  Worksheet& codes = books.Get(std::filesystem::path(path).filename().string()).Sheets(u"Codes");
  codes.Write("CE2", std::u16string_view(u"q"));
  EXPECT_EQ(codes.Read("CE2"), Text(u"q"));
  codes.Write("CF2", std::u16string_view(u"q"));
  EXPECT_EQ(codes.Read("CF2"), Text(u"q2"));
}

// A formula saved without its result is never read as an empty cell, as
// openpyxl saves one (an empty <v>) or as others do (no <v>), nor is a
// member of a shared or array formula without one; a text result that is
// truly empty reads as the empty cell it shows.
TEST(XlsxEngine, AFormulaWithoutItsResultIsNotRead) {
  TempDir dir;
  const std::string made = dir / "openpyxl.xlsx";
  const testing_files::Ran ran = testing_files::RunProgram(
      SOLVANE_PYTHON3, {"-c",
                        "import sys, openpyxl\n"
                        "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Codes'\n"
                        "ws['A1'] = 'a code'; ws['A2'] = '=\"E\"&\"ND\"'\n"
                        "wb.save(sys.argv[1])\n",
                        made});
  ASSERT_TRUE(ran.ok) << ran.output;
  const std::string saved = PartOf(made, "xl/worksheets/sheet1.xml");
  ASSERT_NE(saved.find("<f>\"E\"&amp;\"ND\"</f><v"), std::string::npos) << saved;
  XlsxWorkbooks books;
  books.Open(made, Access::kReadOnly);
  Worksheet& sheet = books.Get("openpyxl.xlsx").Sheets(u"Codes");
  EXPECT_EQ(sheet.Read("A1"), Text(u"a code"));
  try {
    sheet.Read("A2");
    ADD_FAILURE() << "A2 was read";
  } catch (const Declined& declined) {
    EXPECT_NE(declined.description().find("Cell A2 of sheet \"Codes\" of \"openpyxl.xlsx\" holds a "
                                          "formula saved without its result"),
              std::string::npos)
        << declined.what();
  }
  books.Close();

  const std::string path = EditedCopy(
      "one_formula", dir, "xl/worksheets/sheet1.xml", "<c r=\"B1\"><f>1+1</f><v>2</v></c>",
      "<c r=\"B1\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"C1\"><f>1+1</f></c>"
      "<c r=\"D1\" t=\"str\"><f>\"a\"</f></c><c r=\"E1\"><f t=\"shared\" ref=\"E1:F1\" "
      "si=\"0\">1</f><v>1</v></c><c r=\"F1\"><f t=\"shared\" si=\"0\"/></c><c r=\"G1\"><f "
      "t=\"array\" ref=\"G1:G2\">1</f></c><c r=\"H1\"/>");
  books.Open(path, Access::kReadOnly);
  Worksheet& codes = books.Get("one_formula.xlsx").Sheets(u"Codes");
  EXPECT_EQ(codes.Read("B1"), CellValue());
  EXPECT_EQ(codes.Read("E1"), CellValue(1.0));
  EXPECT_EQ(codes.Read("H1"), CellValue());
  for (const char* cell : {"C1", "D1", "F1", "G1", "G2"}) {
    EXPECT_THROW(codes.Read(cell), Declined) << cell;
  }
}

// A style index that is no index is damage, never written back changed.
TEST(XlsxEngine, AStyleIndexThatIsNoIndexIsDamage) {
  struct Case {
    const char* from;
    const char* to;
  } const kCases[] = {
      {"<c r=\"B1\">", "<c r=\"B1\" s=\"-1\">"},
      {"<c r=\"B1\">", "<c r=\"B1\" s=\"4294967296\">"},
      {"<row r=\"1\">", "<row r=\"1\" s=\"-2\" customFormat=\"1\">"},
      {"<sheetPr/>", "<sheetPr/><cols><col min=\"1\" max=\"3\" style=\"x\"/></cols>"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    const std::string path =
        EditedCopy("one_formula", dir, "xl/worksheets/sheet1.xml", c.from, c.to);
    XlsxWorkbooks books;
    books.Open(path, Access::kReadWrite);
    try {
      books.Get("one_formula.xlsx").Sheets(u"Codes").Read("A1");
      ADD_FAILURE() << c.to << " was read";
    } catch (const Declined& declined) {
      EXPECT_NE(declined.description().find("style index"), std::string::npos) << declined.what();
    }
  }
  // One beyond the cell formats the workbook defines is declined where it
  // would be written (here there are none: the package has no styles).
  TempDir dir;
  const std::string path = EditedCopy("one_formula", dir, "xl/worksheets/sheet1.xml",
                                      "<c r=\"B1\">", "<c r=\"B1\" s=\"3\">");
  XlsxWorkbooks books;
  EXPECT_THROW(books.Open(path, Access::kReadWrite, testing_files::WritesAt(u"Codes", {"B1"})),
               Declined);
  books.Open(path, Access::kReadWrite, testing_files::WritesAt(u"Codes", {"C1"}));
  EXPECT_EQ(books.Get("one_formula.xlsx").Sheets(u"Codes").Read("B1"), CellValue(2.0));
}

TEST(XlsxEngine, DeclinesStrictAndBinaryWorkbooks) {
  struct Case {
    const char* what;
    const char* part;
    const char* from;
    const char* to;
  } const kCases[] = {
      {"Strict Open XML", "_rels/.rels", "http://schemas.openxmlformats.org/officeDocument/2006/",
       "http://purl.oclc.org/ooxml/officeDocument/"},
      {"Excel Binary Workbook", "[Content_Types].xml",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
       "application/vnd.ms-excel.sheet.binary.macroEnabled.main"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    const std::string path = EditedCopy("one_formula", dir, c.part, c.from, c.to);
    XlsxWorkbooks books;
    std::string refused;
    try {
      books.Open(path, Access::kReadOnly);
      ADD_FAILURE() << c.what << " opened";
    } catch (const Declined& declined) {
      refused = declined.description();
      EXPECT_NE(refused.find(c.what), std::string::npos) << declined.what();
    }
    // The engine's probe declines it before any open, as the open would.
    std::error_code error;
    const platform::File opened = platform::OpenToRead(path, error);
    const Probe probe = kXlsxEngine.probe(FileStart(path, opened));
    EXPECT_EQ(probe.answer, Probe::kDeclined) << c.what;
    ASSERT_TRUE(probe.declined.has_value()) << c.what;
    EXPECT_EQ(probe.declined->description(), refused);
  }
}

TEST(XlsxEngine, ReadsDatesAsExcelKeepsThem) {
  TempDir dir;
  const std::string path = EditedCopy(
      "one_formula", dir, "xl/worksheets/sheet1.xml", "<c r=\"B1\"><f>1+1</f><v>2</v></c>",
      "<c r=\"B1\" t=\"d\"><v>12:00:00</v></c><c r=\"C1\" t=\"d\"><v>2024-01-31T12:00</v></c>"
      "<c r=\"D1\" t=\"d\"><v>1900-02-28</v></c><c r=\"E1\" t=\"d\"><v>yesterday</v></c>");
  XlsxWorkbooks books;
  books.Open(path, Access::kReadOnly);
  Worksheet& codes = books.Get("one_formula.xlsx").Sheets(u"Codes");
  EXPECT_EQ(codes.Read("B1"), CellValue(0.5));
  EXPECT_EQ(codes.Read("C1"), CellValue(45322.5));
  EXPECT_EQ(codes.Read("D1"), CellValue(59.0));  // before Excel's 29 February 1900
  EXPECT_EQ(codes.Read("E1"), CellValue(CellError{kExcelValue}));
  books.Close();
  TempDir other;
  const std::string nan =
      EditedCopy("one_formula", other, "xl/worksheets/sheet1.xml", "<v>2</v>", "<v>nan</v>");
  books.Open(nan, Access::kReadOnly);
  EXPECT_EQ(ErrorNumberOf([&] { books.Get("one_formula.xlsx").Sheets(u"Codes").Read("A1"); }),
            kErrNotWorkbook);
}

// A copy closed unwritten is not read again when it is opened again, unless
// another program has written it meanwhile; and a saved workbook is copied
// as saved.
TEST(XlsxEngine, ACopyOpenedAgainIsTheFileAsItNowIs) {
  TempDir dir;
  const std::string path = Zipped("one_formula", dir);
  const std::string copy = dir / "copy.xlsx";
  XlsxWorkbooks books;
  books.Open(path, Access::kReadOnly);
  books.Get("one_formula.xlsx").SaveAs(copy);
  books.Close();
  {
    // Another program writes the copy in place: the same file, other bytes.
    XlsxWorkbooks other;
    const std::string elsewhere = dir / "elsewhere.xlsx";
    other.Open(path, Access::kReadOnly);
    other.Get("one_formula.xlsx").SaveAs(elsewhere);
    other.Get("elsewhere.xlsx").Sheets(u"Codes").Write("A1", std::u16string_view(u"theirs"));
    other.Get("elsewhere.xlsx").Save();
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << Bytes(elsewhere);
  }
  books.Open(copy, Access::kReadWrite);
  Worksheet& codes = books.Get("copy.xlsx").Sheets(u"Codes");
  EXPECT_EQ(codes.Read("A1"), Text(u"theirs"));
  codes.Write("A2", 2.0);
  books.Get("copy.xlsx").Save();
  books.Get("copy.xlsx").SaveAs(dir / "second.xlsx");
  books.Close();
  books.Open(dir / "second.xlsx", Access::kReadOnly);
  EXPECT_EQ(books.Get("second.xlsx").Sheets(u"Codes").Read("A2"), CellValue(2.0));
  EXPECT_EQ(books.Get("second.xlsx").Sheets(u"Codes").Read("A1"), Text(u"theirs"));
}

// The chain's relationship goes with it, also when it spells the part's
// name in another case.
TEST(XlsxEngine, TheChainsRelationshipGoesWhateverItsCase) {
  TempDir dir;
  const std::string path = EditedCopy("one_formula", dir, "xl/_rels/workbook.xml.rels",
                                      "Target=\"calcChain.xml\"", "Target=\"CalcChain.xml\"");
  XlsxWorkbooks books;
  books.Open(path, Access::kReadWrite);
  books.Get("one_formula.xlsx").Sheets(u"Codes").Write("B1", 1.0);
  books.Get("one_formula.xlsx").Save();
  books.Close();
  EXPECT_EQ(LintXlsx(path, {}), "");
  EXPECT_EQ(Parts(path).at("xl/_rels/workbook.xml.rels").find("alcChain"), std::string::npos);
}

TEST(XlsxEngine, RefusesWhatIsNoExcelWorkbook) {
  TempDir dir;
  XlsxWorkbooks books;
  const std::string text = dir / "text.xlsx";
  testing_files::WriteFile(text, "not a workbook");
  EXPECT_EQ(ErrorNumberOf([&] { books.Open(text, Access::kReadOnly); }), kErrNotWorkbook);
  EXPECT_EQ(ErrorNumberOf([&] { books.Open(dir / "none.xlsx", Access::kReadOnly); }),
            kErrFileNotFound);
  // Real files of other kinds: an OpenDocument package, and compound files
  // (an encrypted package is one, and so is an .xls: that one encrypted is
  // refused as encrypted by the engines' table, sheet/engines_test.cpp).
  // The picks above were checked; missing fixtures are said, not passed
  // over.
  const std::string ods = (kFixtures / "sheetjs_1904.ods").string();
  const fs::path xls = fs::path(SOLVANE_FIXTURES_DIR);
  const std::string encrypted = (xls / "encrypted_rc4_password_is_password.xls").string();
  const std::string dates = (xls / "excel2000_dates.xls").string();
  SOLVANE_REQUIRE_FIXTURES(fs::exists(ods) && fs::exists(encrypted) && fs::exists(dates),
                           "The real workbooks are not at " << kFixtures << " and " << xls);
  EXPECT_THROW(books.Open(ods, Access::kReadOnly), NotSpreadsheetMl);
  EXPECT_EQ(ErrorNumberOf([&] { books.Open(encrypted, Access::kReadOnly); }), kErrNotWorkbook);
  EXPECT_EQ(ErrorNumberOf([&] { books.Open(dates, Access::kReadOnly); }), kErrNotWorkbook);
}

}  // namespace
}  // namespace solvane::sheet
