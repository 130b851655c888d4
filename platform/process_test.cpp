// What platform/process.h promises of a child, on whatever system it is
// built for: the child is this test program itself, started again with
// --child=WHAT, so that no program of the system is needed.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace solvane::platform {
namespace {

using namespace std::chrono_literals;

// What a child started by these tests does, by its --child= argument:
// "exit" ends with status 3, "sleep" sleeps for a minute, "env=PATH" writes
// the value of SOLVANE_PROBE (or "unset") and whether PATH is set to the
// file PATH, then ends.
int RunChild(const std::string& what) {
  if (what == "exit") return 3;
  if (what == "sleep") {
    std::this_thread::sleep_for(60s);
    return 0;
  }
  if (what.rfind("env=", 0) == 0) {
    const char* probe = std::getenv("SOLVANE_PROBE");
    std::ofstream(what.substr(4)) << (probe != nullptr ? probe : "unset") << " "
                                  << (std::getenv("PATH") != nullptr ? "path" : "no-path");
    return 0;
  }
  return 99;
}

Child Start(const std::string& what, std::vector<std::string> environment = {}) {
  ChildSpec spec;
  spec.program = CurrentExecutable();
  spec.arguments = {spec.program, "--child=" + what};
  spec.environment = std::move(environment);
  std::error_code error;
  Child child = StartChild(spec, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(child);
  return child;
}

// A child's status is there once it has ended, and it keeps its number
// (the system knows the process) until it is reaped.
TEST(Process, AnEndedChildGivesItsStatusAndKeepsItsNumberUntilReaped) {
  Child child = Start("exit");
  ASSERT_TRUE(child.WaitExit(30s));
  int status = -1;
  EXPECT_TRUE(child.Exited(&status));
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(ProcessExists(child.Id()));
  const ProcessId id = child.Id();
  child.Reap();
  EXPECT_FALSE(child);
  EXPECT_EQ(child.Id(), id);
  EXPECT_TRUE(child.Exited());
}

// A running child waits out the limit; killed, it ends at once, and not
// with a status of its own making.
TEST(Process, WaitingStopsAtTheLimitAndAKilledGroupEnds) {
  Child child = Start("sleep");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.WaitExit(200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_FALSE(child.Exited());
  child.KillGroup();
  ASSERT_TRUE(child.WaitExit(30s));
  int status = 0;
  child.Exited(&status);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 3);
}

// The child gets exactly the environment it is given: nothing of ours.
TEST(Process, TheChildGetsExactlyTheGivenEnvironment) {
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("solvane-process-test-" + std::to_string(CurrentProcess()) + ".txt"))
                              .string();
  ASSERT_NE(std::getenv("PATH"), nullptr);
  struct Case {
    std::vector<std::string> environment;
    const char* said;
  } const cases[] = {
      {{"SOLVANE_PROBE=given value"}, "given value no-path"},
      {{}, "unset no-path"},
  };
  for (const Case& c : cases) {
    Child child = Start("env=" + out, c.environment);
    ASSERT_TRUE(child.WaitExit(30s));
    child.Reap();
    {
      // Closed before the removal, which Windows refuses for an open file.
      std::ifstream in(out);
      const std::string said((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_EQ(said, c.said);
    }
    std::filesystem::remove(out);
  }
}

// A child ends with the thread that started it, also when it is no longer
// that thread's to own.
TEST(Process, AChildEndsWithTheThreadThatStartedIt) {
  Child child;
  std::thread([&] { child = Start("sleep"); }).join();
  ASSERT_TRUE(child);
  EXPECT_TRUE(child.WaitExit(30s));
}

// A program that cannot be run is an error at the start, or a child that
// ends at once with status 127, as a shell gives it.
TEST(Process, AProgramThatCannotRunFailsOrEndsWith127) {
  ChildSpec spec;
  spec.program = (std::filesystem::temp_directory_path() / "solvane-no-such-program").string();
  spec.arguments = {spec.program};
  std::error_code error;
  Child child = StartChild(spec, error);
  if (error) {
    EXPECT_FALSE(child);
    return;
  }
  ASSERT_TRUE(child.WaitExit(30s));
  int status = 0;
  child.Exited(&status);
  EXPECT_EQ(status, 127);
}

}  // namespace
}  // namespace solvane::platform

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--child=", 0) == 0) return solvane::platform::RunChild(arg.substr(8));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
