// solvane-cli under signals, a dying office and odd paths: the real
// executable, started as a user starts it, on real workbooks. Whatever ends
// a run, the office it started is gone with its private profile and pipes,
// the picked workbook is as it was, and the folder holds no lock or
// temporary file; a copy made but not saved is removed, and a saved one is
// named and is a whole workbook.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sheet/office/office_engine.h"
#include "sheet/testing/flat_workbook.h"
#include "sheet/testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using solvane::sheet::FlatCell;
using solvane::sheet::FlatRow;
using solvane::testing_files::Bytes;
using solvane::testing_files::Leftovers;
using solvane::testing_files::TempDir;

using Clock = std::chrono::steady_clock;

// solvane-cli as a child of the test, its standard output and error read
// through pipes as they are written.
class Cli {
 public:
  Cli(const std::vector<std::string>& args, const std::string& cwd) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> argv_text = {SOLVANE_CLI};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Cli() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseOut();
    if (err_ >= 0) ::close(err_);
  }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Reads until `done` holds of what standard output has shown, the
  // output ends or `limit` passes; whether `done` held.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline || !Pump(deadline)) return done();
    }
    return true;
  }
  bool WaitForOut(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return WaitFor([&] { return out_text_.find(text) != std::string::npos; }, limit);
  }

  // Its reader gone, the next write to standard output meets a broken pipe.
  void CloseOut() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // Reads both outputs to their end and reaps the process; its wait status.
  int Finish(std::chrono::milliseconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (Pump(deadline)) {
    }
    while (!status_ && Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_.value_or(-1);
  }

 private:
  // One read from whichever output has something; false when both ended
  // or the deadline passed.
  bool Pump(Clock::time_point deadline) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (fds.empty()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) return true;
    for (const pollfd& entry : fds) {
      if (entry.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
      std::string& text = entry.fd == out_ ? out_text_ : err_text_;
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(entry.fd);
        (entry.fd == out_ ? out_ : err_) = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
  std::optional<int> status_;
};

// The office a process started: its child that leads a process group of
// its own, or -1.
pid_t OfficeOf(pid_t parent) {
  DIR* proc = ::opendir("/proc");
  pid_t found = -1;
  while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid pgrp ...; comm may hold spaces.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, group = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &group) == 3 &&
        ppid == parent && group == pid) {
      found = pid;
    }
  }
  if (proc != nullptr) ::closedir(proc);
  return found;
}

// The private profiles of the office of process `owner`, in the temporary
// folder, and the pipes each profile lists.
std::vector<std::string> ProfilesOf(pid_t owner) {
  std::vector<std::string> found;
  const std::string prefix = "solvane-office-" + std::to_string(owner) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

std::vector<std::string> PipesOf(pid_t owner) {
  std::vector<std::string> pipes;
  for (const std::string& profile : ProfilesOf(owner)) {
    std::ifstream list(profile + "/pipes");
    for (std::string pipe; std::getline(list, pipe);) pipes.push_back(pipe);
  }
  // The pipe the engine connects through is named after its process.
  const std::string ours = "solvane-" + std::to_string(owner) + "-";
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("OSL_PIPE_", 0) == 0 && name.find(ours) != std::string::npos) {
      pipes.push_back(entry.path());
    }
  }
  return pipes;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A reader we did not write takes the file as a workbook, and finds `code`
// in it.
bool ReadableWorkbookHolding(const std::string& path, const std::string& code) {
  const std::string csv = path + ".check.csv";
  const std::string command =
      "ssconvert --export-type=Gnumeric_stf:stf_csv '" + path + "' '" + csv + "' >/dev/null 2>&1";
  const bool converted = std::system(command.c_str()) == 0;
  const bool holds = converted && Bytes(csv).find(code) != std::string::npos;
  fs::remove(csv);
  return holds;
}

constexpr int kRows = 20000;
constexpr char kFirstCode[] = "7sgFGt/Mv-V";

