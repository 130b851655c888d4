// solvane-cli as a user runs it: a real process, its output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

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

// Arguments are passed through the shell, so they are quoted here.
Result Cli(const std::string& args) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto out = dir / ("cli_out_" + std::to_string(::getpid()));
  const auto err = dir / ("cli_err_" + std::to_string(::getpid()));
  const std::string command = std::string(SOLVANE_CLI) + " " + args + " >" + out.string() + " 2>" +
                              err.string() + " </dev/null";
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
  for (const char* args : {"", "frobnicate", "explain", "explain --tsv", "explain -R",
                           "explain --bogus sM", "run", "run --bogus x.xls"}) {
    const Result r = Cli(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("usage: solvane-cli"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

}  // namespace
