// The engines side by side: which engine a file goes to, and that the xls
// and the office engine read the same cells from every readable real
// workbook. They differ on purpose in one place: a formula cell, whose
// cached result the xls engine gives as the file holds it, while the office
// recalculates it on load.
#include "sheet/engines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "interpret/utf.h"
#include "sheet/declined.h"
#include "sheet/ods/ods_engine.h"
#include "sheet/office/office_testing.h"
#include "sheet/testing/content_diff.h"
#include "sheet/testing/planned_writes.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/verify.h"
#include "sheet/xls/xls_engine.h"
#include "sheet/xlsx/xlsx_engine.h"

namespace solvane::sheet {
namespace {

using testing_files::TempDir;
using testing_files::WriteFile;

const std::filesystem::path kFixtures = SOLVANE_FIXTURES_DIR;
const std::filesystem::path kXlsxFixtures = kFixtures.parent_path() / "real-xlsx-ods";

#define REQUIRE_FIXTURES()                                \
  SOLVANE_REQUIRE_FIXTURES(                               \
      std::filesystem::exists(kFixtures / "MANIFEST.md"), \
      "The real workbooks are not at " << kFixtures << "; nothing to compare")

std::string ColumnLetters(int column) {
  std::string letters;
  for (int c = column; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters;
}

// "SHEET\tA1" for every formula cell of the workbook.
std::set<std::string> FormulaCells(const std::string& path) {
  const std::string listing =
      xls_testing::RunChecker({SOLVANE_XLS_TESTING_DIR "/formula_cells.py", "--", path});
  std::set<std::string> cells;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) cells.insert(line);
  return cells;
}

TEST(Engines, ChoiceIsMadeByContent) {
  REQUIRE_FIXTURES();
  TempDir dir;
  std::filesystem::copy_file(kFixtures / "excel2000_dates.xls", dir / "no-extension");
  WriteFile(dir / "flat.xls", "<?xml version=\"1.0\"?><office:document/>");
  EXPECT_EQ(EngineFor(dir / "no-extension"), "xls");
  EXPECT_EQ(EngineFor(dir / "flat.xls"), "office");
  EXPECT_EQ(EngineFor(dir / "flat.xls", EngineChoice{"xls"}), "xls");
  EXPECT_EQ(EngineFor(dir / "no-extension", EngineChoice{"office"}), "office");
  // A zip package goes to the xlsx engine when it holds SpreadsheetML.
  std::filesystem::copy_file(kXlsxFixtures / "poi_comments.xlsx", dir / "book.ods");
  std::filesystem::copy_file(kXlsxFixtures / "sheetjs_1904.ods", dir / "book.xlsx");
  EXPECT_EQ(EngineFor(dir / "book.ods"), "xlsx");
  EXPECT_EQ(EngineFor(dir / "book.xlsx"), "ods");
  EXPECT_EQ(EngineFor(dir / "book.xlsx", EngineChoice{"xlsx"}), "xlsx");
  // An OpenDocument spreadsheet, packaged or flat, goes to the ods engine;
  // an XML file of another kind to the office.
  std::filesystem::copy_file(kXlsxFixtures / "sheetjs_crlf.fods", dir / "flat.txt");
  EXPECT_EQ(EngineFor(dir / "flat.txt"), "ods");
  EXPECT_EQ(EngineFor(dir / "book.ods", EngineChoice{"ods"}), "ods");
  EXPECT_EQ(ParseEngineChoice("ods"), EngineChoice{"ods"});
  EXPECT_EQ(ParseEngineChoice("xlsx"), EngineChoice{"xlsx"});
  EXPECT_EQ(ParseEngineChoice("office"), EngineChoice{"office"});
  EXPECT_EQ(ParseEngineChoice("Office"), std::nullopt);
  EXPECT_EQ(EngineWords(), (std::vector<std::string_view>{"auto", "xls", "ods", "xlsx", "office"}));
}

// An encrypted workbook is refused as encrypted before any copy, whichever
// engine is asked for: the format that knows its encryption says so also
// when another engine's format is chosen.
TEST(Engines, EncryptedIsRefusedWhateverTheChoice) {
  REQUIRE_FIXTURES();
  TempDir dir;
  const std::string locked = dir / "locked.xls";
  std::filesystem::copy_file(kFixtures / "encrypted_rc4_password_is_password.xls", locked);
  for (const char* choice : {"auto", "xls", "xlsx", "ods", "office"}) {
    std::unique_ptr<Workbooks> books = MakeWorkbooks(EngineChoice{choice});
    try {
      books->Open(locked, Access::kReadOnly);
      ADD_FAILURE() << choice << ": opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kErrEncrypted) << choice << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("RC4"), std::string::npos) << choice << ": " << e.what();
    }
  }
  EXPECT_EQ(EncryptionOf(locked), "RC4 encryption");
}

// An Excel 97-2003 workbook opens, copies and saves with no office process;
// one the xls engine declines goes to the office when it is there.
TEST(Engines, DeclinedWorkbooksGoToTheOffice) {
  REQUIRE_FIXTURES();
  TempDir dir;
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  const std::string modern = (kFixtures / "excel2000_dates.xls").string();
  engines->Open(modern, Access::kReadOnly);
  EXPECT_FALSE(std::holds_alternative<std::monostate>(
      engines->Get("excel2000_dates.xls").Sheets(u"DateTest").Read("A1")));
  const std::string old = (kFixtures / "excel95_biff7_japanese_2sheets.xls").string();
  if (!OfficeAvailable()) {
    try {
      engines->Open(old, Access::kReadOnly);
      ADD_FAILURE() << "opened";
    } catch (const XlsDeclined& e) {
      EXPECT_NE(std::string(e.what()).find("Install LibreOffice"), std::string::npos) << e.what();
    }
    return;
  }
  engines->Open(old, Access::kReadOnly);
  Workbook& book = engines->Get("excel95_biff7_japanese_2sheets.xls");
  EXPECT_FALSE(std::holds_alternative<std::monostate>(book.Sheets(u"Sheet1-ASC").Read("A1")));
  engines->Close();
  // Forced to the xls engine, the same file is refused with the reason, and
  // the advice does not ask for what is installed.
  std::unique_ptr<Workbooks> xls_only = MakeWorkbooks(EngineChoice{"xls"});
  try {
    xls_only->Open(old, Access::kReadOnly);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrNotWorkbook);
    const std::string message = e.what();
    EXPECT_NE(message.find("older than Excel 97"), std::string::npos) << message;
    EXPECT_EQ(message.find("Install LibreOffice"), std::string::npos) << message;
    EXPECT_NE(message.find("engine choice auto or office"), std::string::npos) << message;
  }
}

// The office engine is a module that the engines load: what it throws is
// caught here as the solvane::Error it is, with its number and description.
TEST(Engines, OfficeErrorsCrossTheModuleIntact) {
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  std::unique_ptr<Workbooks> office = MakeWorkbooks(EngineChoice{"office"});
  testing_files::ExpectError(kErrFileNotFound, "gone.xls",
                             [&] { office->Open(dir / "gone.xls", Access::kReadOnly); });
}

// The rules of names hold across engines: two files of one name cannot be
// open at once, though different engines read them.
TEST(Engines, OneNameIsOneWorkbookAcrossEngines) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "old");
  std::filesystem::create_directories(dir.path() / "new");
  std::filesystem::copy_file(SOLVANE_EXAMPLES_DIR "/survey.xls", dir.path() / "old/survey.xlsx");
  std::filesystem::copy_file(SOLVANE_EXAMPLES_DIR "/survey.xlsx", dir.path() / "new/survey.xlsx");
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  engines->Open(dir / "old/survey.xlsx", Access::kReadWrite);
  engines->Get("survey.xlsx").Sheets(u"Codes").Write("CF1", 1.0);
  EXPECT_EQ(testing_files::ErrorNumberOf(
                [&] { engines->Open(dir / "new/survey.xlsx", Access::kReadOnly); }),
            kErrEngine);
  engines->Open(dir / "old/survey.xlsx", Access::kReadWrite);  // the same file: it stays open
  EXPECT_EQ(engines->Get("survey.xlsx").Sheets(u"Codes").Read("CF1"), CellValue(1.0));
}

