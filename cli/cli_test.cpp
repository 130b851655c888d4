// solvane-cli as a user runs it: a real process, its output and exit status.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sheet/testing/flat_workbook.h"
#include "sheet/testing/test_files.h"
#ifdef SOLVANE_HAVE_OFFICE
#include "sheet/office/office_engine.h"
#endif

namespace {

namespace fs = std::filesystem;
using solvane::sheet::FlatCell;
using solvane::sheet::FlatRow;
using solvane::sheet::FlatSheet;
using solvane::testing_files::Bytes;
using solvane::testing_files::TempDir;

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Arguments are passed through the shell, so they are quoted here. With
// `cwd`, the tool runs in that folder; with `remove_cwd`, the folder is
// deleted after the shell entered it, so the tool starts in a folder that
// is gone. Its standard input is `input`.
Result Cli(const std::string& args, const std::string& cwd = "", bool remove_cwd = false,
           const std::string& input = "/dev/null") {
  const auto dir = std::filesystem::temp_directory_path();
  const auto out = dir / ("cli_out_" + std::to_string(::getpid()));
  const auto err = dir / ("cli_err_" + std::to_string(::getpid()));
  const std::string command = (cwd.empty() ? "" : "cd '" + cwd + "' && ") +
                              (remove_cwd ? "rmdir '" + cwd + "' && " : "") +
                              std::string(SOLVANE_CLI) + " " + args + " >" + out.string() + " 2>" +
                              err.string() + " <'" + input + "'";
  const int raw = std::system(command.c_str());
  Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

TEST(ExplainCommand, TsvFormat) {
  const Result r = Cli("explain --tsv 7sgFGt/Mv-V ' e n d ' 'Terrain Code' '  ' 1a2b3c4d -- -R");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "B\tnumber\t7\nD\ttext\ts\nE\ttext\tg\nG\ttext\tFG\nJ\ttext\tt\nQ\ttext\tM\n"
            "T\ttext\tv\nBM\ttext\tV\n\n"
            "#end\n\n"
            "#header\n\n"
            "#blank\n\n"
            "B\tnumber\t1\nD\ttext\ta\nW\tnumber\t2\nY\ttext\tb\nAR\tnumber\t3\nAT\ttext\tc\n"
            "BO\ttext\t4\nBP\ttext\td\n\n"
            "BM\ttext\tR\n\n");
}

TEST(ExplainCommand, TsvKeepsValuesOnTheirLine) {
  const Result r = Cli("explain --tsv -- \"$(printf 's\\tM')\" 'M\\' 4M-AI");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "B\tnumber\t10\nD\ttext\ts\nG\ttext\t\\tM\n\n"
            "B\tnumber\t10\nG\ttext\tM\\\\\n\n"
            "B\tnumber\t4\nG\ttext\tM\nBN\ttext\tA\nCE\ttext\tCheck Code\n\n");
}

TEST(ExplainCommand, ForPeopleNamesEachSlot) {
  const Result r = Cli("explain 'x/y M' END");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "x/y M\n"
            "  read as x/yM once its spaces are removed\n"
            "  B   map component 1, slot 1   number 10\n"
            "  D   map component 1, slot 3   text   \"x\"\n"
            "  N   map component 1, slot 13  text   \"y\"\n"
            "  Q   map component 1, slot 16  text   \"M\"\n"
            "END\n"
            "  the end row: a run stops here\n");
}

