// The analysis run: from the picked workbook it makes a time-stamped copy in
// the same folder (or in the one the command line names), walks the copy's
// sheet "Codes" from row 1 down to the "END" row, hands every code row to the
// scanner, saves the copy and reports its path in the status log. The picked
// workbook itself is never written.
#ifndef SOLVANE_RUN_RUN_H_
#define SOLVANE_RUN_RUN_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/scanner.h"
#include "sheet/sheet.h"

namespace solvane {

// The status log, newest message first with CR LF CR LF between messages.
// Adding a message costs in proportion to the message, not to the log: the
// messages are kept in the order they came and the text is made on demand.
class MessageLog {
 public:
  using Listener = std::function<void(std::u16string_view message)>;

  // A row message ("...row: 12") says how far a run has come; the saved
  // message ("File saved as: ...") that the copy is whole, at
  // RunState::SavedCopy; every other message is a status message.
  enum class Kind { kStatus, kRow, kSaved };

  // Starts the log afresh with `text` alone.
  void Reset(std::u16string_view text);

  // Puts `message` on top of the log and tells the listener.
  void Add(std::u16string_view message, Kind kind = Kind::kStatus);

  // The whole text, newest first.
  std::u16string Text() const;

  // The newest message, or the empty text, and its kind.
  std::u16string_view Newest() const;
  Kind NewestKind() const { return newest_kind_; }

  // Called after every Add with the message added (the window posts it).
  void SetListener(Listener listener) { listener_ = std::move(listener); }

  static constexpr std::u16string_view kSeparator = u"\r\n\r\n";

 private:
  std::vector<std::u16string> messages_{std::u16string()};  // oldest first
  Kind newest_kind_ = Kind::kStatus;
  Listener listener_;
};

// The system clock, read as text. Tests fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string Date() const = 0;  // "12-21-2026": month-day-year
  virtual std::string Time() const = 0;  // "10:28:17": 24-hour clock
};

class SystemClock : public Clock {
 public:
  std::string Date() const override;
  std::string Time() const override;
};

// What the latest run scanned, for the command-line summary.
struct RunSummary {
  int code_rows = 0;
  int check_code_rows = 0;
  int first_check_code_row = 0;  // 0 when no row was marked
};

// What the caller makes of the copy a run makes, which holds only the picked
// workbook's content until the run saves it. The command line removes the
// copy of a run that fails after making it, while it is still the very file
// the run made.
class CopyWatch {
 public:
  virtual ~CopyWatch() = default;
  // The run made `copy` and has written nothing into it.
  virtual void Made(const std::string& copy) = 0;
  // The run saved into `copy`: it is the run's result.
  virtual void Saved(const std::string& copy) = 0;
  // The run failed after making `copy`, and saved nothing into it; whether
  // the copy was removed.
  virtual bool Failed(const std::string& copy) = 0;
};

// What a run reads and leaves: the picked workbook, the status log it adds
// to, and what it made. The analysis window keeps one for its life.
struct RunState {
  MessageLog StatusLog;
  std::string SourceFolder;  // the picked workbook's folder, ending in one "/"
  std::string SourceName;    // its file name, with extension
  // The folder the copy goes to, ending in "/"; empty for the picked
  // workbook's own folder, as the window always has it.
  std::string OutputFolder;
  std::string RunStamp;
  std::string OutputName;
  CodeScanner Scanner;  // the scanner's registers and column tables
  RunSummary Summary;
  // The full path of the copy the latest run finished, set before its saved
  // message is added; empty when it finished none.
  std::string SavedCopy;
  // What the copy the latest run finished could not keep of the workbook,
  // each said once, as the status log says it ("Note: ..."); empty when it
  // kept everything.
  std::vector<std::string> Notes;
  // Told of the copy a run makes; none in the window, where the copy of a
  // failed run stays.
  CopyWatch* Watch = nullptr;
  // The copy the latest run made and then failed on, or empty; and whether
  // the watch removed it.
  std::string FailedCopy;
  bool FailedCopyRemoved = false;
};

// The copy's file name: `SourceName` up to its first ".", then "p", the stamp
// and the rest of the name from that "." on.
std::string CopyName(std::string_view SourceName, std::string_view RunStamp);

// "12-21-2026" and "10:28:17" give "12_21_2026_10_28_17".
std::string MakeRunStamp(std::string_view date, std::string_view time);

inline constexpr std::u16string_view kCodesSheet = u"Codes";

// Makes the writes a run makes in `CodesSheet` into `into`, in their order,
// reading the sheet as the run does; a fault of the run's own (an error value
// in column A, no END row, a code too long) ends it at that row.
void ReplayRunWrites(sheet::Worksheet& CodesSheet, CellWriter& into);

// What a run writes in the copy: the cells of sheet "Codes" that the scanner
// fills (in columns B to CE of the code rows), replayed by ReplayRunWrites.
// The picked workbook is opened with it, so that an engine that could not
// write one of them declines the file before the copy, and only then.
sheet::WriteScope RunWrites();

// What a check that writes nothing reads: the cells of column A a run reads,
// so that an engine that could not read one of them declines the file at
// the open, as for a run. It hands the run's writes on only for the engine
// to refuse one that no engine could make (kErrSheetProtected); a cell the
// engine would merely decline, another engine could write, so a check
// never declines for it.
sheet::WriteScope RunReads();

// A code row of sheet "Codes", cleaned, as the scanner takes it.
struct CodeRow {
  int RowNumber;
  std::string_view RowText;  // RowNumber in decimal digits
  std::u16string_view CodeText;
  Integer CodeLength;
};

// Reads `CodesSheet` as a run does: column A from row 1 down to the END row,
// each cell's text with every space removed, blank and header rows skipped.
// Sets the scanner's row registers to 1 for every row read, and calls
// `code_row` for each code row in turn. Throws solvane::Error for a cell
// holding an error value, a code longer than 32767 characters, or no END row
// in rows 1 to 32767; what `code_row` throws passes through.
void ForEachCodeRow(sheet::Worksheet& CodesSheet, CodeScanner& Scanner,
                    const std::function<void(const CodeRow&)>& code_row);

// Runs the analysis on state.SourceFolder + state.SourceName through
// `engine`. Throws solvane::Error on failure; the status log then keeps what
// was added, and whatever the run left open in the engine is closed without
// saving. What can be known from the picked workbook (no sheet "Codes", or
// a cell the run writes that the engine refuses, such as a locked cell of
// a protected sheet) fails the run before any copy is made.
void RunAnalysis(RunState& state, sheet::Workbooks& engine, const Clock& clock);

}  // namespace solvane

#endif  // SOLVANE_RUN_RUN_H_
