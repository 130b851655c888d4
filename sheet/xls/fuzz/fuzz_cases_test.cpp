// Every input the fuzzer ever found a fault with, run again, and the real
// workbooks: each must end in a clear refusal or a sound result, never a
// crash or a written workbook a strict reader cannot read.
#include <gtest/gtest.h>

#include <filesystem>

#include "sheet/testing/test_files.h"
#include "sheet/xls/fuzz/fuzz_one.h"

namespace solvane::sheet::xls {
namespace {

TEST(XlsFuzzCases, EveryKeptCaseEndsCleanly) {
  const std::filesystem::path folder = SOLVANE_FUZZ_CASES_DIR;
  int cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_NO_THROW(FuzzOne(testing_files::Bytes(entry.path().string())));
    ++cases;
  }
  if (cases == 0) GTEST_SKIP() << "no kept fuzz cases in " << folder;
}

// The fuzzer's seeds: what the engine writes of real workbooks passes the
// same checks.
TEST(XlsFuzzCases, SeedsPassTheChecks) {
  int seeds = 0;
  for (const char* folder :
       {SOLVANE_FIXTURES_DIR, SOLVANE_XLS_TESTDATA_DIR, SOLVANE_EXAMPLES_DIR}) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".xls") continue;
      SCOPED_TRACE(entry.path().filename().string());
      EXPECT_NO_THROW(FuzzOne(testing_files::Bytes(entry.path().string())));
      ++seeds;
    }
  }
  EXPECT_GT(seeds, 0);
  // The other seeds were checked; missing real workbooks are said, not
  // passed over.
  SOLVANE_REQUIRE_FIXTURES(std::filesystem::is_directory(SOLVANE_FIXTURES_DIR),
                           "no real workbooks at " << SOLVANE_FIXTURES_DIR);
}

}  // namespace
}  // namespace solvane::sheet::xls