TEST(Cli, UsageErrorsExitTwo) {
  for (const char* args :
       {"", "frobnicate", "explain", "explain --tsv", "explain -R", "explain --bogus sM", "run",
        "run --bogus x.xls", "check", "check --tsv", "check --engine", "check --engine bogus x.xls",
        "run --engine=Office x.xls", "explain --engine xls sM", "help frobnicate", "help run check",
        "--bogus"}) {
    const Result r = Cli(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("Usage: solvane-cli"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

// An unknown option or command is met with the nearest the tool knows,
// when one is near.
TEST(Cli, UnknownOptionsAndCommandsSuggestTheNearest) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"check --ts x.xls", "unknown option --ts; did you mean --tsv?"},
      {"run --verbos x.xls", "unknown option --verbos; did you mean --verbose?"},
      {"run --output-dr=out x.xls", "unknown option --output-dr=out; did you mean --output-dir?"},
      {"explain --tvs sM", "unknown option --tvs; did you mean --tsv?"},
      {"rn x.xls", "unknown command rn; did you mean run?"},
      {"--verson", "unknown option --verson; did you mean --version?"},
      {"run --frobnicate x.xls", "unknown option --frobnicate (put a workbook"},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
  const struct {
    const char* args;
    const char* starts;
  } cases[] = {
      {"--help", "Usage: solvane-cli run [--verbose]"},
      {"-h", "Usage: solvane-cli run [--verbose]"},
      {"help", "Usage: solvane-cli run [--verbose]"},
      {"help check", "Usage: solvane-cli check [--tsv]"},
      {"run --help", "Usage: solvane-cli run [--verbose]"},
      {"run -h x.xls", "Usage: solvane-cli run"},  // nothing runs
      {"check --tsv -h x.xls", "Usage: solvane-cli check"},
      {"explain --help", "Usage: solvane-cli explain"},
      {"--version", "solvane-cli " SOLVANE_VERSION "\n"},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.args << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.args;
  }
  // The tool's help names every command and option (the manual page is made
  // from it); a command's help, its own options only.
  const std::string tool = Cli("--help").out;
  for (const char* name :
       {"\n  run ", "\n  check ", "\n  explain ", "\n  help [COMMAND] ", "\n  --verbose ",
        "\n  --output-dir DIR ", "\n  --include-copies ", "\n  --files-from LIST", "\n  --null ",
        "\n  --engine ENGINE ", "\n  --version ", "xls, ods or xlsx", ".fods", "LibreOffice"}) {
    EXPECT_NE(tool.find(name), std::string::npos) << name;
  }
  // Every exit status, and every error number with what to do.
  for (const char* status : {"\n  129 ", "\n  130 ", "\n  141 ", "\n  143 "}) {
    EXPECT_NE(tool.find(status), std::string::npos) << status;
  }
  for (int number : {6, 13, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012,
                     1013, 1014}) {
    EXPECT_NE(tool.find("\n  " + std::to_string(number) + " "), std::string::npos) << number;
  }
  const std::string check = Cli("check --help").out;
  EXPECT_NE(check.find("\n  1013 "), std::string::npos) << check;
  EXPECT_NE(check.find("\n  --engine ENGINE "), std::string::npos) << check;
  EXPECT_EQ(check.find("--verbose"), std::string::npos) << check;
  EXPECT_EQ(check.find("(check)"), std::string::npos) << check;
  EXPECT_EQ(Cli("--version").out, "solvane-cli " SOLVANE_VERSION "\n");
}

// A relative name, from a folder deleted under the tool: the file's failure
// is reported as any other, and the tool ends with its own status.
TEST(Cli, AFolderDeletedUnderItIsAFileError) {
  const struct {
    const char* args;
    int status;
  } cases[] = {{"run x.xls", 1}, {"check x.xls", 2}, {"check --tsv x.xls", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    fs::create_directory(dir / "gone");
    const Result r = Cli(c.args, dir / "gone", true);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("x.xls: error 1003: The current folder cannot be found"),
              std::string::npos)
        << r.err;
  }
}

TEST(Cli, EngineValuesAreParsedAsOptions) {
  // A valid engine is no usage error: the missing file is what fails, as a
  // run that failed (1) or a workbook that could not be checked (2).
  const struct {
    const char* args;
    int status;
  } cases[] = {
      {"check --engine xls gone.xls", 2},
      {"check --engine=xls gone.xls", 2},
      {"check --tsv --engine office -- gone.xls", 2},
      {"run --engine auto gone.xls", 1},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find("gone.xls"), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(ExplainCommand, ForPeopleSaysWhereAMisfitStops) {
  const Result r = Cli("explain 4M-AI 'M /' -- -");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "4M-AI\n"
            "  B   map component 1, slot 1   number 4\n"
            "  G   map component 1, slot 6   text   \"M\"\n"
            "  BN  process group 1, slot 2   text   \"A\"\n"
            "  CE  the marker                text   \"Check Code\"\n"
            "  \"I\" at position 5 does not fit\n"
            "M /\n"
            "  read as M/ once its spaces are removed\n"
            "  B   map component 1, slot 1   number 10\n"
            "  G   map component 1, slot 6   text   \"M\"\n"
            "  CE  the marker                text   \"Check Code\"\n"
            "  ends where the pattern needs more (position 3)\n"
            "-\n"
            "  CE  the marker                text   \"Check Code\"\n"
            "  ends where the pattern needs more (position 2)\n");
}

// Workbooks for `check`: each written as flat OpenDocument and stored as
// Excel 97-2003 by LibreOffice, so the tool reads them as it reads a user's.
class CheckCommand : public testing::Test {
 protected:
  void SetUp() override {
#ifndef SOLVANE_HAVE_OFFICE
    GTEST_SKIP() << "the workbooks of these tests are made by the office engine";
#endif
  }

  void Make(const std::map<std::string, std::vector<FlatSheet>>& workbooks) {
#ifdef SOLVANE_HAVE_OFFICE
    solvane::sheet::OfficeWorkbooks office;
    for (const auto& [name, sheets] : workbooks) {
      const std::string flat = dir_ / "source.fods";
      solvane::sheet::WriteFlatWorkbook(flat, sheets);
      office.Convert(flat, dir_ / name);
      fs::remove(flat);
    }
#endif
  }

  // Every file of the folder and its bytes.
  std::map<std::string, std::string> Folder() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      files[entry.path().filename().string()] = Bytes(entry.path().string());
    }
    return files;
  }

  Result Check(const std::string& args) { return Cli("check " + args, dir_.path().string()); }

  static FlatRow Text(const std::string& text) { return {FlatCell::Text(text)}; }
  static FlatSheet Codes(std::vector<FlatRow> rows) { return {"Codes", std::move(rows)}; }

  TempDir dir_;
};

TEST_F(CheckCommand, ListsEveryMisfitWithItsPositionAndWritesNothing) {
  Make({{"survey.xls",
         {FlatSheet{"Notes", {Text("123")}},
          Codes({Text("Terrain Code"),
                 Text("7sgFGt/Mv-V"),
                 Text("2-R"),  // a dash right after a component's digit
                 {},
                 Text("M//"),  // slot 13 consumes the first slash, refuses the second
                 Text("s M - R V F B G H J"),  // spaces go; a fourth process group
                 Text("MMtMM\U0001F600"),      // outside the basic plane: two positions
                 {FlatCell::Number(12)},       // a number cell, read as its text
                 Text("Mv-"),                  // ends where the pattern needs more
                 Text("7\t-"),
                 Text("TERRAIN again"),
                 Text("sM"),
                 Text("e n d"),
                 Text("123")})}}});
  const auto before = Folder();

  const std::string tsv =
      "survey.xls\t3\t2\t2-R\n"
      "survey.xls\t5\t3\tM//\n"
      "survey.xls\t6\t10\tsM-RVFBGHJ\n"
      "survey.xls\t7\t6\tMMtMM\U0001F600\n"
      "survey.xls\t8\t2\t12\n"
      "survey.xls\t9\t4\tMv-\n"
      "survey.xls\t10\t4\t7\\t-\n";
  Result r = Check("--tsv survey.xls");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, tsv);
  // Every engine reads the sheet the same way.
  r = Check("--tsv --engine=office survey.xls");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, tsv);

  r = Check("survey.xls");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "survey.xls: row 3: 2-R: \"-\" at position 2 does not fit\n"
            "survey.xls: row 5: M//: \"/\" at position 3 does not fit\n"
            "survey.xls: row 6: sM-RVFBGHJ: \"J\" at position 10 does not fit\n"
            "survey.xls: row 7: MMtMM\U0001F600: \"\U0001F600\" (U+1F600) at position 6 does not "
            "fit\n"
            "survey.xls: row 8: 12: \"2\" at position 2 does not fit\n"
            "survey.xls: row 9: Mv-: ends where the pattern needs more (position 4)\n"
            "survey.xls: row 10: 7\\t-: ends where the pattern needs more (position 4)\n"
            "survey.xls: 9 code rows read, 7 do not fit\n");

  EXPECT_EQ(Folder(), before) << "check wrote into the folder";
}

