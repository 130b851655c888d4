// The engines side by side: which engine a file goes to, and that the xls
// and the office engine read the same cells from every readable real
// workbook. They differ on purpose in one place: a formula cell, whose
// cached result the xls engine gives as the file holds it, while the office
// recalculates it on load.
#include "sheet/engines.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "interpret/utf.h"
#include "sheet/office/office_testing.h"
#include "sheet/testing/content_diff.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/verify.h"
#include "sheet/xls/xls_engine.h"

namespace solvane::sheet {
namespace {

using testing_files::TempDir;
using testing_files::WriteFile;

const std::filesystem::path kFixtures = SOLVANE_FIXTURES_DIR;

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
  EXPECT_EQ(EngineFor(dir / "flat.xls", EngineChoice::kXls), "xls");
  EXPECT_EQ(EngineFor(dir / "no-extension", EngineChoice::kOffice), "office");
  EXPECT_EQ(ParseEngineChoice("office"), EngineChoice::kOffice);
  EXPECT_EQ(ParseEngineChoice("Office"), std::nullopt);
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
  std::unique_ptr<Workbooks> xls_only = MakeWorkbooks(EngineChoice::kXls);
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

TEST(Engines, XlsAndOfficeReadTheSameCells) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  OfficeWorkbooks office;
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".xls") continue;
    XlsWorkbooks xls;
    try {
      xls.Open(path, Access::kReadOnly);
    } catch (const Error&) {
      continue;  // encrypted, damaged, or an older format: the xls engine reads none
    }
    SCOPED_TRACE(name);
    office.Open(path, Access::kReadOnly);
    const WorkbookContent content = OfficeTesting::Contents(office, name);
    const std::set<std::string> formulas = FormulaCells(path);
    std::vector<std::string> recalculated;
    for (const SheetContent& sheet : content.sheets) {
      Worksheet& mine = xls.Get(name).Sheets(sheet.name);
      for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
          const std::string address =
              ColumnLetters(static_cast<int>(c) + 1) + std::to_string(r + 1);
          const CellValue ours = mine.Read(address);
          const CellValue theirs = sheet.rows[r][c];
          ++compared;
          if (ours == theirs) continue;
          if (formulas.count(ToUtf8(sheet.name) + "\t" + address)) {
            recalculated.push_back(ToUtf8(sheet.name) + "!" + address + ": " + Show(ours) +
                                   ", recalculated " + Show(theirs));
            continue;
          }
          ADD_FAILURE() << ToUtf8(sheet.name) << "!" << address << ": xls " << Show(ours)
                        << ", office " << Show(theirs);
        }
      }
    }
    for (const std::string& difference : recalculated) {
      RecordProperty("formula", name + " " + difference);
    }
    office.Close();
  }
  EXPECT_GT(compared, 1000);
}

// What the xls engine writes, the office reads: in the copy of every
// readable real workbook, its first sheet holds the written cells and every
// other cell of every sheet reads as in the original.
TEST(Engines, OfficeReadsTheXlsEnginesCopiesAsWritten) {
  REQUIRE_FIXTURES();
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  OfficeWorkbooks office;
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".xls") continue;
    const std::string name = entry.path().filename().string();
    TempDir dir;
    const std::string copy = dir / ("copy-" + name);
    XlsWorkbooks xls;
    try {
      xls.Open(entry.path().string(), Access::kReadOnly);
    } catch (const Error&) {
      continue;
    }
    SCOPED_TRACE(name);
    office.Open(entry.path().string(), Access::kReadOnly);
    WorkbookContent expected = OfficeTesting::Contents(office, name);
    office.Close();
    xls.Get(name).SaveAs(copy);
    xls.Close();
    xls.Open(copy, Access::kReadWrite);
    Worksheet& sheet = xls.Get("copy-" + name).Sheets(expected.sheets[0].name);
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
      sheet.Write(ColumnLetters(cell.column + 1) + std::to_string(cell.row + 1), cell.value);
      if (rows.size() <= static_cast<std::size_t>(cell.row)) rows.resize(cell.row + 1);
      for (auto& row : rows) {
        if (row.size() <= static_cast<std::size_t>(cell.column)) row.resize(cell.column + 1);
      }
      rows[cell.row][cell.column] = cell.read;
    }
    xls.Get("copy-" + name).Save();
    xls.Close();
    office.Open(copy, Access::kReadOnly);
    const WorkbookContent got = OfficeTesting::Contents(office, "copy-" + name);
    office.Close();
    // The used area of a sheet is as wide as its widest row.
    for (auto& row : rows)
      row.resize(got.sheets[0].rows.empty() ? 0 : got.sheets[0].rows[0].size());
    EXPECT_EQ(FirstDifference(expected, got), "");
    ++copies;
  }
  EXPECT_GE(copies, 9);
}

}  // namespace
}  // namespace solvane::sheet