// Waits, bounded, until `gone` holds.
bool Eventually(const std::function<bool()>& gone, std::chrono::milliseconds limit = 15s) {
  const auto deadline = Clock::now() + limit;
  while (!gone()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool GroupGone(pid_t group) { return ::killpg(group, 0) != 0 && errno == ESRCH; }

// How a run is ended.
enum class Ending { kInterrupt, kTerminate, kHangUp, kReaderGone, kOfficeKilled };

struct Case {
  const char* name;
  const char* workbook;  // big.ods goes to the office (told so), big.xls to the xls engine
  Ending ending;
  const char* when;  // what standard output shows when the run is ended
  bool verbose;      // every row message printed, or none
  // What the run has done with its copy by the time it ends.
  enum Copy { kNone, kRemoved, kSaved } copy;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CliFaults : public testing::TestWithParam<Case> {
 public:
  // One folder of big workbooks for every case, each case running on a
  // copy of its own.
  static void SetUpTestSuite() {
    source_ = new TempDir;
    std::vector<FlatRow> rows = {{FlatCell::Text("Terrain Code")}};
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({FlatCell::Text(i == 0 ? kFirstCode : "s M - R V F " + std::to_string(i))});
    }
    rows.push_back({FlatCell::Text("END")});
    const std::string flat = *source_ / "big.fods";
    solvane::sheet::WriteFlatWorkbook(flat, {{"Codes", rows}});
    solvane::sheet::OfficeWorkbooks maker;
    maker.Convert(flat, *source_ / "big.ods");
    maker.Convert(flat, *source_ / "big.xls");
    fs::remove(flat);
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

 protected:
  static TempDir* source_;
  TempDir dir_;
};

TempDir* CliFaults::source_ = nullptr;

TEST_P(CliFaults, EndedMidRunLeavesNothingBehind) {
  const Case& c = GetParam();
  const std::string picked = dir_ / c.workbook;
  fs::copy_file(*source_ / c.workbook, picked);
  const std::string before = Bytes(picked);
  const std::set<std::string> names_before = Names(dir_.path());

  const bool office_runs = std::string(c.workbook).ends_with(".ods");
  std::vector<std::string> args = {"run", c.workbook};
  if (c.verbose) args.insert(args.begin() + 1, "--verbose");
  // The ods engine takes an .ods in our own process; these cases end the
  // office's.
  if (office_runs) args.insert(args.begin() + 1, {"--engine", "office"});
  Cli cli(args, dir_.path());
  ASSERT_TRUE(cli.WaitForOut(c.when)) << cli.out() << cli.err();
  // Before the copy, the office may be still starting: it is ended as soon
  // as it exists.
  if (office_runs) {
    EXPECT_TRUE(Eventually([&] { return OfficeOf(cli.pid()) > 0; }));
  }
  const pid_t office = OfficeOf(cli.pid());
  const std::vector<std::string> pipes = PipesOf(cli.pid());
  if (office_runs) {
    ASSERT_GT(office, 0) << "the office runs the .ods";
    EXPECT_FALSE(pipes.empty());
  }

  int signal = 0;
  switch (c.ending) {
    case Ending::kInterrupt: signal = SIGINT; break;
    case Ending::kTerminate: signal = SIGTERM; break;
    case Ending::kHangUp: signal = SIGHUP; break;
    case Ending::kReaderGone: signal = SIGPIPE; break;
    case Ending::kOfficeKilled: break;
  }
  if (c.ending == Ending::kReaderGone) {
    cli.CloseOut();
  } else if (signal != 0) {
    ::kill(cli.pid(), signal);
  } else {
    ASSERT_EQ(::killpg(office, SIGKILL), 0);
  }
  const int status = cli.Finish();

  if (signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << "\n"
                                                                   << cli.err();
    // Named as every other message of the tool names it.
    EXPECT_NE(cli.err().find("solvane-cli: stopped ("), std::string::npos) << cli.err();
  } else {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n"
                                                               << cli.err();
    EXPECT_NE(cli.err().find("error"), std::string::npos) << cli.err();
  }
  if (office > 0) {
    EXPECT_TRUE(Eventually([&] { return GroupGone(office); })) << "office " << office;
  }
  EXPECT_EQ(ProfilesOf(cli.pid()), std::vector<std::string>{}) << "solvane-cli " << cli.pid();
  for (const std::string& pipe : pipes) EXPECT_FALSE(fs::exists(fs::symlink_status(pipe))) << pipe;
  EXPECT_EQ(PipesOf(cli.pid()), std::vector<std::string>{});

  EXPECT_EQ(Bytes(picked), before) << "the picked workbook was written";
  EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
  // A saved copy stays, named once on standard error, and whole; one not
  // saved yet holds only the picked workbook's content, and is removed.
  std::vector<std::string> added;
  for (const std::string& name : Names(dir_.path())) {
    if (names_before.count(name) == 0) added.push_back(name);
  }
  ASSERT_EQ(added.size(), c.copy == Case::kSaved ? 1u : 0u) << cli.err();
  for (const std::string& name : added) {
    const std::size_t named = cli.err().find(name);
    EXPECT_NE(named, std::string::npos) << name << " is not named:\n" << cli.err();
    EXPECT_EQ(cli.err().find(name, named + 1), std::string::npos) << "named twice:\n" << cli.err();
    EXPECT_TRUE(ReadableWorkbookHolding(dir_ / name, kFirstCode)) << name;
  }
  const std::string stem = dir_ / "bigp";
  const std::size_t removed = cli.err().find(" and was removed.");
  if (c.copy == Case::kRemoved) {
    EXPECT_NE(removed, std::string::npos) << cli.err();
    EXPECT_NE(cli.err().find("copy \"" + stem), std::string::npos) << cli.err();
  } else {
    EXPECT_EQ(removed, std::string::npos) << cli.err();
  }
}

// The rows come after the copy; "Beginning processing." before the office
// has started. A run ended at its rows has not saved its copy: with
// --verbose it cannot get far ahead of a reader that stopped reading.
INSTANTIATE_TEST_SUITE_P(
    Endings, CliFaults,
    testing::Values(
        Case{"office_interrupt", "big.ods", Ending::kInterrupt, "...row: 2\n", true,
             Case::kRemoved},
        Case{"office_terminate", "big.ods", Ending::kTerminate, "...row: 2\n", true,
             Case::kRemoved},
        Case{"office_hang_up", "big.ods", Ending::kHangUp, "...row: 2\n", true, Case::kRemoved},
        Case{"office_reader_gone", "big.ods", Ending::kReaderGone, "...row: 2\n", true,
             Case::kRemoved},
        // Told only when it writes again, at the end: its copy is whole.
        Case{"office_reader_gone_quiet", "big.ods", Ending::kReaderGone, "Beginning processing.\n",
             false, Case::kSaved},
        Case{"office_starting_terminate", "big.ods", Ending::kTerminate, "Beginning processing.\n",
             true, Case::kNone},
        Case{"office_killed", "big.ods", Ending::kOfficeKilled, "...row: 2\n", true,
             Case::kRemoved},
        Case{"xls_interrupt", "big.xls", Ending::kInterrupt, "...row: 2\n", true, Case::kRemoved},
        Case{"xls_terminate", "big.xls", Ending::kTerminate, "...row: 2\n", true, Case::kRemoved},
        Case{"xls_hang_up", "big.xls", Ending::kHangUp, "...row: 2\n", true, Case::kRemoved},
        Case{"xls_reader_gone", "big.xls", Ending::kReaderGone, "...row: 2\n", true,
             Case::kRemoved},
        Case{"xls_reader_gone_quiet", "big.xls", Ending::kReaderGone, "Beginning processing.\n",
             false, Case::kSaved}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A copy an earlier file of the batch made and removed is not named as
// left when a signal ends a later one.
TEST_F(CliFaults, AStopNamesOnlyTheCopiesThatAreLeft) {
  solvane::sheet::WriteFlatWorkbook(dir_ / "noend.fods", {{"Codes", {{FlatCell::Text("sM")}}}});
  fs::copy_file(*source_ / "big.xls", dir_ / "big.xls");
  Cli cli({"run", "--verbose", "noend.fods", "big.xls"}, dir_.path());
  ASSERT_TRUE(cli.WaitForOut("...row: 2\n")) << cli.out() << cli.err();
  ::kill(cli.pid(), SIGINT);
  const int status = cli.Finish();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << cli.err();
  EXPECT_NE(cli.err().find("noend.fods: error 1012"), std::string::npos) << cli.err();
  EXPECT_EQ(cli.err().find("left as it is"), std::string::npos) << cli.err();
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"big.xls", "noend.fods"}));
}

// A closed pipe ends the whole batch at once, with one message.
TEST(CliBatch, AClosedPipeEndsTheBatchOnce) {
  const TempDir dir;
  for (const char* name : {"a.xls", "b.xls", "c.xls"}) fs::copy_file(SOLVANE_EXAMPLE, dir / name);
  Cli cli({"run", "a.xls", "b.xls", "c.xls"}, dir.path());
  ASSERT_TRUE(cli.WaitForOut("a.xls: 16 code rows")) << cli.out() << cli.err();
  cli.CloseOut();
  const int status = cli.Finish();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status << "\n" << cli.err();
  // Each line once: the stop, and at most the copy of the file under way.
  std::set<std::string> lines;
  std::istringstream err(cli.err());
  for (std::string line; std::getline(err, line);) {
    EXPECT_TRUE(lines.insert(line).second) << "twice: " << line << "\n" << cli.err();
  }
  EXPECT_NE(cli.err().find("solvane-cli: stopped (Broken pipe).\n"), std::string::npos)
      << cli.err();
  EXPECT_LE(Names(dir.path()).size(), 5u) << "the batch went on after the pipe closed";
}

// ---- Paths: the file named is the file run --------------------------------

struct Result {
  int status;  // the exit status; an abort through the shell is 134
  std::string out;
  std::string err;
};

// Runs the shell `script`, with $CLI the tool, in `cwd`.
Result Shell(const std::string& script, const std::string& cwd) {
  const TempDir outputs;
  const std::string command = "cd '" + cwd + "' && CLI='" SOLVANE_CLI "' && { " + script + "; } >" +
                              (outputs / "out") + " 2>" + (outputs / "err") + " </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Bytes(outputs / "out"),
          Bytes(outputs / "err")};
}

// A real workbook, and a file of the same kind of name that is none: a run
// that reads the wrong one fails with 1004.
class CliPaths : public testing::Test {
 protected:
  void Workbook(const std::string& path) { fs::copy_file(SOLVANE_EXAMPLE, path); }
  void Decoy(const std::string& path) { std::ofstream(path) << "not a workbook\n"; }

  // The copies of `stem` in `folder`: the names that start with it and a
  // stamp.
  std::vector<std::string> CopiesOf(const fs::path& folder, const std::string& stem) const {
    std::vector<std::string> copies;
    for (const std::string& name : Names(folder)) {
      if (name.rfind(stem + "p", 0) == 0) copies.push_back(name);
    }
    return copies;
  }

  TempDir dir_;
};

TEST_F(CliPaths, DotDotAfterASymbolicLinkIsResolvedByTheFileSystem) {
  // dd/sub leads to other/inner, so sub/.. is other, not dd.
  fs::create_directories(dir_.path() / "dd");
  fs::create_directories(dir_.path() / "other" / "inner");
  fs::create_directory_symlink("../other/inner", dir_.path() / "dd" / "sub");
  Workbook(dir_ / "other/x.xls");
  Decoy(dir_ / "dd/x.xls");

  const Result r = Shell("$CLI run sub/../x.xls", dir_ / "dd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("File saved as: " + fs::canonical(dir_ / "other").string() + "/xp"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CopiesOf(dir_.path() / "other", "x").size(), 1u);
  EXPECT_EQ(Names(dir_.path() / "dd"), (std::set<std::string>{"sub", "x.xls"}));
}

TEST_F(CliPaths, ANameThatIsNotUtf8IsRunAsItsBytes) {
  // Decoded with replacement characters, the name would be the decoy's.
  Workbook(dir_ / "caf\xe9.xls");
  Decoy(dir_ / "caf\xef\xbf\xbd.xls");

  Result r = Shell("$CLI run \"$(printf 'caf\\351.xls')\"", dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CopiesOf(dir_.path(), "caf\xe9").size(), 1u);
  EXPECT_EQ(CopiesOf(dir_.path(), "caf\xef\xbf\xbd").size(), 0u);
  // Messages show the byte, escaped.
  EXPECT_NE(r.out.find("/caf\\xE9p"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("caf\\xE9.xls: "), std::string::npos) << r.out;

  r = Shell("$CLI run \"$(printf 'gon\\351.xls')\"", dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("gon\\xE9.xls: error 1003"), std::string::npos) << r.err;

  // check shows them as run does, on every line and in its TSV.
  r = Shell(
      "$CLI check \"$(printf 'caf\\351.xls')\" \"$(printf 'gon\\351.xls')\"; "
      "$CLI check --tsv \"$(printf 'caf\\351.xls')\"",
      dir_.path());
  EXPECT_NE(r.out.find("caf\\xE9.xls: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("caf\\xE9.xls\t"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("gon\\xE9.xls: error 1003"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("\xe9"), std::string::npos) << r.out;
}

// The picked file is opened once, the engine choice and the read sharing
// the open file, and its folder resolved once, by the engine (realpath
// reads each link of a path it resolves).
TEST_F(CliPaths, ARunOpensThePickedFileAndResolvesItsFolderOnce) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  Workbook(dir_ / "a.xls");
  const TempDir trace;
  // LeakSanitizer cannot run under a tracer.
  const Result r =
      Shell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=open,openat,readlink -o '" +
                (trace / "log") + "' $CLI run a.xls",
            dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream log(trace / "log");
  int opens = 0, resolves = 0;
  const std::string folder = fs::canonical(dir_.path()).string();
  for (std::string line; std::getline(log, line);) {
    opens += line.find("a.xls\"") != std::string::npos;
    resolves += line.find("readlink(\"" + folder + "\"") != std::string::npos;
  }
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(resolves, 1);
}

TEST_F(CliPaths, AFolderNamedLikeAWorkbookIsReportedAsAFolder) {
  fs::create_directory(dir_ / "x.xls");
  for (const char* command : {"run", "check"}) {
    const Result r = Shell(std::string("$CLI ") + command + " x.xls/", dir_.path());
    EXPECT_NE(r.err.find("x.xls\" is a folder, not a workbook"), std::string::npos) << r.err;
  }
}

TEST_F(CliPaths, AnEmptyArgumentIsNoPickAndTheBatchGoesOn) {
  Workbook(dir_ / "a.xls");
  Workbook(dir_ / "b.xls");
  const Result r = Shell("$CLI run a.xls '' b.xls", dir_.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("error 1003: No workbook was picked"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("a.xls: 16 code rows interpreted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("b.xls: 16 code rows interpreted"), std::string::npos) << r.out;
  EXPECT_EQ(CopiesOf(dir_.path(), "a").size(), 1u);
  EXPECT_EQ(CopiesOf(dir_.path(), "b").size(), 1u);
}

TEST_F(CliPaths, ANameWithoutExtensionRuns) {
  Workbook(dir_ / "survey");
  const Result r = Shell("$CLI run survey", dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> copies = CopiesOf(dir_.path(), "survey");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(fs::path(copies[0]).extension(), "");
  EXPECT_TRUE(ReadableWorkbookHolding(dir_ / copies[0], "Terrain")) << copies[0];
}

TEST_F(CliPaths, ARunFromADeletedFolderFailsWithAMessage) {
  Workbook(dir_ / "kept.xls");
  // A relative name cannot be found from a folder that is gone; a full one
  // still can.
  const struct {
    std::string name;
    int status;
  } cases[] = {{"x.xls", 1}, {"./x.xls", 1}, {"../kept.xls", 1}, {dir_ / "kept.xls", 0}};
  for (const auto& c : cases) {
    fs::create_directory(dir_.path() / "gone");
    const Result r = Shell("cd gone && rmdir ../gone && $CLI run '" + c.name + "'", dir_.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("The current folder cannot be found"), std::string::npos)
          << c.name << "\n"
          << r.err;
    }
  }
  EXPECT_EQ(CopiesOf(dir_.path(), "kept").size(), 1u);
}

}  // namespace
