// The run on either engine behind the engines collection: the same copy of
// the bundled example whether the xls engine or the office makes it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "run/fixed_clock.h"
#include "run/run.h"
#include "sheet/engines.h"
#include "sheet/office/office_testing.h"
#include "sheet/testing/content_diff.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/verify.h"
#include "sheet/xlsx/testing/verify.h"

namespace solvane::sheet {
namespace {

using testing_files::TempDir;
namespace fs = std::filesystem;

// The processes this test process has started.
int Children() {
  int children = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...: the name may hold spaces, so read after ")".
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    platform::ProcessId parent = 0;
    rest >> state >> parent;
    children += parent == platform::CurrentProcess();
  }
  return children;
}

// Runs the analysis on a copy of `workbook` named `name` in `dir`.
RunState RunOnCopy(const std::string& workbook, const TempDir& dir, const std::string& name,
                   Workbooks& engines) {
  std::filesystem::copy_file(workbook, dir / name);
  RunState state;
  state.SourceFolder = dir.folder();
  state.SourceName = name;
  RunAnalysis(state, engines, FixedClock());
  return state;
}

// The run gives the same copy on either engine: the bundled example, with
// codes that fit and codes that do not, read back by the office. By default
// an .xls starts no office process.
TEST(Engines, RunGivesTheSameCopyOnEitherEngine) {
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  const FixedClock clock;
  std::vector<WorkbookContent> copies;
  TempDir dir;
  OfficeWorkbooks reader;
  for (EngineChoice choice : {EngineChoice{}, EngineChoice{"office"}}) {
    const std::string folder = dir / (choice == EngineChoice{} ? "auto" : "office");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(SOLVANE_EXAMPLE, folder + "/survey.xls");
    RunState state;
    state.SourceFolder = folder + "/";
    state.SourceName = "survey.xls";
    std::unique_ptr<Workbooks> engines = MakeWorkbooks(choice);
    RunAnalysis(state, *engines, clock);
    EXPECT_GT(state.Summary.check_code_rows, 0);
    if (choice == EngineChoice{}) {
      EXPECT_EQ(Children(), 0) << "an office was started";
    } else {
      EXPECT_GT(Children(), 0) << "the office runs as a child of ours";
    }
    reader.Open(folder + "/" + state.OutputName, Access::kReadOnly);
    copies.push_back(OfficeTesting::Contents(reader, state.OutputName));
    reader.Close();
  }
  EXPECT_EQ(FirstDifference(copies[0], copies[1]), "");
}

// A shared formula where the run writes (B1:B4 of sheet "Codes", anchored
// at B1, beside codes that also fill CE1:CE4) stays in the xls engine: no
// office is started, B1:B4 take the run's values, and LibreOffice, xlrd and
// ssconvert read every other cell and formula of the copy as they were.
TEST(Engines, ASharedFormulaInTheSlotColumnsStaysInTheEngine) {
  TempDir dir;
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  const std::string original = SOLVANE_XLS_TESTDATA_DIR "/shared_and_array_formulas.xls";
  const RunState state = RunOnCopy(original, dir, "shared.xls", *engines);
  EXPECT_EQ(Children(), 0) << "an office was started";
  const std::string copy = dir / state.OutputName;
  engines->Open(copy, Access::kReadOnly);
  Worksheet& codes = engines->Get(state.OutputName).Sheets(u"Codes");
  std::vector<xls_testing::WrittenCell> written;
  std::vector<std::string> formulas_written;
  for (int row = 1; row <= 4; ++row) {
    const std::string b = "B" + std::to_string(row), ce = "CE" + std::to_string(row);
    EXPECT_EQ(codes.Read(b), CellValue(static_cast<double>(row))) << b;
    EXPECT_EQ(codes.Read(ce), CellValue(std::u16string(u"Check Code"))) << ce;
    written.push_back({b, false, "", static_cast<double>(row)});
    written.push_back({ce, true, "Check Code", 0});
    formulas_written.push_back("Codes!" + b);
  }
  engines->Close();
  testing_files::WriteFile(dir / "cells.json", xls_testing::CellsJson(written));
  EXPECT_EQ(xls_testing::CompareXls(original, copy, "Codes", dir / "cells.json"), "");
  EXPECT_EQ(xls_testing::CompareFormulas(original, copy, formulas_written), "");
}

// A formula saved without its result, as xlwt saves ="E"&"ND" in A1, is
// never read as empty (which would skip the row without a word): opened as
// a run opens it, the file goes to the office, which calculates A1; with
// the engine for Excel 97-2003 workbooks chosen, the run fails at A1 saying
// so.
TEST(Engines, AnXlsFormulaWithoutItsResultGoesToTheOffice) {
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  const std::string made = dir / "made.xls";
  const testing_files::Ran ran = testing_files::RunProgram(
      SOLVANE_PYTHON3,
      {SOLVANE_XLS_TESTING_DIR "/xlwt_book.py", "--", made, "=\"E\"&\"ND\"", "7sgFGt"});
  ASSERT_TRUE(ran.ok) << ran.output;
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  engines->Open(made, Access::kReadOnly, RunWrites());
  EXPECT_GT(Children(), 0) << "the office took the file";
  EXPECT_EQ(engines->Get("made.xls").Sheets(u"Codes").Read("A1"),
            CellValue(std::u16string(u"END")));
  engines->Close();
  std::unique_ptr<Workbooks> xls = MakeWorkbooks(EngineChoice{"xls"});
  try {
    RunOnCopy(made, dir, "forced.xls", *xls);
    ADD_FAILURE() << "the run read A1";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Cell A1 "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("without its result"), std::string::npos) << e.what();
  }
}

// An array formula in the slot columns that the run writes no cell of
// (C1:C2, beside codes that fill only B and CE) keeps the file in its own
// engine: no office is started, and the array stays as it was.
TEST(Engines, AnArrayBesideTheWrittenCellsStaysInTheEngine) {
  TempDir dir;
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  const RunState state = RunOnCopy(SOLVANE_XLS_TESTDATA_DIR "/shared_and_array_formulas.fods", dir,
                                   "array.fods", *engines);
  EXPECT_EQ(Children(), 0) << "an office was started";
  engines->Open(dir / state.OutputName, Access::kReadOnly);
  Worksheet& codes = engines->Get(state.OutputName).Sheets(u"Codes");
  EXPECT_EQ(codes.Read("B1"), CellValue(1.0));
  EXPECT_EQ(codes.Read("C2"), CellValue(4.0));
}

// The package made from the parts in sheet/xlsx/testdata/`name`, in `dir`,
// with each of `edits` (a part, a text in it, what replaces the text) made.
std::string ZippedXlsx(const std::string& name, const TempDir& dir,
                       const std::vector<std::array<std::string, 3>>& edits = {}) {
  const fs::path folder = dir.path() / ("parts_" + name);
  fs::copy(fs::path(SOLVANE_XLSX_TESTDATA_DIR) / name, folder, fs::copy_options::recursive);
  for (const auto& [part, from, to] : edits) {
    std::string xml = testing_files::Bytes((folder / part).string());
    const std::size_t at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) xml.replace(at, from.size(), to);
    testing_files::WriteFile((folder / part).string(), xml);
  }
  const std::string path = dir / (name + ".xlsx");
  const testing_files::Ran ran = testing_files::RunProgram(
      SOLVANE_PYTHON3, {SOLVANE_XLSX_TESTDATA_DIR "/zip_folder.py", folder.string(), path});
  EXPECT_TRUE(ran.ok) << ran.output;
  return path;
}

