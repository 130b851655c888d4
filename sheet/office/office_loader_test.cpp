// The program's side of the office engine's module (office_loader.cpp): what
// it loads, what it refuses before anything of a module runs, and what a
// run that asks for the office engine says without a usable one. The
// loader keeps what it loaded for the process's life, so each case runs in
// a child process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "interpret/error.h"
#include "sheet/engines.h"
#include "sheet/office/office_module.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;

// What `body` gives in a child process with SOLVANE_OFFICE_MODULE set to
// `module` (unset when empty).
std::string InChild(const std::string& module, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (module.empty()) {
      ::unsetenv("SOLVANE_OFFICE_MODULE");
    } else {
      ::setenv("SOLVANE_OFFICE_MODULE", module.c_str(), 1);
    }
    const std::string said = body();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return said;
}

std::string WhyNotLoaded() {
  std::string why;
  return OfficeModuleLoads(&why) ? "loaded" : why;
}

// A module is checked before it is loaded: one that others may have
// written, or that is no file of ours, never runs; one that passes runs but
// is taken only when it comes from this very build.
TEST(OfficeLoader, ChecksAModuleBeforeLoadingItAndTakesOnlyItsOwnBuild) {
  TempDir dir;
  const std::string mark = dir / "mark";
  ::setenv("SOLVANE_TEST_MODULE_MARK", mark.c_str(), 1);
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    const char* why;  // empty: loaded, so the mark is left
  };
  const Case cases[] = {
      {"writable by others", 0646, ::getuid(), "may be written by other users"},
      {"writable by its group", 0664, ::getuid(), "may be written by other users"},
      {"another user's", 0644, 65534, "belongs to another user"},
      {"of another build", 0644, ::getuid(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(mark);
    const std::string module = dir / "module.so";
    fs::remove(module);
    fs::copy_file(SOLVANE_TEST_MODULE, module);
    ASSERT_EQ(::chmod(module.c_str(), c.mode), 0);
    if (c.owner != ::getuid()) {
      if (::getuid() != 0) continue;  // only root can give a file away
      ASSERT_EQ(::chown(module.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    const std::string why = InChild(module, WhyNotLoaded);
    if (*c.why != '\0') {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_NE(why.find("not loaded"), std::string::npos) << why;
      EXPECT_FALSE(fs::exists(mark)) << "the module ran";
    } else {
      EXPECT_NE(why.find("another build"), std::string::npos) << why;
      EXPECT_TRUE(fs::exists(mark));
    }
  }
  EXPECT_NE(InChild(dir.path().string(), WhyNotLoaded).find("not a regular file"),
            std::string::npos);
  // In a folder where anyone may put files, another file could take its
  // place between the check and the load.
  fs::create_directory(dir / "open");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  fs::copy_file(SOLVANE_TEST_MODULE, dir / "open/module.so");
  fs::remove(mark);
  const std::string why = InChild(dir / "open/module.so", WhyNotLoaded);
  EXPECT_NE(why.find("where other users may put files"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(mark)) << "the module ran";
  // The module built beside this program is its own build's.
  EXPECT_EQ(InChild("", WhyNotLoaded), "loaded");
  ::unsetenv("SOLVANE_TEST_MODULE_MARK");
}

// Asked for by name, a missing or foreign office engine is said to be one,
// with how to install it, never that a sound workbook is no workbook.
TEST(OfficeLoader, AskingForTheOfficeWithoutAUsableOneSaysHowToInstallIt) {
  TempDir dir;
  const std::string workbook = dir / "survey.xlsx";
  fs::copy_file(SOLVANE_EXAMPLE_XLSX, workbook);
  const std::string foreign = dir / "foreign.so";
  fs::copy_file(SOLVANE_TEST_MODULE, foreign);
  ::chmod(foreign.c_str(), 0644);
  const auto open = [&] {
    try {
      MakeWorkbooks(EngineChoice{"office"})->Open(workbook, Access::kReadOnly);
      return std::string("opened");
    } catch (const Error& e) {
      return std::to_string(e.number()) + " " + e.description();
    }
  };
  struct Case {
    std::string module;
    const char* why;
  } const cases[] = {
      {dir / "no-such-module.so", "are not both installed"},
      {foreign, "the office engine found cannot be used"},
  };
  for (const Case& c : cases) {
    const std::string said = InChild(c.module, open);
    SCOPED_TRACE(said);
    EXPECT_EQ(said.rfind(std::to_string(kErrEngineStart), 0), 0u);
    EXPECT_NE(said.find(c.why), std::string::npos);
    EXPECT_NE(said.find("Install the Debian package solvane-office"), std::string::npos);
    EXPECT_EQ(said.find("is not an Excel workbook"), std::string::npos);
  }
}

}  // namespace
}  // namespace solvane::sheet