// A workbook the xlsx engine declines at the open, told what a run writes,
// goes to the office; forced to the xlsx engine, it is refused with the
// reason. Here the run writes the header of a table column that a defined
// name names (Heights[Height]).
TEST(Engines, DeclinedXlsxGoesToTheOffice) {
  TempDir dir;
  const std::filesystem::path parts = dir.path() / "structures";
  std::filesystem::copy(SOLVANE_XLSX_TESTDATA_DIR "/structures", parts,
                        std::filesystem::copy_options::recursive);
  const std::string workbook = (parts / "xl/workbook.xml").string();
  std::string xml = testing_files::Bytes(workbook);
  xml.replace(xml.find("Codes!$CG$2"), 11, "SUM(Heights[Height])");
  testing_files::WriteFile(workbook, xml);
  const std::string path = dir / "cells.xlsx";
  const testing_files::Ran zipped = testing_files::RunProgram(
      SOLVANE_PYTHON3, {SOLVANE_XLSX_TESTDATA_DIR "/zip_folder.py", parts.string(), path});
  ASSERT_TRUE(zipped.ok) << zipped.output;
  const WriteScope run = testing_files::WritesAt(u"Codes", {"CE2"});
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  if (!OfficeAvailable()) {
    try {
      engines->Open(path, Access::kReadOnly, run);
      ADD_FAILURE() << "opened";
    } catch (const Declined& e) {
      EXPECT_NE(std::string(e.what()).find("Install LibreOffice"), std::string::npos) << e.what();
    }
    return;
  }
  engines->Open(path, Access::kReadOnly, run);
  EXPECT_EQ(engines->Get("cells.xlsx").Sheets(u"Codes").Read("A1"),
            CellValue(std::u16string(u"TERRAIN CODE")));
  engines->Close();
  std::unique_ptr<Workbooks> xlsx_only = MakeWorkbooks(EngineChoice{"xlsx"});
  try {
    xlsx_only->Open(path, Access::kReadOnly, run);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Cell CE2 of sheet \"Codes\""), std::string::npos) << message;
    EXPECT_NE(message.find("engine choice auto or office"), std::string::npos) << message;
  }
}

