// The test helpers of verify.h: arguments reach the checkers unchanged, whatever
// the file and sheet names hold, and the checkers' reports come back.
#include "sheet/xls/testing/verify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/entry.h"
#include "platform/path.h"
#include "sheet/testing/test_files.h"

namespace fs = std::filesystem;
using solvane::xls_testing::CellsJson;
using solvane::xls_testing::CompareXls;
using solvane::xls_testing::LintXls;
using solvane::xls_testing::WrittenCell;

namespace {

const std::string kNames = SOLVANE_FIXTURES_DIR "/excel2003_defined_names_formulas.xls";
// A name an option or a shell would take for its own; Windows allows no
// '"' in one.
#ifdef _WIN32
constexpr const char* kOddName = "-x $(touch pwned) 'q.xls";
#else
constexpr const char* kOddName = "-x $(touch pwned) 'q\".xls";
#endif

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SOLVANE_REQUIRE_FIXTURES(fs::exists(kNames), "The real workbook " << kNames << " is not there");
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

TEST_F(VerifyTest, NamesThatLookLikeOptionsOrShellReachTheCheckers) {
  const std::string copy = solvane::platform::PathText(folder_ / kOddName);
  fs::copy_file(kNames, copy);
  // Writable, as Windows removes no read-only file with its folder.
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(LintXls(copy, {"Seamus O'Reilly", "Sheet3"}), "");
  EXPECT_EQ(CompareXls(kNames, copy, "Seamus O'Reilly", ""), "");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
}

TEST_F(VerifyTest, CellsJsonIsReadBackAsWritten) {
  // Cells that hold exactly these values compare clean...
  std::string same = Write(
      "same.json",
      CellsJson({{"A25", true, "αβγδε", 0}, {"M4", false, "", 4321.0}, {"N4", false, "", 9876}}));
  // With the same workbook on both sides, only the JSON's cells can cause a report.
  EXPECT_EQ(CompareXls(kNames, kNames, "Sheet3", same), "");
  // ...and a text with quotes, backslashes and line breaks arrives intact.
  std::string other = Write("other.json", CellsJson({{"A25", true, "a\"b\\c\nd", 0}}));
  // The report shows the text escaped, with its one backslash doubled and the line break as \n.
  EXPECT_EQ(CompareXls(kNames, kNames, "Sheet3", other),
            "xlrd sheet 'Sheet3': A25 should hold text 'a\"b\\\\c\\nd', holds 'αβγδε' (type 1)\n");
}

TEST_F(VerifyTest, ReportsWhatCannotBeChecked) {
  std::string missing = solvane::platform::PathText(folder_ / "missing.xls");
  EXPECT_NE(LintXls(missing, {}).find("cannot read"), std::string::npos);
  EXPECT_NE(CompareXls(kNames, kNames, "No such sheet", "").find("no sheet named"),
            std::string::npos);
}

}  // namespace