TEST_F(CheckCommand, GoesOnPastAWorkbookItCannotCheck) {
  Make({{"good.xls", {Codes({Text("sM"), Text("7sgFGt/Mv-V"), Text("END")})}},
        {"bad.xls", {Codes({Text("sM"), Text("123"), Text("END")})}},
        {"nocodes.xls", {FlatSheet{"Sheet1", {Text("123"), Text("END")}}}}});
  const auto before = Folder();

  Result r = Check("--tsv good.xls");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = Check("good.xls");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "good.xls: 2 code rows read, 0 do not fit\n");

  r = Check("--tsv good.xls missing.xls nocodes.xls ./bad.xls");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "./bad.xls\t2\t2\t123\n");
  // In the form run reports a file in.
  EXPECT_NE(r.err.find("solvane-cli: missing.xls: error 1003"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("solvane-cli: nocodes.xls: error 1008"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("good.xls"), std::string::npos) << r.err;

  EXPECT_EQ(Folder(), before);
}

// The office engine is a module that the tool loads when a file needs it:
// an error thrown in it reaches the tool as the error it is, and without
// the module a file that only the office reads gets the advice to install
// it, while an Excel workbook is checked as ever.
TEST(OfficeModule, LoadsWhenAFileNeedsItAndIsMissedClearly) {
#ifndef SOLVANE_HAVE_OFFICE
  GTEST_SKIP() << "this build has no office engine";
#endif
  TempDir dir;
  // An Excel 4.0 worksheet (BOF, three LABEL records, EOF), which only the
  // office reads; it has no sheet "Codes", so the office's reading of it
  // ends in that error.
  const auto record = [](std::uint16_t id, const std::string& data) {
    std::string r(4, '\0');
    r[0] = static_cast<char>(id & 0xff);
    r[1] = static_cast<char>(id >> 8);
    r[2] = static_cast<char>(data.size() & 0xff);
    r[3] = static_cast<char>(data.size() >> 8);
    return r + data;
  };
  std::string worksheet = record(0x0409, std::string("\0\0\x10\0\0\0", 6));
  const std::string texts[] = {"sM", "7sgFGt/Mv-V", "END"};
  for (char row = 0; row < 3; ++row) {
    const std::string& text = texts[static_cast<int>(row)];
    worksheet +=
        record(0x0204, std::string{row, 0, 0, 0, 0, 0, static_cast<char>(text.size()), 0} + text);
  }
  solvane::testing_files::WriteFile(dir / "codes.xls", worksheet + record(0x000A, ""));
  fs::copy_file(SOLVANE_EXAMPLE, dir.path() / "survey.xls");
  const auto error_of = [](const Result& r) {
    const nlohmann::json line = nlohmann::json::parse(r.out, nullptr, false);
    return line.is_object() && line.contains("error") ? line["error"].get<int>() : 0;
  };

  Result r = Cli("check --json --engine office gone.xls", dir.path());
  EXPECT_EQ(error_of(r), 1003) << r.out << r.err;  // kErrFileNotFound, from the module
  r = Cli("check --json codes.xls", dir.path());
  EXPECT_EQ(error_of(r), 1008) << r.out << r.err;  // kErrNoSuchSheet, from the office

  ::setenv("SOLVANE_OFFICE_MODULE", (dir / "no-such-module.so").c_str(), 1);
  r = Cli("check --json codes.xls", dir.path());
  const Result excel = Cli("check --tsv survey.xls", dir.path());
  ::unsetenv("SOLVANE_OFFICE_MODULE");
  EXPECT_EQ(error_of(r), 1004) << r.out << r.err;  // kErrNotWorkbook
  EXPECT_NE(r.out.find("Debian package solvane-office"), std::string::npos) << r.out;
  EXPECT_EQ(excel.status, 1) << excel.err;  // the example has misfits
  EXPECT_FALSE(excel.out.empty());
}

// The batch options of run and check, on copies of the example workbook,
// which the in-process engines read without an office.
class Batch : public testing::Test {
 protected:
  // A copy of the example as `name`, in the test's folder or below it.
  std::string Example(const std::string& name) {
    const fs::path path = dir_.path() / name;
    fs::create_directories(path.parent_path());
    fs::copy_file(SOLVANE_EXAMPLE, path);
    return path.string();
  }

  std::set<std::string> Names(const std::string& folder = "") const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  Result Cli(const std::string& args, const std::string& input = "/dev/null") {
    return ::Cli(args, dir_.path().string(), false, input);
  }

  // Every line of `out` as JSON; a line that is not valid JSON fails.
  static std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      try {
        lines.push_back(nlohmann::json::parse(line));
      } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << "not JSON: " << line << ": " << e.what();
      }
    }
    return lines;
  }

  static constexpr char kCopy[] = "surveyp12_24_2026_10_28_17.xls";
  TempDir dir_;
};