// What the xlsx engine writes for numbers and texts of every kind,
// LibreOffice reads back as written: escapes of characters XML cannot hold,
// a literal escape, white space and line breaks, a lone surrogate (as
// U+FFFD). (A tab it reads as nothing, written raw or escaped.)
TEST(Engines, OfficeReadsTheXlsxEnginesNumbersAndTexts) {
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  const std::string path = dir / "cells.xlsx";
  const testing_files::Ran zipped = testing_files::RunProgram(
      SOLVANE_PYTHON3,
      {SOLVANE_XLSX_TESTDATA_DIR "/zip_folder.py", SOLVANE_XLSX_TESTDATA_DIR "/cells", path});
  ASSERT_TRUE(zipped.ok) << zipped.output;
  const std::pair<WriteValue, CellValue> kCells[] = {
      {0.1, 0.1},
      {1.0 / 3, 1.0 / 3},
      {DBL_MAX, DBL_MAX},
      {9007199254740993.0, 9007199254740993.0},
      {std::int16_t{-32768}, -32768.0},
      {std::u16string_view(u"2"), std::u16string(u"2")},
      {std::u16string_view(u" a b\nc "), std::u16string(u" a b\nc ")},
      {std::u16string_view(u"<&>\"'"), std::u16string(u"<&>\"'")},
      {std::u16string_view(u"\x01 and _x0041_"), std::u16string(u"\x01 and _x0041_")},
      {std::u16string_view(u"\U0001F5FA map"), std::u16string(u"\U0001F5FA map")},
      {std::u16string_view(u"lone \xD800 half"), std::u16string(u"lone \xFFFD half")},
  };
  {
    XlsxWorkbooks books;
    books.Open(path, Access::kReadWrite);
    Worksheet& codes = books.Get("cells.xlsx").Sheets(u"Codes");
    int row = 30;
    for (const auto& [value, read] : kCells) codes.Write("B" + std::to_string(row++), value);
    books.Get("cells.xlsx").Save();
  }
  OfficeWorkbooks office;
  office.Open(path, Access::kReadOnly);
  Worksheet& codes = office.Get("cells.xlsx").Sheets(u"Codes");
  int row = 30;
  for (const auto& [value, read] : kCells) {
    const std::string address = "B" + std::to_string(row++);
    EXPECT_EQ(codes.Read(address), read) << address << ": " << Show(codes.Read(address));
  }
  office.Close();
}

