#include "run/run.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

#include "interpret/column_map.h"
#include "interpret/row_kind.h"
#include "interpret/utf.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "sheet/declined.h"

namespace solvane {

namespace {

constexpr int kLastRow = 32767;  // the row counter is a 16-bit integer

// The text of a code cell: empty for an empty cell, a number's decimal text
// with up to 15 significant digits, a text as it is. An error value has no
// text form and fails the run at its row.
std::u16string CellText(const sheet::CellValue& value, std::string_view address) {
  if (const auto* text = std::get_if<std::u16string>(&value)) return *text;
  if (const auto* number = std::get_if<double>(&value)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15G", *number == 0 ? 0.0 : *number);
    return FromUtf8(buffer);
  }
  if (std::holds_alternative<sheet::CellError>(value)) {
    throw Error(kErrTypeMismatch, "Cell " + std::string(address) +
                                      " of sheet \"Codes\" holds an error value, not a code. "
                                      "Correct or clear that cell and run the analysis again.");
  }
  return {};
}

std::string TimeText(const char* format) {
  const std::tm local = platform::LocalTimeNow();
  char buffer[16];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

}  // namespace

void MessageLog::Reset(std::u16string_view text) {
  messages_.clear();
  messages_.emplace_back(text);
  newest_kind_ = Kind::kStatus;
}

void MessageLog::Add(std::u16string_view message, Kind kind) {
  messages_.emplace_back(message);
  newest_kind_ = kind;
  if (listener_) listener_(messages_.back());
}

std::u16string MessageLog::Text() const {
  std::u16string text;
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
    if (it != messages_.rbegin()) text += kSeparator;
    text += *it;
  }
  return text;
}

std::u16string_view MessageLog::Newest() const { return messages_.back(); }

std::string SystemClock::Date() const { return TimeText("%m-%d-%Y"); }
std::string SystemClock::Time() const { return TimeText("%H:%M:%S"); }

std::string MakeRunStamp(std::string_view date, std::string_view time) {
  std::string stamp = std::string(date) + "_" + std::string(time);
  for (char& c : stamp) {
    if (c == ':') c = '_';
  }
  for (char& c : stamp) {
    if (c == '-') c = '_';
  }
  return stamp;
}

std::string CopyName(std::string_view SourceName, std::string_view RunStamp) {
  // A name without a dot (possible from the command line) gets the stamp at
  // its end.
  const std::size_t dot = std::min(SourceName.find('.'), SourceName.size());
  return std::string(SourceName.substr(0, dot)) + "p" + std::string(RunStamp) +
         std::string(SourceName.substr(dot));
}

void ForEachCodeRow(sheet::Worksheet& CodesSheet, CodeScanner& Scanner,
                    const std::function<void(const CodeRow&)>& code_row) {
  for (int RowNumber = 1;; ++RowNumber) {
    if (RowNumber > kLastRow) {
      throw Error(kErrNoEndRow,
                  "Sheet \"Codes\" has no row reading END in rows 1 to 32767. "
                  "Put END in column A right below the last code.");
    }
    const std::string RowText = std::to_string(RowNumber);
    const std::string CellAddress = "A" + RowText;
    const CleanRow row = ClassifyRow(CellText(CodesSheet.Read(CellAddress), CellAddress));
    Scanner.ResetRow();
    if (row.kind == RowKind::kEnd) return;
    if (row.kind != RowKind::kCode) continue;
    if (row.CodeText.size() > kMaxCodeLength) {
      throw Error(kErrOverflow,
                  "The code in cell " + CellAddress + " is longer than 32767 characters.");
    }
    code_row({RowNumber, RowText, row.CodeText,
              Integer::From(static_cast<long long>(row.CodeText.size()))});
  }
}

void ReplayRunWrites(sheet::Worksheet& CodesSheet, CellWriter& into) {
  // What the sheet's reads and `into` throw is carried past the run's own
  // faults, which end the replay where the run itself will meet them.
  struct Carried {
    std::exception_ptr error;
  };
  struct Replay : sheet::Worksheet {
    sheet::Worksheet& sheet;
    CellWriter& into;
    Replay(sheet::Worksheet& s, CellWriter& i) : sheet(s), into(i) {}
    sheet::CellValue Read(std::string_view address) override {
      try {
        return sheet.Read(address);
      } catch (...) {
        throw Carried{std::current_exception()};
      }
    }
    void Write(std::string_view address, const WriteValue& value) override {
      try {
        into.Write(address, value);
      } catch (...) {
        throw Carried{std::current_exception()};
      }
    }
  } replay(CodesSheet, into);
  CodeScanner scanner;
  try {
    ForEachCodeRow(replay, scanner, [&](const CodeRow& row) {
      scanner.InterpretCode(replay, row.RowText, row.CodeText, row.CodeLength);
    });
  } catch (const Carried& carried) {
    std::rethrow_exception(carried.error);
  } catch (const Error&) {
  }
}

sheet::WriteScope RunWrites() { return {kCodesSheet, ReplayRunWrites}; }

sheet::WriteScope RunReads() {
  return {kCodesSheet, [](sheet::Worksheet& CodesSheet, CellWriter& into) {
            struct Refusals : CellWriter {
              CellWriter& into;
              explicit Refusals(CellWriter& i) : into(i) {}
              void Write(std::string_view address, const WriteValue& value) override {
                try {
                  into.Write(address, value);
                } catch (const sheet::Declined&) {
                }
              }
            } refusals(into);
            ReplayRunWrites(CodesSheet, refusals);
          }};
}

namespace {

// Where the copy goes: the folder asked for, or else beside the workbook.
std::string CopyFolder(const RunState& state) {
  return state.OutputFolder.empty() ? state.SourceFolder : state.OutputFolder;
}

// The run's state made ready for a new run, stamped with the clock's time.
void StartRun(RunState& state, const Clock& clock) {
  state.StatusLog.Add(u"Beginning processing.");
  const std::string date = clock.Date();
  const std::string time = clock.Time();
  state.RunStamp = MakeRunStamp(date, time);
  state.Summary = RunSummary{};
  state.SavedCopy.clear();
  state.Notes.clear();
  state.FailedCopy.clear();
  state.FailedCopyRemoved = false;
}

// The failure of a run once its copy `copy_path` exists, saying so: the
// copy stays, as the run made it, unless the watch removes it.
Error FailureAfterCopy(RunState& state, const std::string& copy_path, bool copy_saved,
                       ErrorNumber number, const std::string& description) {
  state.FailedCopy = copy_path;
  state.FailedCopyRemoved = !copy_saved && state.Watch != nullptr && state.Watch->Failed(copy_path);
  const std::string shown = "\"" + EscapeIllFormedUtf8(copy_path) + "\"";
  if (state.FailedCopyRemoved) {
    return Error(number, description + " The picked workbook was not changed; the copy " + shown +
                             " this run made held only its content and was removed.");
  }
  return Error(number, description + " The picked workbook was not changed; the copy " + shown +
                           " was made and is left " +
                           (state.OutputFolder.empty() ? "beside it." : "there."));
}

// The picked workbook, opened to be read, with sheet "Codes"; the source
// folder becomes the one the engine resolved, where the copy goes and which
// the messages name.
sheet::Workbook& OpenPicked(RunState& state, sheet::Workbooks& engine) {
  if (state.SourceName.empty()) {
    throw Error(kErrFileNotFound, "No workbook was picked: choose a workbook file first.");
  }
  engine.Open(state.SourceFolder + state.SourceName, sheet::Access::kReadOnly, RunWrites());
  sheet::Workbook& picked = engine.Get(state.SourceName);
  // A workbook without the sheet fails before anything is made.
  picked.Sheets(kCodesSheet);
  const std::string full = picked.FullName();
  if (const std::size_t slash = platform::LastSeparator(full); slash != std::string::npos) {
    state.SourceFolder = full.substr(0, slash + 1);
  }
  return picked;
}

// Each code of column A interpreted into its row, counted in the summary.
void InterpretCodes(RunState& state, sheet::Worksheet& CodesSheet) {
  ForEachCodeRow(CodesSheet, state.Scanner, [&](const CodeRow& row) {
    state.StatusLog.Add(u"...row: " + FromUtf8(row.RowText), MessageLog::Kind::kRow);
    state.Scanner.InterpretCode(CodesSheet, row.RowText, row.CodeText, row.CodeLength);

    RunSummary& summary = state.Summary;
    ++summary.code_rows;
    if (state.Scanner.CheckCodeWritten()) {
      if (summary.check_code_rows++ == 0) summary.first_check_code_row = row.RowNumber;
    }
  });
}

}  // namespace

void RunAnalysis(RunState& state, sheet::Workbooks& engine, const Clock& clock) {
  StartRun(state, clock);
  bool copy_made = false;
  bool copy_saved = false;
  std::string copy_path;
  // What the copy could not keep as the picked workbook held it.
  std::vector<std::string> unkept;
  const auto failure = [&](ErrorNumber number, const std::string& description) {
    if (!copy_made) return Error(number, description);
    return FailureAfterCopy(state, copy_path, copy_saved, number, description);
  };
  try {
    sheet::Workbook& picked = OpenPicked(state, engine);
    state.OutputName = CopyName(state.SourceName, state.RunStamp);
    copy_path = CopyFolder(state) + state.OutputName;
    picked.SaveAs(copy_path);
    copy_made = true;
    if (state.Watch != nullptr) state.Watch->Made(copy_path);
    unkept = picked.Unkept();
    engine.Close();

    engine.Open(copy_path, sheet::Access::kReadWrite, RunWrites());
    sheet::Worksheet& CodesSheet = engine.Get(state.OutputName).Sheets(kCodesSheet);

    InterpretCodes(state, CodesSheet);

    engine.Get(state.OutputName).Save();
    for (std::string& note : engine.Get(state.OutputName).Unkept()) {
      if (std::find(unkept.begin(), unkept.end(), note) == unkept.end()) {
        unkept.push_back(std::move(note));
      }
    }
    copy_saved = true;
    if (state.Watch != nullptr) state.Watch->Saved(copy_path);
    engine.Close();
  } catch (const std::exception& e) {
    // Whatever the run left open is closed without saving, so the next run
    // starts clean; the run's own failure is the one reported.
    try {
      engine.Close();
    } catch (const std::exception&) {
    }
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
      throw failure(error->number(), error->description());
    }
    // Any other failure (of the file system, of memory) ends the run the
    // same way, never the program.
    throw failure(kErrEngine, std::string("The run failed: ") + e.what() + ".");
  }
  // A name's bytes that are no UTF-8 are shown escaped, so that the message
  // names the very file.
  state.SavedCopy = copy_path;
  for (const std::string& note : unkept) state.StatusLog.Add(FromUtf8(note));
  state.Notes = std::move(unkept);
  state.StatusLog.Add(
      u"File saved as: " + FromUtf8(EscapeIllFormedUtf8(state.SavedCopy)) + u"Processing completed",
      MessageLog::Kind::kSaved);
}

}  // namespace solvane