TEST_F(Batch, RunSkipsTheCopiesOfAnEarlierRunUnlessAsked) {
  Example("survey.xls");
  Example(kCopy);
  const std::string copy_bytes = Bytes(dir_ / kCopy);

  Result r = Cli("run survey.xls surveyp12_24_2026_10_28_17.xls missing.xls");
  EXPECT_EQ(r.status, 1) << r.err;  // the missing file fails; the skipped one does not
  EXPECT_NE(r.out.find("solvane-cli: " + std::string(kCopy) +
                       ": skipped: its name carries a run's stamp, so it is a copy a run made; "
                       "--include-copies runs it\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("survey.xls: 16 code rows interpreted"), std::string::npos) << r.out;
  EXPECT_EQ(Names().size(), 3u);  // one new copy, of survey.xls
  EXPECT_EQ(Bytes(dir_ / kCopy), copy_bytes);

  r = Cli("run " + std::string(kCopy));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names().size(), 3u);

  r = Cli("run --include-copies " + std::string(kCopy));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
  EXPECT_EQ(Names().size(), 4u);
}

TEST_F(Batch, OutputDirTakesTheCopies) {
  Example("in/survey.xls");
  fs::create_directory(dir_.path() / "out");
  const Result r = Cli("run --output-dir=out in/survey.xls");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names("in"), std::set<std::string>{"survey.xls"});
  ASSERT_EQ(Names("out").size(), 1u);
  const std::string copy = *Names("out").begin();
  EXPECT_TRUE(copy.starts_with("surveyp")) << copy;
  // The saved message names the copy where it is.
  EXPECT_NE(r.out.find("File saved as: " + (dir_.path() / "out" / copy).string()),
            std::string::npos)
      << r.out;
}

