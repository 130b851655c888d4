/*
 * Runs the whole analysis on workbooks held in memory and checks the copy's cells, the status log,
 * the run state and the error numbers. A typical test fills column A of sheet Codes in the picked
 * workbook, starts a run and reads the copy, whose name is known beforehand because the clock is
 * fixed. Expected logs read from the bottom up, since new messages go in front. The disk and the
 * state outlive one case of a table, so the tests that run once per case start each with a new
 * disk. The last test drives the message log alone.
 */
#include "run/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interpret/utf.h"
#include "run/fixed_clock.h"
#include "sheet/memory/memory_engine.h"

namespace solvane {
namespace {

using namespace std::string_literals;

// What the window puts in the status log before a run.
constexpr std::u16string_view kStartText =
    u"Select the Excel Terrain File and click on the Analyze button to begin.";

using sheet::MemoryDisk;
using sheet::MemorySheet;
using sheet::MemoryWorkbooks;
using sheet::StoredValue;

// The picked path with "p" and the run stamp put in before the extension; the stamp comes from the
// date and time of FixedClock.
constexpr const char* kCopy = "/maps/surveyp12_21_2026_10_28_17.xls";

// Starts each test with /maps/survey.xls picked. GoogleTest builds a new fixture for every TEST_F,
// so neither disk nor state carries over from one test to the next.
class RunTest : public testing::Test {
 public:
  RunTest() : engine_(disk_) {
    state_.StatusLog.Reset(kStartText);
    state_.SourceFolder = "/maps/";
    state_.SourceName = "survey.xls";
  }

  // Creates the workbook and the sheet on first use, so setting one cell is all the setup a run
  // needs.
  MemorySheet& Codes() { return disk_.files["/maps/survey.xls"].sheets[u"Codes"]; }
  // Uses at(), so a copy or sheet that was not made throws here instead of appearing as an empty
  // one.
  const MemorySheet& CopyCodes() { return disk_.files.at(kCopy).sheets.at(u"Codes"); }

  // Runs and gives the failure's number, or 0.
  int Run() {
    try {
      RunAnalysis(state_, engine_, clock_);
    } catch (const Error& e) {
      EXPECT_EQ(engine_.OpenCount(), 0) << "a failed run leaves nothing open";
      return e.number();
    }
    return 0;
  }

  std::string Log() const { return ToUtf8(state_.StatusLog.Text()); }
  std::string Newest() const { return ToUtf8(state_.StatusLog.Newest()); }

