// The run through a real LibreOffice on real workbook files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "interpret/utf.h"
#include "run/fixed_clock.h"
#include "run/run.h"
#include "sheet/office/office_testing.h"
#include "sheet/testing/content_diff.h"
#include "sheet/testing/flat_workbook.h"
#include "sheet/testing/test_files.h"

namespace solvane {
namespace {

// What the window puts in the status log before a run.
constexpr std::u16string_view kStartText =
    u"Select the Excel Terrain File and click on the Analyze button to begin.";

namespace fs = std::filesystem;
using sheet::CellValue;
using sheet::FlatCell;
using sheet::FlatRow;
using sheet::FlatSheet;
using sheet::OfficeWorkbooks;
using testing_files::Bytes;
using testing_files::LockFiles;
using testing_files::TempDir;

constexpr const char* kStamp = "p12_21_2026_10_28_17";

FlatRow Text(const char* text) { return {FlatCell::Text(text)}; }

CellValue T(const char16_t* text) { return std::u16string(text); }

bool GroupExists(pid_t group) { return ::killpg(group, 0) == 0 || errno != ESRCH; }

class RunOfficeTest : public testing::Test {
 public:
  // One office for the suite, as one program keeps one for all its runs.
  static void SetUpTestSuite() { office_ = new OfficeWorkbooks; }
  static void TearDownTestSuite() {
    const pid_t pid = sheet::OfficeTesting::ProcessId(*office_);
    const std::string profile = sheet::OfficeTesting::ProfileDir(*office_);
    delete office_;
    office_ = nullptr;
    // When the program ends, its office and the office's profile go with it.
    if (pid > 0) {
      EXPECT_FALSE(GroupExists(pid));
    }
    if (!profile.empty()) {
      EXPECT_FALSE(fs::exists(profile));
    }
  }

  RunOfficeTest() { state_.StatusLog.Reset(kStartText); }

  // Writes `name` in the temporary folder, as .xls unless its name says otherwise.
  void Make(const std::string& name, const std::vector<FlatSheet>& sheets) {
    const std::string flat = dir_ / "source.fods";
    sheet::WriteFlatWorkbook(flat, sheets);
    office_->Convert(flat, dir_ / name);
    fs::remove(flat);
  }

  // Runs on `name` and gives the failure's number, or 0. Whatever happens,
  // the picked file is left byte for byte and no lock file stays.
  int Run(const std::string& name) {
    state_.SourceFolder = name.empty() ? "" : dir_.folder();
    state_.SourceName = name;
    const std::string picked = dir_ / name;
    const bool exists = !name.empty() && fs::exists(picked);
    const std::string before = exists ? Bytes(picked) : "";
    int number = 0;
    try {
      RunAnalysis(state_, *office_, clock_);
    } catch (const Error& e) {
      number = e.number();
      last_error_ = e.description();
    }
    if (exists) {
      EXPECT_EQ(Bytes(picked), before) << "the picked workbook was written";
    }
    EXPECT_EQ(LockFiles(dir_.path()), std::vector<std::string>{});
    return number;
  }

  std::string Newest() const { return ToUtf8(state_.StatusLog.Newest()); }

  // The first difference between what two workbooks of the folder hold.
  std::string Difference(const std::string& original, const std::string& copy) {
    office_->Open(dir_ / original, sheet::Access::kReadOnly);
    office_->Open(dir_ / copy, sheet::Access::kReadOnly);
    const std::string difference =
        sheet::FirstDifference(sheet::OfficeTesting::Contents(*office_, original),
                               sheet::OfficeTesting::Contents(*office_, copy));
    office_->Close();
    return difference;
  }
  std::string CopyOf(const std::string& name) const {
    const auto dot = name.find('.');
    return name.substr(0, dot) + kStamp + name.substr(dot);
  }

  // The cells of the copy, read back through a fresh office process.
  std::vector<CellValue> ReadBack(const std::string& copy, const std::vector<std::string>& cells) {
    OfficeWorkbooks fresh;
    fresh.Open(dir_ / copy, sheet::Access::kReadOnly);
    sheet::Worksheet& codes = fresh.Get(copy).Sheets(u"Codes");
    std::vector<CellValue> values;
    for (const std::string& cell : cells) values.push_back(codes.Read(cell));
    fresh.Close();
    return values;
  }

