// Small helpers for tests that work on real files: a temporary folder that
// cleans itself up, a file's bytes, the office's lock files in a folder, the
// number of the error an operation fails with, and what a test does when the
// real workbooks it reads are not there.
#ifndef SOLVANE_SHEET_TESTING_TEST_FILES_H_
#define SOLVANE_SHEET_TESTING_TEST_FILES_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/error.h"
#include "platform/entry.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/testing.h"

namespace solvane::testing_files {

class TempDir {
 public:
  TempDir() {
    std::error_code error;
    path_ = platform::PathOfText(platform::MakeUniquePrivateFolder(
        platform::PathText(std::filesystem::temp_directory_path() / "solvane-test-"), error));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // `name` (any bytes) in the folder.
  std::string operator/(const std::string& name) const {
    return platform::PathText(path_) + platform::kPathSeparator + name;
  }
  const std::filesystem::path& path() const { return path_; }
  // The folder as the run takes it: ending in one "/".
  std::string folder() const { return platform::PathText(path_) + "/"; }

 private:
  std::filesystem::path path_;
};

// How the system words the reasons of two failed writes, as an error
// reports them: a full disk ("/dev/full", which Windows reaches only under
// Wine, as Z:\dev\full), and a file open only to read.
#ifdef _WIN32
inline constexpr const char* kDiskFullReason = "Disk full";
inline constexpr const char* kNotOpenToWriteReason = "denied";
#else
inline constexpr const char* kDiskFullReason = "No space left on device";
inline constexpr const char* kNotOpenToWriteReason = "Bad file descriptor";
#endif

inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The new file `path`, made to be written, with the rights `permissions`
// (less the umask); closed when it cannot be made.
inline platform::File NewFile(const std::string& path, std::filesystem::perms permissions =
                                                           std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write) {
  std::error_code error;
  return platform::CreateNew(path, permissions, error);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> LockFiles(const std::filesystem::path& folder) {
  std::vector<std::string> locks;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".~lock.", 0) == 0) locks.push_back(name);
  }
  return locks;
}

// Files in `folder` that no run may leave: lock files, our temporary files
// and the office's.
inline std::vector<std::string> Leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const bool office_temp = name.rfind("lu", 0) == 0 && name.size() > 4 && name.ends_with(".tmp");
    const bool ours = name.rfind(".solvane-", 0) == 0;
    if (name.rfind(".~lock.", 0) == 0 || ours || office_temp) found.push_back(name);
  }
  return found;
}

// The number of the solvane::Error that `operation` throws, or 0 when it
// succeeds.
inline int ErrorNumberOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// Expects `action` to throw solvane::Error with `number` and a description
// holding `fragment`.
inline void ExpectError(int number, const std::string& fragment,
                        const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no error; expected " << number << " with \"" << fragment << "\"";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), number) << error.what();
    EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
  }
}

// What a program run by RunProgram did.
struct Ran {
  bool ok = false;     // it exited with status 0
  std::string output;  // standard output and error together
};

// Runs `program` with `args`, standard input from /dev/null, and waits for it.
inline Ran RunProgram(const std::string& program, const std::vector<std::string>& args) {
  const platform::Captured captured = platform::RunCapturing(program, args);
  Ran ran{captured.started && captured.exited && captured.status == 0, captured.output};
  if (captured.started && !ran.ok && ran.output.empty()) {
    ran.output = program +
                 (captured.exited ? " exited with status " + std::to_string(captured.status)
                                  : std::string(" was killed by a signal")) +
                 "\n";
  }
  return ran;
}

// The real workbooks (../shared/fixtures) are kept beside the repository, not
// in it, so a clone without them skips the tests that read them. Where the
// environment has CI=true, as CI services set it, a missing folder fails those
// tests instead, so that a run there cannot pass without having read them.
inline bool FixturesRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace solvane::testing_files

// In a gtest test body or SetUp: goes on when `present`; otherwise fails the
// test under CI=true (see FixturesRequired) and skips it elsewhere, saying
// `missing`, which names the folder the workbooks were looked for in.
#define SOLVANE_REQUIRE_FIXTURES(present, missing)                                          \
  if (present) {                                                                            \
  } else if (::solvane::testing_files::FixturesRequired()) {                                \
    GTEST_FAIL() << missing << " (CI=true: a test fails, not skips, without the fixtures)"; \
  } else {                                                                                  \
    GTEST_SKIP() << missing;                                                                \
  }

#endif  // SOLVANE_SHEET_TESTING_TEST_FILES_H_
