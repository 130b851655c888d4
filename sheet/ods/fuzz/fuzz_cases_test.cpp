// Every input the fuzzer ever found a fault with, run again, and the real
// documents it is seeded with: each must end in a clear refusal or a sound
// result, never a crash or a saved document that does not read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "sheet/ods/fuzz/fuzz_one.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet::ods {
namespace {

TEST(OdsFuzzCases, EveryKeptCaseEndsCleanly) {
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

// The fuzzer's seeds: the engine takes every real document, and what it
// writes of each passes the checks, with cells written and read back.
TEST(OdsFuzzCases, SeedsPassTheChecks) {
  const std::filesystem::path fixtures = SOLVANE_ODS_FIXTURES_DIR;
  SOLVANE_REQUIRE_FIXTURES(std::filesystem::is_directory(fixtures),
                           "no real documents in " + fixtures.string());
  std::vector<std::filesystem::path> seeds;
  for (const auto& folder : {std::filesystem::path(SOLVANE_EXAMPLES_DIR), fixtures}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const auto extension = entry.path().extension();
      if (extension == ".ods" || extension == ".fods") seeds.push_back(entry.path());
    }
  }
  ASSERT_GT(seeds.size(), 1u);
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.filename().string());
    std::size_t checked = 0;
    EXPECT_NO_THROW(checked = FuzzOne(testing_files::Bytes(seed.string())));
    EXPECT_GT(checked, 0u);
  }
}

}  // namespace
}  // namespace solvane::sheet::ods
