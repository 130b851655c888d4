// solvane-cli check's loop over its files, on the memory engine: a workbook
// that cannot be checked, for any reason, is said on standard error and the
// next one is checked all the same.
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "sheet/memory/memory_engine.h"
#include "sheet/names.h"
#include "sheet/testing/test_files.h"

namespace solvane::cli {
namespace {

using testing_files::TempDir;

// The memory engine, but a workbook named "huge.xls" takes more memory
// than there is.
class OutOfMemoryFor : public sheet::Workbooks {
 public:
  explicit OutOfMemoryFor(sheet::MemoryDisk& disk) : memory_(disk) {}
  void Open(const std::string& path, sheet::Access access) override {
    if (sheet::FileNameOf(path) == "huge.xls") throw std::bad_alloc();
    memory_.Open(path, access);
  }
  sheet::Workbook& Get(const std::string& name) override { return memory_.Get(name); }
  void Close() override { memory_.Close(); }

 private:
  sheet::MemoryWorkbooks memory_;
};

TEST(CheckFiles, AWorkbookTooBigForMemoryIsReportedAndTheNextIsChecked) {
  TempDir dir;
  sheet::MemoryDisk disk;
  sheet::MemoryBook book;
  book.sheets[u"Codes"].Set("A1", std::u16string(u"M-"));
  book.sheets[u"Codes"].Set("A2", std::u16string(u"END"));
  disk.files[dir / "small.xls"] = book;
  OutOfMemoryFor engine(disk);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = CheckFiles({dir / "huge.xls", dir / "small.xls"}, engine, CheckFormat::kText);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  // The path as the system writes it, its separators as they are.
  EXPECT_NE(
      err.find("solvane-cli: " + dir / "huge.xls" + ": error 1011: There is not enough memory"),
      std::string::npos)
      << err;
  EXPECT_NE(out.find("small.xls: 1 code row read, 1 does not fit"), std::string::npos) << out;
}

// Every line of --json output is JSON, whatever bytes the file name and the
// code hold: a file name is any bytes, a code any UTF-16 (a lone surrogate
// half too), and a bad byte comes out as U+FFFD.
TEST(CheckFiles, JsonLinesStayJsonForAnyNameAndCode) {
  TempDir dir;
  sheet::MemoryDisk disk;
  sheet::MemoryBook book;
  book.sheets[u"Codes"].Set("A1", std::u16string{u'M', u'/', u'/', char16_t(0xD800)});
  book.sheets[u"Codes"].Set("A2", std::u16string(u"sM"));
  book.sheets[u"Codes"].Set("A3", std::u16string(u"END"));
  const std::string latin1 = dir / (std::string("b\xe9") + "d.xls");
  disk.files[latin1] = book;
  OutOfMemoryFor engine(disk);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = CheckFiles({latin1, dir / "huge.xls"}, engine, CheckFormat::kJson);
  std::istringstream out(::testing::internal::GetCapturedStdout());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u) << nlohmann::json(lines).dump();
  const std::string shown = dir / "b\uFFFDd.xls";
  EXPECT_EQ(lines[0]["file"], shown);
  EXPECT_EQ(lines[0]["row"], 1);
  EXPECT_EQ(lines[0]["position"], 3);
  EXPECT_EQ(lines[0]["code"], "M//\uFFFD");
  EXPECT_EQ(lines[1],
            (nlohmann::json{{"file", shown}, {"ok", true}, {"code_rows", 2}, {"misfits", 1}}));
  EXPECT_EQ(lines[2]["ok"], false);
  EXPECT_EQ(lines[2]["error"], 1011);
  EXPECT_NE(err.find("huge.xls: error 1011"), std::string::npos) << err;
}

// The names a run gives its copies, and names that only look like them.
TEST(CarriesRunStamp, TellsARunsCopyByItsName) {
  const struct {
    const char* file;
    bool stamped;
  } cases[] = {
      {"surveyp12_24_2026_10_28_17.xls", true},
      {"/a/b/surveyp12_24_2026_10_28_17.xls", true},
      {"surveyp12_24_2026_10_28_17.xls/", true},      // names the file
      {"survey.tarp12_24_2026_10_28_17.xls", false},  // the stamp goes before the first dot
      {"surveyp12_24_2026_10_28_17.tar.xls", true},
      {"surveyp12_24_2026_10_28_17", true},  // no dot: the stamp ends the name
      {"p12_24_2026_10_28_17.xls", true},
      {"survey12_24_2026_10_28_17.xls", false},  // no "p"
      {"surveyp12_24_2026_10_28_1.xls", false},
      {"surveyp12-24-2026-10-28-17.xls", false},
      {"surveyp12_24_2026_10_28_17x.xls", false},
      {"surveyp12_24_2026_10_28_17p12_24_2026_10_28_18.xls", true},
      {"runp12_24_2026_10_28_17/survey.xls", false},  // a folder's name is not the file's
      {"survey.xls", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CarriesRunStamp(c.file), c.stamped) << c.file;
}

}  // namespace
}  // namespace solvane::cli