// Sheet "Codes" of sheet/xlsx/testdata/structures holds, in the slot
// columns, what the run does not write (a shared formula and an array below
// END, a table whose header is the header row, an array in column D, which
// no code fills) and what it does: the codes of rows 2 and 4 fill B and
// mark CE, where B2 is a shared formula's master (B2:B5, of which B4 is
// written too) and CE2 a table's header. The file stays in the xlsx engine,
// and the copy reads, in openpyxl, ssconvert and LibreOffice (which
// recalculates it), as the original but for the written cells: B3, the new
// master, and B5 compute as before.
TEST(Engines, SharedFormulasArraysAndTablesStayInTheXlsxEngine) {
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  const std::string original = ZippedXlsx("structures", dir);
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  const RunState state = RunOnCopy(original, dir, "codes.xlsx", *engines);
  EXPECT_EQ(Children(), 0) << "an office was started";
  const std::string copy = dir / state.OutputName;
  const std::vector<xls_testing::WrittenCell> written = {{"B2", false, "", 1},
                                                         {"CE2", true, "Check Code"},
                                                         {"B4", false, "", 2},
                                                         {"CE4", true, "Check Code"}};
  const std::string json = dir / "cells.json";
  testing_files::WriteFile(json, xls_testing::CellsJson(written));
  EXPECT_EQ(xlsx_testing::LintXlsx(copy, {}), "");
  EXPECT_EQ(xlsx_testing::CompareXlsx(original, copy, "Codes", json), "");

  OfficeWorkbooks office;
  office.Open(original, Access::kReadOnly);
  WorkbookContent before = OfficeTesting::Contents(office, "structures.xlsx");
  office.Close();
  office.Open(copy, Access::kReadOnly);
  const WorkbookContent after = OfficeTesting::Contents(office, state.OutputName);
  ASSERT_EQ(before.sheets.size(), 1u);
  std::vector<std::vector<CellValue>>& rows = before.sheets[0].rows;
  rows.at(1).at(1) = 1.0;
  rows.at(1).at(82) = std::u16string(u"Check Code");
  rows.at(3).at(1) = 2.0;
  rows.at(3).at(82) = std::u16string(u"Check Code");
  EXPECT_EQ(FirstDifference(before, after), "");
  EXPECT_EQ(after.sheets[0].rows.at(2).at(1), CellValue(50.0));  // B3
  EXPECT_EQ(after.sheets[0].rows.at(4).at(1), CellValue(90.0));  // B5
}