// "SHEET\tA1" for every formula cell of the .xlsx workbook, as openpyxl
// reads it, and "SHEET\t*" for a sheet with a pivot table, which the office
// lays out anew from the pivot cache as it opens the workbook.
std::set<std::string> XlsxFormulaCells(const std::string& path) {
  const std::string listing = xls_testing::RunChecker(
      {"-c",
       "import openpyxl, sys\n"
       "for ws in openpyxl.load_workbook(sys.argv[1]).worksheets:\n"
       "    if ws._pivots: print(ws.title + '\\t*')\n"
       "    for row in ws.iter_rows():\n"
       "        for c in row:\n"
       "            if c.data_type == 'f': print(ws.title + '\\t' + c.coordinate)\n",
       path});
  std::set<std::string> cells;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) cells.insert(line);
  return cells;
}

// The workbooks of `folder` with one of `extensions` that `Engine` opens.
template <class Engine, class Check>
void ForEachReadable(const std::filesystem::path& folder,
                     std::initializer_list<std::string_view> extensions, const Check& check) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    Engine engine;
    try {
      engine.Open(entry.path().string(), Access::kReadOnly);
    } catch (const Error&) {
      continue;  // encrypted, damaged, or a format the engine declines
    }
    engine.Close();
    SCOPED_TRACE(entry.path().filename().string());
    check(entry.path());
  }
}

// Every cell of every sheet of the workbooks reads in `Engine` as in the
// office, but for formulas the office recalculated; gives the cells compared.
template <class Engine>
int ReadsAsTheOfficeDoes(
    const std::filesystem::path& folder, std::initializer_list<std::string_view> extensions,
    const std::function<std::set<std::string>(const std::string&)>& formula_cells) {
  OfficeWorkbooks office;
  int compared = 0;
  ForEachReadable<Engine>(folder, extensions, [&](const std::filesystem::path& file) {
    const std::string path = file.string();
    const std::string name = file.filename().string();
    Engine engine;
    engine.Open(path, Access::kReadOnly);
    office.Open(path, Access::kReadOnly);
    const WorkbookContent content = OfficeTesting::Contents(office, name);
    const std::set<std::string> formulas = formula_cells(path);
    std::vector<std::string> recalculated;
    for (const SheetContent& sheet : content.sheets) {
      Worksheet& mine = engine.Get(name).Sheets(sheet.name);
      for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
          const std::string address =
              ColumnLetters(static_cast<int>(c) + 1) + std::to_string(r + 1);
          const CellValue ours = mine.Read(address);
          const CellValue theirs = sheet.rows[r][c];
          ++compared;
          if (ours == theirs) continue;
          if (formulas.count(ToUtf8(sheet.name) + "\t" + address) ||
              formulas.count(ToUtf8(sheet.name) + "\t*")) {
            recalculated.push_back(ToUtf8(sheet.name) + "!" + address + ": " + Show(ours) +
                                   ", recalculated " + Show(theirs));
            continue;
          }
          ADD_FAILURE() << ToUtf8(sheet.name) << "!" << address << ": ours " << Show(ours)
                        << ", office " << Show(theirs);
        }
      }
    }
    for (const std::string& difference : recalculated) {
      ::testing::Test::RecordProperty("formula", name + " " + difference);
    }
    office.Close();
  });
  return compared;
}

