// The run on either engine behind the engines collection: the same copy of
// the bundled example whether the xls engine or the office makes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run/fixed_clock.h"
#include "run/run.h"
#include "sheet/engines.h"
#include "sheet/office/office_testing.h"
#include "sheet/testing/content_diff.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/verify.h"

namespace solvane::sheet {
namespace {

using testing_files::TempDir;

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
    pid_t parent = 0;
    rest >> state >> parent;
    children += parent == ::getpid();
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
  for (EngineChoice choice : {EngineChoice::kAuto, EngineChoice::kOffice}) {
    const std::string folder = dir / (choice == EngineChoice::kAuto ? "auto" : "office");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(SOLVANE_EXAMPLE, folder + "/survey.xls");
    RunState state;
    state.SourceFolder = folder + "/";
    state.SourceName = "survey.xls";
    std::unique_ptr<Workbooks> engines = MakeWorkbooks(choice);
    RunAnalysis(state, *engines, clock);
    EXPECT_GT(state.Summary.check_code_rows, 0);
    if (choice == EngineChoice::kAuto) {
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
TEST(Engines, AFormulaWithoutItsResultGoesToTheOffice) {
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
  std::unique_ptr<Workbooks> xls = MakeWorkbooks(EngineChoice::kXls);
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

}  // namespace
}  // namespace solvane::sheet