// A folder the tool cannot write into, not even as root: a small tmpfs of
// its own, remounted read-only once the workbook is in it.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder(const fs::path& at, const std::string& workbook) : at_(at) {
    fs::create_directory(at_);
    if (::geteuid() != 0 || ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m,mode=0555") != 0) {
      return;
    }
    mounted_ = true;
    fs::copy_file(workbook, at_ / "survey.xls");
    read_only_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool read_only() const { return read_only_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  bool read_only_ = false;
};

TEST_F(Batch, OutputDirRunsAWorkbookOfAReadOnlyFolder) {
  const ReadOnlyFolder folder(dir_.path() / "ro", SOLVANE_EXAMPLE);
  if (!folder.read_only()) GTEST_SKIP() << "needs root, to mount a read-only tmpfs";
  fs::create_directory(dir_.path() / "out");
  // Beside the workbook there is no room for a copy ...
  Result r = Cli("run ro/survey.xls");
  EXPECT_EQ(r.status, 1) << r.out;
  // ... elsewhere there is.
  r = Cli("run --output-dir out ro/survey.xls");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names("ro"), std::set<std::string>{"survey.xls"});
  EXPECT_EQ(Names("out").size(), 1u);
  EXPECT_EQ(Bytes(dir_ / "ro/survey.xls"), Bytes(SOLVANE_EXAMPLE));
}