  // Declared before the engine, which is built on it. Tests change the disk directly, even by
  // assigning a new one, and count on the engine seeing that.
  MemoryDisk disk_;
  MemoryWorkbooks engine_;
  FixedClock clock_;
  RunState state_;
};

TEST_F(RunTest, WorkedExample) {
  Codes().Set("A1", u"Terrain Code");
  Codes().Set("A2", u"7sgFGt/Mv-V");
  Codes().Set("A4", u"sM");
  Codes().Set("A5", u"End");
  Codes().Set("A6", u"never read");
  ASSERT_EQ(Run(), 0);
  // Rows 2 and 4 alone are announced: row 1 is a header, row 3 is empty and row 5 ends the run.
  // Nothing separates the path from "Processing completed".
  EXPECT_EQ(Log(),
            "File saved as: /maps/surveyp12_21_2026_10_28_17.xlsProcessing completed\r\n\r\n"
            "...row: 4\r\n\r\n"
            "...row: 2\r\n\r\n"
            "Beginning processing.\r\n\r\n"
            "Select the Excel Terrain File and click on the Analyze button to begin.");
  EXPECT_EQ(state_.RunStamp, "12_21_2026_10_28_17");
  EXPECT_EQ(state_.OutputName, "surveyp12_21_2026_10_28_17.xls");
  const MemorySheet& copy = CopyCodes();
  // The leading 7 of the code is stored as a double; "sM" in row 4 has no leading digit and gets
  // 10 as a 16-bit integer.
  EXPECT_EQ(copy.Get("B2"), StoredValue(7.0));
  EXPECT_EQ(copy.Get("BM2"), StoredValue(u"V"));
  EXPECT_EQ(copy.Get("B4"), StoredValue(std::int16_t{10}));
  EXPECT_EQ(copy.Get("G4"), StoredValue(u"M"));
  EXPECT_EQ(copy.Get("B6"), StoredValue());
  // The picked workbook is never written.
  EXPECT_EQ(Codes().Cells().size(), 5u);
}

// The stamp goes in before the first dot, not the last, so "a.b.xls" keeps ".b.xls" whole. Without
// a dot it goes at the end.
TEST_F(RunTest, CopyNames) {
  const struct {
    const char* source;
    const char* copy;
  } cases[] = {
      {"survey.xls", "surveyp12_21_2026_10_28_17.xls"},
      {"a.b.xls", "ap12_21_2026_10_28_17.b.xls"},
      {".xls", "p12_21_2026_10_28_17.xls"},
      {"Map 2.XLS", "Map 2p12_21_2026_10_28_17.XLS"},
      {"noext", "noextp12_21_2026_10_28_17"},
  };
  for (const auto& c : cases) EXPECT_EQ(CopyName(c.source, "12_21_2026_10_28_17"), c.copy);
  // Hyphens and colons both become underscores; a colon could not stand in a Windows file name.
  EXPECT_EQ(MakeRunStamp("01-02-2027", "03:04:05"), "01_02_2027_03_04_05");
}

// Rows 2, 3 and 5 are code rows. "ENDS" is scanned as a code, while " e N d " ends the run: spaces
// and case are ignored, but the whole word must match.
TEST_F(RunTest, RowKindsAndNumberCells) {
  Codes().Set("A1", u"  ");
  Codes().Set("A2", 12.0);  // a number cell is scanned as the code 12
  Codes().Set("A3", u"TERRA");
  Codes().Set("A4", u"terrain codes");  // a header below code rows
  Codes().Set("A5", u"ENDS");
  Codes().Set("A6", u" e N d ");
  ASSERT_EQ(Run(), 0);
  // Just the first digit of 12 becomes the number in B, hence 1.
  EXPECT_EQ(CopyCodes().Get("B2"), StoredValue(1.0));
  EXPECT_EQ(CopyCodes().Get("CE2"), StoredValue(u"Check Code"));
  EXPECT_EQ(CopyCodes().Get("B3"), StoredValue(std::int16_t{10}));
  EXPECT_EQ(CopyCodes().Get("B5"), StoredValue(std::int16_t{10}));
  // Row 5 directly before row 3, and row 2 directly before "Beginning", show that the header in
  // row 4 and the blank row 1 post nothing.
  EXPECT_NE(Log().find("...row: 5\r\n\r\n...row: 3\r\n\r\n...row: 2\r\n\r\nBeginning"),
            std::string::npos);
  EXPECT_EQ(state_.Summary.code_rows, 3);
  EXPECT_EQ(state_.Summary.check_code_rows, 2);  // 12 and TERRA
  EXPECT_EQ(state_.Summary.first_check_code_row, 2);
}

// C7 lies below the end row, so it shows that the copy also takes cells the scan does not reach.
TEST_F(RunTest, EndInRowOneCopiesUnchanged) {
  Codes().Set("A1", u"END");
  Codes().Set("C7", u"kept");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(CopyCodes().Cells(), Codes().Cells());
  EXPECT_EQ(Newest(), "File saved as: /maps/surveyp12_21_2026_10_28_17.xlsProcessing completed");
}

// The newest message shows how far a run came. Failures up to the making of the copy leave
// "Beginning processing." on top; the last two cases fail while rows are read, so the last row
// announced is on top and the copy exists.
TEST_F(RunTest, FailuresStopAtTheirStep) {
  const struct {
    const char* name;
    std::function<void(RunTest&)> arrange;
    int number;
    const char* newest;
    bool copy_written;
  } cases[] = {
      {"no file picked", [](RunTest& t) { t.state_.SourceFolder = t.state_.SourceName = ""; },
       kErrFileNotFound, "Beginning processing.", false},
      {"missing file", [](RunTest& t) { t.state_.SourceName = "gone.xls"; }, kErrFileNotFound,
       "Beginning processing.", false},
      {"not a workbook",
       [](RunTest& t) {
         t.state_.SourceName = "text.xls";
         t.disk_.not_workbooks.push_back("/maps/text.xls");
       },
       kErrNotWorkbook, "Beginning processing.", false},
      {"copy exists", [](RunTest& t) { t.disk_.files[kCopy]; }, kErrFileExists,
       "Beginning processing.", false},
      {"unwritable folder", [](RunTest& t) { t.disk_.readonly_folders.push_back("/maps/"); },
       kErrCannotWrite, "Beginning processing.", false},
      {"no sheet Codes",
       [](RunTest& t) { t.disk_.files["/maps/survey.xls"].sheets.erase(u"Codes"); },
       kErrNoSuchSheet, "Beginning processing.", false},
      {"error cell",
       [](RunTest& t) {
         // Row 1 is announced before the error value in row 3 is met; the empty row 2 posts
         // nothing.
         t.Codes().Set("A1", u"sM");
         t.Codes().Set("A3", sheet::CellError{532});
       },
       kErrTypeMismatch, "...row: 1", true},
      {"no end row", [](RunTest& t) { t.Codes().Set("A32767", u"sM"); }, kErrNoEndRow,
       "...row: 32767", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk_ = MemoryDisk{};
    // Leaves A2 empty again, but the file and its sheet now exist, so a case fails for what its
    // arrange step changes.
    Codes().Set("A2", u"x");
    Codes().Set("A2", StoredValue());
    c.arrange(*this);
    state_.StatusLog.Reset(kStartText);
    // Taken after the arrange step, so a copy the case itself put there does not count as written
    // by the run.
    const auto before = disk_.files;
    EXPECT_EQ(Run(), c.number);
    EXPECT_EQ(Newest(), c.newest);
    // The copy, where it was made, holds the picked workbook's content only.
    EXPECT_EQ(disk_.files.count(kCopy) == 1 && before.count(kCopy) == 0, c.copy_written);
    if (c.copy_written && before.count("/maps/survey.xls")) {
      EXPECT_EQ(disk_.files.at(kCopy).sheets.size(), before.at("/maps/survey.xls").sheets.size());
    }
    // An arrange step may have changed the picked names, which the top of the loop does not set
    // again.
    state_.SourceFolder = "/maps/";
    state_.SourceName = "survey.xls";
  }
}

// The command line tells row messages from the rest by their kind, so a
// status message that happens to read like one stays a status message.
// The watch hears of the copy once it is made and once it is saved; a run
// that fails after making it asks the watch, and says what became of it.
TEST_F(RunTest, TheWatchIsToldOfTheCopyAndMayRemoveItWhenTheRunFails) {
  // Records the calls in order. Failed removes no file here; its answer alone decides what the
  // error and the state report.
  struct Watch : CopyWatch {
    std::vector<std::string> told;
    bool removes = false;
    void Made(const std::string& copy) override { told.push_back("made " + copy); }
    void Saved(const std::string& copy) override { told.push_back("saved " + copy); }
    bool Failed(const std::string& copy) override {
      told.push_back("failed " + copy);
      return removes;
    }
  };
  const std::string copy = kCopy;
  const struct {
    const char* name;
    const char* end_row;  // where END is, or nullptr for none
    bool removes;
    std::vector<std::string> told;
    const char* says;  // the end of the failure's description
  } cases[] = {
      {"done", "A2", false, {"made " + copy, "saved " + copy}, nullptr},
      {"failed, removed",
       nullptr,
       true,
       {"made " + copy, "failed " + copy},
       "the copy \"/maps/surveyp12_21_2026_10_28_17.xls\" this run made held only its "
       "content and was removed."},
      {"failed, left",
       nullptr,
       false,
       {"made " + copy, "failed " + copy},
       "the copy \"/maps/surveyp12_21_2026_10_28_17.xls\" was made and is left beside it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk_ = MemoryDisk{};
    Codes().Set("A1", u"sM");
    // Without END the run fails for want of an end row, which happens after the copy is made.
    if (c.end_row != nullptr) Codes().Set(c.end_row, u"END");
    Watch watch;
    watch.removes = c.removes;
    state_.Watch = &watch;
    std::string description;
    try {
      // Called directly because Run gives back the number and drops the description.
      RunAnalysis(state_, engine_, clock_);
    } catch (const Error& e) {
      description = e.description();
    }
    EXPECT_EQ(watch.told, c.told);
    if (c.says == nullptr) {
      EXPECT_EQ(description, "");
      EXPECT_EQ(state_.FailedCopy, "");
    } else {
      EXPECT_TRUE(description.ends_with(c.says)) << description;
      EXPECT_EQ(state_.FailedCopy, copy);
      EXPECT_EQ(state_.FailedCopyRemoved, c.removes);
    }
  }
  // A run that fails before the copy tells the watch nothing.
  disk_.files["/maps/survey.xls"].sheets.erase(u"Codes");
  Watch watch;
  state_.Watch = &watch;
  EXPECT_EQ(Run(), kErrNoSuchSheet);
  EXPECT_EQ(watch.told, std::vector<std::string>{});
  // The watch is local to the test body while the state belongs to the fixture, so the pointer is
  // cleared before the watch is gone.
  state_.Watch = nullptr;
}

TEST_F(RunTest, RowAndSavedMessagesAreOfTheirOwnKind) {
  Codes().Set("A1", u"7sgFGt/Mv-V");
  Codes().Set("A2", u"END");
  std::vector<std::pair<std::string, MessageLog::Kind>> posted;
  std::string saved_when_posted;
  state_.StatusLog.SetListener([&](std::u16string_view message) {
    // The log has already taken the message when it calls the listener, so NewestKind speaks of
    // this very message.
    posted.emplace_back(ToUtf8(message), state_.StatusLog.NewestKind());
    // Overwritten at every message, so after the run it holds what was set when the last one, the
    // saved message, came.
    saved_when_posted = state_.SavedCopy;
  });
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], std::pair("Beginning processing."s, MessageLog::Kind::kStatus));
  EXPECT_EQ(posted[1], std::pair("...row: 1"s, MessageLog::Kind::kRow));
  EXPECT_EQ(posted[2].second, MessageLog::Kind::kSaved);
  // The copy's path is there as a value when the saved message is posted.
  EXPECT_EQ(saved_when_posted, "/maps/surveyp12_21_2026_10_28_17.xls");
  state_.StatusLog.Add(u"...row: 2");
  EXPECT_EQ(state_.StatusLog.NewestKind(), MessageLog::Kind::kStatus);
  state_.StatusLog.Reset(kStartText);
  EXPECT_EQ(state_.StatusLog.NewestKind(), MessageLog::Kind::kStatus);
}

TEST(MessageLog, NewestFirstWithBlankLinesBetween) {
  MessageLog log;
  std::vector<std::u16string> posted;
  log.SetListener([&](std::u16string_view m) { posted.emplace_back(m); });
  log.Add(u"a");
  EXPECT_EQ(log.Text(), u"a\r\n\r\n");  // a log that started empty keeps its empty tail
  log.Reset(u"prompt");
  log.Add(u"b");
  log.Add(u"c");
  EXPECT_EQ(log.Text(), u"c\r\n\r\nb\r\n\r\nprompt");
  // Reset does not call the listener, so "prompt" is missing here.
  EXPECT_EQ(posted, (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

}  // namespace
}  // namespace solvane
