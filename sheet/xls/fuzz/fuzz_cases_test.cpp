// Every input the fuzzer ever found a fault with, run again: each must end
// in a clear refusal or a sound result, never a crash.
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
    FuzzOne(testing_files::Bytes(entry.path().string()));
    ++cases;
  }
  if (cases == 0) GTEST_SKIP() << "no kept fuzz cases in " << folder;
}

}  // namespace
}  // namespace solvane::sheet::xls
