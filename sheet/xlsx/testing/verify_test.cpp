// The test helpers of verify.h: arguments reach the checkers unchanged, whatever
// the file and sheet names hold, and the checkers' reports come back.
#include "sheet/xlsx/testing/verify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/entry.h"
#include "platform/path.h"
#include "sheet/testing/test_files.h"

namespace fs = std::filesystem;
using solvane::xlsx_testing::CellsJson;
using solvane::xlsx_testing::CompareXlsx;
using solvane::xlsx_testing::LintXlsx;

namespace {

const std::string kRange = SOLVANE_XLSX_FIXTURES_DIR "/poi_FormulaSheetRange.xlsx";
// A name an option or a shell would take for its own; Windows allows no
// '"' in one.
#ifdef _WIN32
constexpr const char* kOddName = "-x $(touch pwned) 'q.xlsx";
#else
constexpr const char* kOddName = "-x $(touch pwned) 'q\".xlsx";
#endif

class XlsxVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SOLVANE_REQUIRE_FIXTURES(fs::exists(kRange), "The real workbook " << kRange << " is not there");
    std::error_code error;
    folder_ = solvane::platform::MakeUniquePrivateFolder(
        solvane::platform::PathText(fs::temp_directory_path() / "solvane-verify-"), error);
    ASSERT_FALSE(folder_.empty()) << error.message();
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text) {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return solvane::platform::PathText(path);
  }

  fs::path folder_;
};

TEST_F(XlsxVerifyTest, NamesThatLookLikeOptionsOrShellReachTheCheckers) {
  const std::string copy = solvane::platform::PathText(folder_ / kOddName);
  fs::copy_file(kRange, copy);
  // Writable, as Windows removes no read-only file with its folder.
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(LintXlsx(copy, {"test", "Sheet5"}), "");
  EXPECT_EQ(CompareXlsx(kRange, copy, "test", ""), "");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
}

TEST_F(XlsxVerifyTest, CellsJsonIsReadBackAsWritten) {
  // Cells that hold exactly these values compare clean, B4 through its date format...
  std::string same = Write("same.json", CellsJson({{"A1", true, "POI Formulae Test", 0},
                                                   {"C11", false, "", 10},
                                                   {"B4", false, "", 41621}}));
  EXPECT_EQ(CompareXlsx(kRange, kRange, "test", same), "");
  // ...and a text with quotes, backslashes and line breaks arrives intact.
  std::string other = Write("other.json", CellsJson({{"A1", true, "a\"b\\c\nd", 0}}));
  EXPECT_NE(CompareXlsx(kRange, kRange, "test", other)
                .find("A1 should hold the text 'a\"b\\\\c\\nd', holds 'POI Formulae Test'\n"),
            std::string::npos);
}

TEST_F(XlsxVerifyTest, ReportsWhatCannotBeChecked) {
  std::string missing = solvane::platform::PathText(folder_ / "missing.xlsx");
  EXPECT_NE(LintXlsx(missing, {}).find("cannot read it as a zip archive"), std::string::npos);
  EXPECT_NE(CompareXlsx(kRange, kRange, "No such sheet", "").find("no sheet named"),
            std::string::npos);
}

}  // namespace
