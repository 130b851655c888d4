// Small helpers for tests that work on real files: a temporary folder that
// cleans itself up, a file's bytes, the office's lock files in a folder, the
// number of the error an operation fails with, and what a test does when the
// real workbooks it reads are not there.
#ifndef SOLVANE_SHEET_TESTING_TEST_FILES_H_
#define SOLVANE_SHEET_TESTING_TEST_FILES_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/error.h"

extern char** environ;

namespace solvane::testing_files {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "solvane-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  // The folder as the run takes it: ending in one "/".
  std::string folder() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  std::vector<std::string> full{program};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : full) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {false, std::strerror(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) ran.output.append(buffer, std::size_t(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  if (spawned != 0) return {false, program + ": cannot start: " + std::strerror(spawned)};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ran.ok && ran.output.empty()) {
    ran.output = program +
                 (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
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