TEST(Engines, XlsAndOfficeReadTheSameCells) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_GT(ReadsAsTheOfficeDoes<XlsWorkbooks>(kFixtures, {".xls"}, FormulaCells), 1000);
}

TEST(Engines, XlsxAndOfficeReadTheSameCells) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_GT(
      ReadsAsTheOfficeDoes<XlsxWorkbooks>(kXlsxFixtures, {".xlsx", ".xlsm"}, XlsxFormulaCells),
      400);
}

// "SHEET\tA1" for every cell of the OpenDocument spreadsheet that the office
// may read otherwise, as python3-odf reads it (repeated cells expanded, as
// far as a sheet that holds the fixtures' content reaches): formula cells
// (with the whole result of an array formula), and truth values, which the office reads as the
// numbers 1 and 0 where their cell's style shows numbers (the other engines give "True" and
// "False", as the automation model does).
std::set<std::string> OdsFormulaCells(const std::string& path) {
  const std::string listing = xls_testing::RunChecker(
      {"-c",
       "import sys, zipfile, io\n"
       "from odf.opendocument import load\n"
       "from odf.namespaces import TABLENS, OFFICENS\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "if not data.startswith(b'PK'):\n"
       "    z = io.BytesIO(); w = zipfile.ZipFile(z, 'w')\n"
       "    w.writestr('mimetype', 'application/vnd.oasis.opendocument.spreadsheet')\n"
       "    w.writestr('content.xml', data); w.close(); data = z.getvalue()\n"
       "doc = load(io.BytesIO(data))\n"
       "def letters(c):\n"
       "    s = ''\n"
       "    while c: c, r = divmod(c - 1, 26); s = chr(65 + r) + s\n"
       "    return s\n"
       "for t in doc.getElementsByType(__import__('odf.table').table.Table):\n"
       "    name = t.getAttrNS(TABLENS, 'name'); row = 0\n"
       "    for r in t.getElementsByType(__import__('odf.table').table.TableRow):\n"
       "        rows = int(r.getAttrNS(TABLENS, 'number-rows-repeated') or 1)\n"
       "        col = 0\n"
       "        for c in r.childNodes:\n"
       "            if c.qname[0] != TABLENS: continue\n"
       "            cols = int(c.getAttrNS(TABLENS, 'number-columns-repeated') or 1)\n"
       "            if c.getAttrNS(TABLENS, 'formula') or c.getAttrNS(OFFICENS, 'value-type') == "
       "'boolean':\n"
       "                # an array formula: its whole result\n"
       "                h = max(rows, int(c.getAttrNS(TABLENS, 'number-matrix-rows-spanned') or "
       "1))\n"
       "                w = max(cols, int(c.getAttrNS(TABLENS, 'number-matrix-columns-spanned') or "
       "1))\n"
       "                for i in range(min(h, 2000)):\n"
       "                    for j in range(min(w, 200)):\n"
       "                        print('%s\\t%s%d' % (name, letters(col + j + 1), row + i + 1))\n"
       "            col += cols\n"
       "        row += rows\n",
       path});
  std::set<std::string> cells;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) cells.insert(line);
  return cells;
}

TEST(Engines, OdsAndOfficeReadTheSameCells) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_GT(ReadsAsTheOfficeDoes<OdsWorkbooks>(kXlsxFixtures, {".ods", ".fods"}, OdsFormulaCells),
            400);
  EXPECT_GT(ReadsAsTheOfficeDoes<OdsWorkbooks>(SOLVANE_EXAMPLES_DIR, {".ods"}, OdsFormulaCells),
            20);
}