// A code whose slot is one cell of an array formula (B4) fails the run
// there, naming the cell and the array, with no trip to the office, which
// could not write it either.
TEST(Engines, AWriteIntoAnArrayFailsWithoutTheOffice) {
  TempDir dir;
  const std::string original = ZippedXlsx(
      "structures", dir,
      {{"xl/worksheets/sheet1.xml", "<c r=\"B4\"><f t=\"shared\" si=\"0\"/><v>70</v></c>",
        "<c r=\"B4\"><f t=\"array\" ref=\"B4:C4\">CG4:CH4*2</f><v>60</v></c>"
        "<c r=\"C4\"><v>0</v></c>"}});
  std::unique_ptr<Workbooks> engines = MakeWorkbooks();
  try {
    RunOnCopy(original, dir, "codes.xlsx", *engines);
    ADD_FAILURE() << "the run wrote into the array";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), kErrPartOfArray);
    EXPECT_NE(error.description().find("Cell B4 of sheet \"Codes\""), std::string::npos)
        << error.what();
    EXPECT_NE(error.description().find("B4:C4"), std::string::npos) << error.what();
  }
  EXPECT_EQ(Children(), 0) << "an office was started";
}

// A formula in column A saved without its result, as openpyxl saves one
// (="E"&"ND" in A3), is never read as an empty cell: the office, which
// calculates, takes the file and the run ends there; forced to the xlsx
// engine, the run fails saying so.
TEST(Engines, AnXlsxFormulaWithoutItsResultGoesToTheOffice) {
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  const std::string made = dir / "made.xlsx";
  const testing_files::Ran ran = testing_files::RunProgram(
      SOLVANE_PYTHON3,
      {"-c",
       "import sys, openpyxl\n"
       "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Codes'\n"
       "for row, value in enumerate(['TERRAIN', 1, '=\"E\"&\"ND\"', 2, 'END'], 1):\n"
       "    ws.cell(row, 1, value)\n"
       "wb.save(sys.argv[1])\n",
       made});
  ASSERT_TRUE(ran.ok) << ran.output;
  {
    std::unique_ptr<Workbooks> engines = MakeWorkbooks();
    const RunState state = RunOnCopy(made, dir, "auto.xlsx", *engines);
    EXPECT_GT(Children(), 0) << "the office took the file";
    EXPECT_EQ(state.Summary.code_rows, 1);
  }
  std::unique_ptr<Workbooks> xlsx_only = MakeWorkbooks(EngineChoice{"xlsx"});
  try {
    RunOnCopy(made, dir, "xlsx.xlsx", *xlsx_only);
    ADD_FAILURE() << "the run read A3";
  } catch (const Error& error) {
    EXPECT_NE(error.description().find("Cell A3 of sheet \"Codes\""), std::string::npos)
        << error.what();
    EXPECT_NE(error.description().find("saved without its result"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace solvane::sheet