  static OfficeWorkbooks* office_;
  TempDir dir_;
  FixedClock clock_;
  RunState state_;
  std::string last_error_;
};

OfficeWorkbooks* RunOfficeTest::office_ = nullptr;

TEST_F(RunOfficeTest, WorkedExample) {
  Make("survey.xls", {{"Codes",
                       {Text("Terrain Code"),
                        Text("7sgFGt/Mv-V"),
                        {},
                        Text("zFGpt-R2bc"),
                        Text("End"),
                        Text("sM")}}});
  ASSERT_EQ(Run("survey.xls"), 0) << last_error_;
  const std::string copy = dir_.folder() + "survey" + kStamp + ".xls";
  EXPECT_EQ(ToUtf8(state_.StatusLog.Text()),
            "File saved as: " + copy +
                "Processing completed\r\n\r\n"
                "...row: 4\r\n\r\n"
                "...row: 2\r\n\r\n"
                "Beginning processing.\r\n\r\n"
                "Select the Excel Terrain File and click on the Analyze button to begin.");
  // The copy gets the rights of any new file of the user's.
  struct stat copy_stat {};
  ASSERT_EQ(::stat(copy.c_str(), &copy_stat), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(copy_stat.st_mode & 0777, 0666 & ~mask);
  const std::vector<CellValue> expected = {
      7.0,      std::monostate{}, T(u"s"),          T(u"g"),          T(u"FG"), T(u"t"),
      T(u"M"),  T(u"v"),          T(u"V"),          std::monostate{}, 10.0,     T(u"z"),
      T(u"FG"), T(u"p"),          T(u"t"),          T(u"R"),          T(u"2"),  T(u"b"),
      T(u"c"),  std::monostate{}, std::monostate{}, T(u"sM"),
  };
  EXPECT_EQ(ReadBack("survey" + std::string(kStamp) + ".xls",
                     {"B2", "C2", "D2", "E2", "G2",  "J2",  "Q2",  "T2",  "BM2", "CE2", "B4",
                      "D4", "G4", "J4", "K4", "BM4", "BO4", "BP4", "BQ4", "CE4", "B6",  "A6"}),
            expected);
}

TEST_F(RunOfficeTest, RowKindsNumbersAndFormats) {
  // Blank rows, END in any case and spacing below a header-like code row,
  // TERRAIN headers anywhere, a number cell read as its digits; and the same
  // run on each format keeps that format and its name's case.
  const std::vector<FlatSheet> book = {{"Codes",
                                        {Text("  "),
                                         {FlatCell::Number(12)},
                                         Text("TERRA"),
                                         Text("terrain codes"),
                                         Text("ENDS"),
                                         {},
                                         Text(" e N d "),
                                         Text("sM")}},
                                       {"Other", {Text("left alone")}}};
  for (const std::string name : {"Map 2.XLS", "a.b.xlsx", "book.ods"}) {
    SCOPED_TRACE(name);
    Make(name, book);
    state_.StatusLog.Reset(kStartText);
    ASSERT_EQ(Run(name), 0) << last_error_;
    EXPECT_EQ(ToUtf8(state_.StatusLog.Text()).substr(0, 14), "File saved as:");
    EXPECT_NE(ToUtf8(state_.StatusLog.Text())
                  .find("...row: 5\r\n\r\n...row: 3\r\n\r\n...row: 2\r\n\r\nBeginning"),
              std::string::npos);
    EXPECT_EQ(ReadBack(CopyOf(name), {"B2", "CE2", "G3", "Q3", "CE3", "G5", "B8"}),
              (std::vector<CellValue>{1.0, T(u"Check Code"), T(u"TE"), T(u"RR"), T(u"Check Code"),
                                      T(u"EN"), std::monostate{}}));
  }
}

TEST_F(RunOfficeTest, FailuresStopCleanlyAndTheNextRunStartsClean) {
  Make("survey.xls", {{"Codes", {Text("sM"), Text("END")}}});
  Make("nocodes.xls", {{"Sheet1", {Text("sM")}}});
  Make("errorcell.xls", {{"Codes", {Text("sM"), {}, {FlatCell::Formula("of:=1/0")}, Text("END")}}});
  Make("noend.xls", {{"Codes", {Text("sM")}}});
  testing_files::WriteFile(dir_ / "text.xls", "just some text, not a workbook\n");
  const struct {
    const char* name;
    int number;
    const char* newest;
    bool copy_left;  // with the picked workbook's content only
  } cases[] = {
      {"", kErrFileNotFound, "Beginning processing.", false},
      {"gone.xls", kErrFileNotFound, "Beginning processing.", false},
      {"text.xls", kErrNotWorkbook, "Beginning processing.", false},
      {"nocodes.xls", kErrNoSuchSheet, "Beginning processing.", false},
      {"errorcell.xls", kErrTypeMismatch, "...row: 1", true},
      {"noend.xls", kErrNoEndRow, "...row: 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.name), c.number) << last_error_;
    EXPECT_FALSE(last_error_.empty());
    EXPECT_EQ(Newest(), c.newest);
    if (c.copy_left) {
      // The scanner's writes never reach a failed run's copy.
      EXPECT_EQ(Difference(c.name, CopyOf(c.name)), "");
      fs::remove(dir_ / CopyOf(c.name));
    }
    // What the failed run opened is closed: the next run succeeds.
    EXPECT_EQ(Run("survey.xls"), 0) << last_error_;
    fs::remove(dir_ / CopyOf("survey.xls"));
  }
}

TEST_F(RunOfficeTest, ExistingCopyAndUnwritableFolder) {
  Make("survey.xls", {{"Codes", {Text("sM"), Text("END")}}});
  // A copy name that already names a file: that file stays as it was.
  const std::string copy = dir_ / CopyOf("survey.xls");
  testing_files::WriteFile(copy, "someone's file");
  EXPECT_EQ(Run("survey.xls"), kErrFileExists);
  EXPECT_EQ(Bytes(copy), "someone's file");
  EXPECT_EQ(Newest(), "Beginning processing.");
  fs::remove(copy);

  if (::geteuid() == 0) GTEST_SKIP() << "as root every folder can be written";
  ::chmod(dir_.path().c_str(), 0555);
  EXPECT_EQ(Run("survey.xls"), kErrCannotWrite);
  ::chmod(dir_.path().c_str(), 0755);
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(RunOfficeTest, OfficeKilledMidRunFailsThatRunOnly) {
  FlatSheet codes{"Codes", {}};
  for (int i = 0; i < 50; ++i) codes.rows.push_back(Text("7sgFGt/Mv-V"));
  codes.rows.push_back(Text("END"));
  Make("survey.xls", {codes});
  state_.StatusLog.SetListener([](std::u16string_view message) {
    if (message == u"...row: 20") ::killpg(sheet::OfficeTesting::ProcessId(*office_), SIGKILL);
  });
  EXPECT_EQ(Run("survey.xls"), kErrEngineLost);
  EXPECT_NE(last_error_.find("ended unexpectedly"), std::string::npos) << last_error_;
  EXPECT_EQ(Newest(), "...row: 50");
  fs::remove(dir_ / CopyOf("survey.xls"));
  state_.StatusLog.SetListener(nullptr);
  EXPECT_EQ(Run("survey.xls"), 0) << last_error_;
  EXPECT_EQ(ReadBack(CopyOf("survey.xls"), {"B50"}), std::vector<CellValue>{7.0});
}

// Column A is read as the file holds it, tabs included ("END<tab>" is a
// code, not the END row), and what LibreOffice's rewrite of the workbook
// cannot keep is said in the status log, just before the saved message.
TEST_F(RunOfficeTest, WhatTheOfficeCannotKeepIsSaidInTheStatusLog) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"tabs.ods", {}},
      {"crlf_truth.xlsx", {"stores 1 truth value", "CR LF as LF alone"}},
  };
  // An office of its own: LibreOffice's loading of an .ods leaves helper
  // processes of its group that outlive it a moment, which the suite's
  // check of its own office at the end would see.
  OfficeWorkbooks office;
  for (const auto& [name, notes] : cases) {
    SCOPED_TRACE(name);
    fs::copy_file(fs::path(SOLVANE_OFFICE_TESTDATA_DIR) / name, dir_ / name);
    const std::string before = Bytes(dir_ / name);
    state_.StatusLog.Reset(kStartText);
    state_.SourceFolder = dir_.folder();
    state_.SourceName = name;
    RunAnalysis(state_, office, clock_);
    EXPECT_EQ(Bytes(dir_ / name), before);
    EXPECT_EQ(state_.Summary.code_rows, fs::path(name).extension() == ".ods" ? 2 : 1);
    const std::string log = ToUtf8(state_.StatusLog.Text());
    const std::size_t saved = log.find("File saved as:");
    std::size_t said = 0;
    for (std::size_t at = log.find("Note: "); at != std::string::npos;
         at = log.find("Note: ", at + 1)) {
      ++said;
    }
    EXPECT_EQ(said, notes.size()) << log;
    for (const std::string& note : notes) {
      const std::size_t at = log.find(note);
      EXPECT_NE(at, std::string::npos) << log;
      EXPECT_GT(at, saved);
      EXPECT_LT(at, log.find("...row:"));
    }
  }
}

// The real workbooks, none of which has a sheet "Codes": each fails before
// any copy is made, the readable ones where the sheet is fetched, the others
// at the open, clearly and at once.
TEST_F(RunOfficeTest, RealWorkbooks) {
  const fs::path fixtures = SOLVANE_FIXTURES_DIR;
  SOLVANE_REQUIRE_FIXTURES(fs::is_directory(fixtures), "no fixtures at " << fixtures);
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".xls") continue;
    SCOPED_TRACE(name);
    fs::copy_file(entry.path(), dir_ / name);
    const int number = Run(name);
    EXPECT_EQ(Newest(), "Beginning processing.");
    if (name.rfind("encrypted", 0) == 0 || name.rfind("corrupt", 0) == 0) {
      EXPECT_EQ(number, name[0] == 'e' ? kErrEncrypted : kErrNotWorkbook) << last_error_;
      EXPECT_FALSE(fs::exists(dir_ / CopyOf(name)));
      continue;
    }
    EXPECT_EQ(number, kErrNoSuchSheet) << last_error_;
    EXPECT_NE(last_error_.find("Codes"), std::string::npos) << last_error_;
    EXPECT_FALSE(fs::exists(dir_ / CopyOf(name)));
  }
}

}  // namespace
}  // namespace solvane