// What an engine writes, the office reads: in the copy of every readable
// real workbook, its first sheet holds the written cells and every other
// cell of every sheet reads as in the original. Gives the copies checked.
// Formula cells (as `formula_cells` lists them) may read otherwise: the
// office recalculates some on load, from the written cells, and lays out
// pivot tables anew.
template <class Engine>
int OfficeReadsTheCopiesAsWritten(
    const std::filesystem::path& folder, std::initializer_list<std::string_view> extensions,
    const std::function<std::set<std::string>(const std::string&)>& formula_cells) {
  OfficeWorkbooks office;
  int copies = 0;
  ForEachReadable<Engine>(folder, extensions, [&](const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    TempDir dir;
    const std::string copy = dir / ("copy-" + name);
    Engine engine;
    engine.Open(file.string(), Access::kReadOnly);
    office.Open(file.string(), Access::kReadOnly);
    WorkbookContent expected = OfficeTesting::Contents(office, name);
    office.Close();
    engine.Get(name).SaveAs(copy);
    engine.Close();
    engine.Open(copy, Access::kReadWrite);
    Worksheet& sheet = engine.Get("copy-" + name).Sheets(expected.sheets[0].name);
    struct Written {
      int row, column;  // 0-based
      WriteValue value;
      CellValue read;
    };
    const Written cells[] = {
        {0, 0, std::u16string_view(u"first"), std::u16string(u"first")},
        {1, 1, std::int16_t{10}, 10.0},
        {2, 3, 0.1, 0.1},
        {6, 82, std::u16string_view(u"Check Code"), std::u16string(u"Check Code")},
    };
    auto& rows = expected.sheets[0].rows;
    for (const Written& cell : cells) {
      try {
        sheet.Write(ColumnLetters(cell.column + 1) + std::to_string(cell.row + 1), cell.value);
      } catch (const Declined&) {
        continue;  // a table's header, say: the cell stays as it was
      }
      if (rows.size() <= static_cast<std::size_t>(cell.row)) rows.resize(cell.row + 1);
      for (auto& row : rows) {
        if (row.size() <= static_cast<std::size_t>(cell.column)) row.resize(cell.column + 1);
      }
      rows[cell.row][cell.column] = cell.read;
    }
    engine.Get("copy-" + name).Save();
    engine.Close();
    office.Open(copy, Access::kReadOnly);
    WorkbookContent got = OfficeTesting::Contents(office, "copy-" + name);
    office.Close();
    const std::set<std::string> formulas = formula_cells(file.string());
    for (WorkbookContent* content : {&expected, &got}) {
      for (SheetContent& s : content->sheets) {
        if (formulas.count(ToUtf8(s.name) + "\t*")) s.rows.clear();
        for (std::size_t r = 0; r < s.rows.size(); ++r) {
          for (std::size_t c = 0; c < s.rows[r].size(); ++c) {
            if (formulas.count(ToUtf8(s.name) + "\t" + ColumnLetters(static_cast<int>(c) + 1) +
                               std::to_string(r + 1))) {
              s.rows[r][c] = CellValue();
            }
          }
        }
      }
    }
    // The used area of a sheet is as wide as its widest row.
    for (auto& row : rows)
      row.resize(got.sheets[0].rows.empty() ? 0 : got.sheets[0].rows[0].size());
    EXPECT_EQ(FirstDifference(expected, got), "");
    ++copies;
  });
  return copies;
}

TEST(Engines, OfficeReadsTheXlsEnginesCopiesAsWritten) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  // The office recalculates nothing in an .xls: every cell reads as written.
  EXPECT_GE(OfficeReadsTheCopiesAsWritten<XlsWorkbooks>(
                kFixtures, {".xls"}, [](const std::string&) { return std::set<std::string>(); }),
            9);
}

TEST(Engines, OfficeReadsTheXlsxEnginesCopiesAsWritten) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_GE(OfficeReadsTheCopiesAsWritten<XlsxWorkbooks>(kXlsxFixtures, {".xlsx", ".xlsm"},
                                                         XlsxFormulaCells),
            8);
}

TEST(Engines, OfficeReadsTheOdsEnginesCopiesAsWritten) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_GE(OfficeReadsTheCopiesAsWritten<OdsWorkbooks>(kXlsxFixtures, {".ods", ".fods"},
                                                        OdsFormulaCells),
            8);
}

}  // namespace
}  // namespace solvane::sheet