TEST_F(Batch, BadBatchOptionsAreUsageErrorsAndWriteNothing) {
  Example("survey.xls");
  fs::create_directory(dir_.path() / "folder");
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"run --output-dir nowhere survey.xls",
       "--output-dir \"nowhere\": there is no such folder; make it first"},
      {"run --output-dir survey.xls survey.xls", "--output-dir \"survey.xls\": it is not a folder"},
      {"run --files-from nolist survey.xls",
       "--files-from: cannot read the list \"nolist\": No such file or directory"},
      {"check --files-from folder",
       "--files-from: cannot read the list \"folder\": Is a directory"},
      {"run --null survey.xls", "--null goes with --files-from"},
      {"check --tsv --json survey.xls", "--tsv and --json do not go together"},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"folder", "survey.xls"}));
  EXPECT_EQ(Bytes(dir_ / "survey.xls"), Bytes(SOLVANE_EXAMPLE));
}

TEST_F(Batch, FilesFromComesAfterTheCommandLine) {
  Example("a.xls");
  Example("b c.xls");
  Example("d.xls");
  std::ofstream(dir_ / "lines") << "b c.xls\n\nd.xls\n";
  std::ofstream(dir_ / "nul", std::ios::binary) << std::string("d.xls\0b c.xls", 13);
  std::ofstream(dir_ / "crlf", std::ios::binary) << "b c.xls\r\n\r\nd.xls\r\n";
  const auto files = [](const std::string& out) {
    std::vector<std::string> names;
    for (const auto& line : JsonLines(out)) {
      if (line.contains("ok")) names.push_back(line["file"]);
    }
    return names;
  };
  const struct {
    std::string args;
    std::string input;
    std::vector<std::string> files;
  } cases[] = {
      {"check --json a.xls --files-from lines", "/dev/null", {"a.xls", "b c.xls", "d.xls"}},
      {"check --json --files-from=nul --null a.xls", "/dev/null", {"a.xls", "d.xls", "b c.xls"}},
      {"check --json --files-from -", dir_ / "lines", {"b c.xls", "d.xls"}},
      {"run --json --files-from lines", "/dev/null", {"b c.xls", "d.xls"}},
      // A list from a Windows editor.
      {"check --json --files-from crlf", "/dev/null", {"b c.xls", "d.xls"}},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args, c.input);
    EXPECT_EQ(files(r.out), c.files) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << c.args << "\n" << r.err;
  }
  // An empty list is nothing to do.
  const Result r = Cli("check --files-from /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Batch, RunJsonGivesALinePerFileAndNothingElse) {
  Example("survey.xls");
  Example(kCopy);
  Example(std::string("b\xe9") + "d.xls");  // a Latin-1 name: no UTF-8
  const Result r = Cli("run --json --verbose survey.xls " + std::string(kCopy) +
                       " missing.xls $(printf 'b\\351d.xls') ./survey.xls");
  EXPECT_EQ(r.status, 1);
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;

  const nlohmann::json& done = lines[0];
  EXPECT_EQ(done["file"], "survey.xls");
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["code_rows"], 16);
  EXPECT_EQ(done["check_code_rows"], 4);
  EXPECT_EQ(done["first_check_code_row"], 17);
  const std::string copy = done["copy"];
  EXPECT_TRUE(fs::exists(copy)) << copy;
  EXPECT_EQ(fs::path(copy).parent_path(), dir_.path());

  EXPECT_EQ(lines[1], (nlohmann::json{{"file", kCopy}, {"ok", true}, {"skipped", "copy"}}));

  EXPECT_EQ(lines[2]["file"], "missing.xls");
  EXPECT_EQ(lines[2]["ok"], false);
  EXPECT_EQ(lines[2]["error"], 1003);
  EXPECT_EQ(lines[2]["copy"], nullptr);
  EXPECT_EQ(lines[2]["copy_removed"], false);
  EXPECT_NE(std::string(lines[2]["message"]).find("does not exist"), std::string::npos);
  EXPECT_NE(r.err.find("missing.xls: error 1003"), std::string::npos) << r.err;

  // The byte that is no UTF-8 is replaced, and the line stays JSON.
  EXPECT_EQ(lines[3]["file"], "b\uFFFDd.xls");
  EXPECT_EQ(lines[3]["ok"], true);

  // The same workbook named again is run once; then the totals.
  EXPECT_EQ(
      lines[4],
      (nlohmann::json{
          {"file", "./survey.xls"}, {"ok", true}, {"skipped", "same"}, {"same_as", "survey.xls"}}));
  EXPECT_EQ(
      lines[5],
      (nlohmann::json{
          {"summary",
           {{"files", 5}, {"copies", 2}, {"check_code_rows", 8}, {"failed", 1}, {"skipped", 2}}}}));
  EXPECT_NE(r.err.find("solvane-cli: 5 files: 2 copies written, 8 rows marked \"Check Code\", 1 "
                       "failed, 2 skipped\n"),
            std::string::npos)
      << r.err;
}

