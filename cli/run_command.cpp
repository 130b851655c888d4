// solvane-cli run: the analysis run on each file named, as the window runs it,
// with the status messages printed as they happen and a summary per file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "run/run.h"
#include "sheet/cleanup.h"
#include "sheet/engines.h"
#include "sheet/names.h"
#include "sheet/files.h"
#include "cli/commands.h"
#include "interpret/utf.h"

namespace solvane::cli {

namespace {


// Prints the status messages. Row messages go on one line that is rewritten
// in place on a terminal, one line each with --verbose, and are left out
// otherwise.
class Printer {
 public:
  Printer(bool verbose, bool terminal) : verbose_(verbose), terminal_(terminal) {}

  void Post(std::u16string_view message, MessageLog::Kind kind) {
    if (kind == MessageLog::Kind::kRow && !verbose_) {
      if (terminal_) Progress(message);
      return;
    }
    EndProgress();
    std::printf("%s\n", ToUtf8(message).c_str());
    std::fflush(stdout);
  }

  // Ends the progress line, if one is showing, so the next output starts afresh.
  void EndProgress() {
    if (!progress_shown_) return;
    if (!pending_.empty()) std::printf("\r\033[K%s", pending_.c_str());
    std::printf("\n");
    progress_shown_ = false;
    pending_.clear();
  }

 private:
  void Progress(std::u16string_view message) {
    // A terminal redrawn for every row would slow a long run down; ten times
    // a second is enough to watch.
    pending_ = ToUtf8(message);
    const auto now = std::chrono::steady_clock::now();
    if (progress_shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    std::printf("\r\033[K%s", pending_.c_str());
    std::fflush(stdout);
    pending_.clear();
    progress_shown_ = true;
    last_ = now;
  }

  bool verbose_;
  bool terminal_;
  bool progress_shown_ = false;
  std::string pending_;
  std::chrono::steady_clock::time_point last_;
};

void PrintSummary(const std::string& file, const RunSummary& summary) {
  std::printf("%s: %d code row%s interpreted, %d marked \"Check Code\"", file.c_str(),
              summary.code_rows, summary.code_rows == 1 ? "" : "s", summary.check_code_rows);
  if (summary.check_code_rows > 0)
    std::printf(", the first in row %d", summary.first_check_code_row);
  std::printf("\n");
}

}  // namespace

int Run(const ParsedArgs& args) {
  const sheet::EngineChoice choice = EngineOption(args);
  const bool verbose = args.Has("--verbose");
  const std::vector<std::string>& files = args.operands;

  // The row line is redrawn in place only on a terminal that can erase a
  // line; a dumb one (TERM=dumb, or none named) gets none, as a pipe does.
  const char* term = std::getenv("TERM");
  const bool redraws = isatty(STDOUT_FILENO) != 0 && term != nullptr && *term != '\0' &&
                       std::strcmp(term, "dumb") != 0;
  Printer printer(verbose, redraws);
  RunState state;
  // Once the run says where its copy is, the copy is whole and the engine
  // no longer names it; should a signal end us before that line and the
  // summary are out (a reader of our output that has gone), it is named.
  cleanup::Registration saved_copy;
  bool saved = false;
  state.StatusLog.SetListener([&](std::u16string_view message) {
    if (!saved && state.StatusLog.NewestKind() == MessageLog::Kind::kSaved) {
      saved_copy = cleanup::Registration(cleanup::Kind::kKept, state.SavedCopy);
      saved = true;
    }
    printer.Post(message, state.StatusLog.NewestKind());
  });
  const std::unique_ptr<sheet::Workbooks> engines = sheet::MakeWorkbooks(choice);
  const SystemClock clock;
  int status = 0;
  for (const std::string& file : files) {
    // The folder and the name as given ("x.xls/" names x.xls); the engine
    // resolves the folder, once, and the run takes it from there. An empty
    // argument is no pick at all.
    const std::string path = sheet::WithoutTrailingSlashes(file);
    const std::size_t slash = path.rfind('/');
    state.SourceFolder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    state.SourceName = slash == std::string::npos ? path : path.substr(slash + 1);
    try {
      RunAnalysis(state, *engines, clock);
      PrintSummary(EscapeTsv(file), state.Summary);
    } catch (const Error& e) {
      printer.EndProgress();
      std::string description = e.description();
      // Two runs of one file within a second get the same copy name.
      if (e.number() == kErrFileExists) {
        description += " Wait a second and run again, or rename the existing copy.";
      }
      PrintFileError(file, e.number(), description);
      status = 1;
    }
    std::fflush(stdout);
    cleanup::EndIfReaderGone();
    saved_copy = cleanup::Registration();
    saved = false;
  }
  return status;
}

}  // namespace solvane::cli