// Under --output-dir, each workbook gets a copy of its own: the same file
// named twice runs once, and workbooks of one name get subfolders of DIR
// after their own folders.
TEST_F(Batch, OutputDirNeverMapsTwoWorkbooksToOneCopy) {
  Example("siteA/codes.xls");
  Example("siteB/codes.xls");
  Example("small.xls");
  fs::create_symlink("small.xls", dir_.path() / "link.xls");
  fs::create_directory(dir_.path() / "out");
  std::ofstream(dir_ / "found", std::ios::binary)
      << std::string("siteA/codes.xls\0siteB/codes.xls\0", 32);
  Result r = Cli("run --output-dir out --null --files-from -", dir_ / "found");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names("out"), (std::set<std::string>{"siteA", "siteB"}));
  EXPECT_EQ(Names("out/siteA").size(), 1u);
  EXPECT_EQ(Names("out/siteB").size(), 1u);

  r = Cli("run --output-dir out small.xls ./small.xls link.xls");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* again : {"./small.xls", "link.xls"}) {
    EXPECT_NE(r.out.find("solvane-cli: " + std::string(again) +
                         ": skipped: it is the workbook small.xls names, which is run once\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(Names("out").size(), 3u);  // the two folders and one copy of small.xls

  // A workbook outside the current folder takes its folder from the root.
  const Result outside =
      ::Cli("run --output-dir ../out codes.xls ../siteB/codes.xls", dir_ / "siteA");
  EXPECT_EQ(outside.status, 0) << outside.err;
  for (const char* site : {"siteA", "siteB"}) {
    const fs::path mirrored =
        dir_.path() / "out" / fs::canonical(dir_.path() / site).relative_path();
    EXPECT_EQ(fs::is_directory(mirrored) ? Names(fs::relative(mirrored, dir_.path())).size() : 0u,
              1u)
        << mirrored;
  }

  // A file where a subfolder would go is left as it is; that workbook fails,
  // the other runs.
  fs::create_directory(dir_.path() / "out2");
  std::ofstream(dir_ / "out2/siteA") << "mine\n";
  r = Cli("run --output-dir out2 siteA/codes.xls siteB/codes.xls");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("siteA/codes.xls: error 1006: The folder \"" + (dir_ / "out2/siteA/") +
                       "\" for the copy could not be made: Not a directory."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Bytes(dir_ / "out2/siteA"), "mine\n");
  EXPECT_EQ(Names("out2/siteB").size(), 1u);
}

// A run that fails once its copy is made removes the copy, which holds only
// the workbook's content, and says so; what is known at the open fails
// before any copy; check names the protected sheet a run would fail on.
TEST_F(Batch, AFailedRunLeavesNoCopy) {
  solvane::sheet::WriteFlatWorkbook(dir_ / "noend.fods", {{"Codes", {{FlatCell::Text("sM")}}}});
  solvane::sheet::WriteFlatWorkbook(
      dir_ / "nocodes.fods", {{"Sheet1", {{FlatCell::Text("sM")}, {FlatCell::Text("END")}}}});
  solvane::sheet::WriteFlatWorkbook(
      dir_ / "locked.fods",
      {{"Codes", {{FlatCell::Text("7sgFGt/Mv-V")}, {FlatCell::Text("END")}}, true}});
  const std::set<std::string> before = Names();

  const Result r = Cli("run --json noend.fods nocodes.fods locked.fods");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Names(), before);
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const std::string copy = dir_ / "noendp";
  EXPECT_EQ(lines[0]["error"], 1012);
  EXPECT_EQ(std::string(lines[0]["copy"]).rfind(copy, 0), 0u) << lines[0];
  EXPECT_EQ(lines[0]["copy_removed"], true);
  EXPECT_NE(r.err.find("noend.fods: error 1012: Sheet \"Codes\" has no row reading END"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("The picked workbook was not changed; the copy \"" + copy),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("this run made held only its content and was removed."), std::string::npos)
      << r.err;
  for (std::size_t i : {1, 2}) {
    EXPECT_EQ(lines[i]["copy"], nullptr) << lines[i];
    EXPECT_EQ(lines[i]["copy_removed"], false) << lines[i];
  }
  EXPECT_EQ(lines[1]["error"], 1008);
  EXPECT_EQ(lines[2]["error"], 1013);

  const Result check = Cli("check locked.fods");
  EXPECT_EQ(check.status, 2);
  EXPECT_NE(check.err.find("locked.fods: error 1013: The sheet \"Codes\" of \"locked.fods\" is "
                           "protected, so its cell B1 cannot be written."),
            std::string::npos)
      << check.err;
}

// Another program's lock file beside the workbook: the run says its unsaved
// edits are not in the copy, and runs.
TEST_F(Batch, ALockFileBesideTheWorkbookIsNoted) {
  for (const char* lock : {".~lock.survey.xls#", "~$survey.xls"}) {
    SCOPED_TRACE(lock);
    const TempDir dir;
    fs::copy_file(SOLVANE_EXAMPLE, dir / "survey.xls");
    std::ofstream(dir / lock) << "someone,host,0;\n";
    const Result r = ::Cli("run --json survey.xls", dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("solvane-cli: survey.xls: note: the workbook is open in another program "
                         "(its lock file \"" +
                         std::string(lock) +
                         "\" lies beside it); edits not saved there are not in the copy\n"),
              std::string::npos)
        << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_EQ(lines[0]["open_elsewhere"], true);
  }
  Example("survey.xls");
  const Result r = Cli("run --json survey.xls");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(JsonLines(r.out).at(0)["open_elsewhere"], false);
}

// What the office's rewrite could not keep is in a run's JSON line as the
// status log says it; a copy that kept everything has no note.
TEST_F(Batch, TheJsonLineCarriesWhatTheCopyCouldNotKeep) {
  Example("survey.xls");
  Result r = Cli("run --json survey.xls");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(JsonLines(r.out).at(0)["notes"], nlohmann::json::array());
#ifndef SOLVANE_HAVE_OFFICE
  GTEST_SKIP() << "this build has no office engine";
#else
  fs::copy_file(fs::path(SOLVANE_OFFICE_TESTDATA_DIR) / "crlf_truth.xlsx",
                dir_.path() / "crlf.xlsx");
  r = Cli("run --json --engine office crlf.xlsx");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto notes = JsonLines(r.out).at(0)["notes"];
  ASSERT_EQ(notes.size(), 2u) << r.out;
  for (const auto& note : notes) EXPECT_EQ(note.get<std::string>().rfind("Note: ", 0), 0u) << note;
  EXPECT_NE(r.out.find("CR LF as LF alone"), std::string::npos) << r.out;
#endif
}

// A control character of a name is escaped in all of a message, as in its
// prefix, so that a line stays one line and a terminal shows no escape.
TEST_F(Batch, ControlCharactersOfANameAreEscapedInTheMessage) {
  const Result r = Cli("run \"$(printf 'x\\033[2Jy\\nz.xls')\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Once in the prefix, once in the message.
  std::size_t shown = 0;
  for (std::size_t at = r.err.find("x\\x1B[2Jy\\nz.xls"); at != std::string::npos;
       at = r.err.find("x\\x1B[2Jy\\nz.xls", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 2u) << r.err;
}

TEST_F(Batch, CheckJsonGivesALinePerMisfitAndPerFile) {
  Example("survey.xls");
  Result r = Cli("check --json survey.xls missing.xls");
  EXPECT_EQ(r.status, 2);
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0],
            (nlohmann::json{{"file", "survey.xls"}, {"row", 17}, {"position", 3}, {"code", "M/"}}));
  EXPECT_EQ(
      lines[4],
      (nlohmann::json{{"file", "survey.xls"}, {"ok", true}, {"code_rows", 16}, {"misfits", 4}}));
  EXPECT_EQ(lines[5]["ok"], false);
  EXPECT_EQ(lines[5]["error"], 1003);
}

}  // namespace
