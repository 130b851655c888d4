// solvane-cli run: the analysis run on each file named, as the window runs it,
// with the status messages printed as they happen and a summary per file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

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
  // A quiet printer prints none: --json gives a line per file alone.
  Printer(bool verbose, bool terminal, bool quiet)
      : verbose_(verbose), terminal_(terminal), quiet_(quiet) {}

  void Post(std::u16string_view message, MessageLog::Kind kind) {
    if (quiet_) return;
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
  bool quiet_;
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

Json SummaryJson(const std::string& file, const RunState& state) {
  const RunSummary& summary = state.Summary;
  Json first = nullptr;
  if (summary.check_code_rows > 0) first = summary.first_check_code_row;
  return {{"file", file},
          {"ok", true},
          {"copy", state.SavedCopy},
          {"code_rows", summary.code_rows},
          {"check_code_rows", summary.check_code_rows},
          {"first_check_code_row", first}};
}

// The folder --output-dir names, made absolute and ending in "/", so that
// every copy goes to that one folder whatever happens to the current one; the
// empty text without the option. Says why on standard error and gives
// nothing when it is no folder.
std::optional<std::string> OutputFolder(const ParsedArgs& args) {
  const auto it = args.values.find("--output-dir");
  if (it == args.values.end()) return std::string();
  const std::string& dir = it->second;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  const auto status = std::filesystem::status(absolute, error);
  const char* why = nullptr;
  if (!std::filesystem::exists(status)) {
    why = "there is no such folder; make it first";
  } else if (!std::filesystem::is_directory(status)) {
    why = "it is not a folder";
  }
  if (error && why == nullptr) why = "it cannot be looked at";
  if (why != nullptr) {
    std::fprintf(stderr, "solvane-cli run: --output-dir \"%s\": %s\n", EscapeTsv(dir).c_str(), why);
    return std::nullopt;
  }
  std::string folder = absolute.string();
  if (!folder.ends_with('/')) folder += '/';
  return folder;
}

}  // namespace

int Run(const ParsedArgs& args) {
  const sheet::EngineChoice choice = EngineOption(args);
  const bool verbose = args.Has("--verbose");
  const bool json = args.Has("--json");
  const bool include_copies = args.Has("--include-copies");
  const auto files = FileOperands(args, "run");
  if (!files) return kExitUsage;
  const auto output_folder = OutputFolder(args);
  if (!output_folder) return kExitUsage;

  // The row line is redrawn in place only on a terminal that can erase a
  // line; a dumb one (TERM=dumb, or none named) gets none, as a pipe does.
  const char* term = std::getenv("TERM");
  const bool redraws = isatty(STDOUT_FILENO) != 0 && term != nullptr && *term != '\0' &&
                       std::strcmp(term, "dumb") != 0;
  Printer printer(verbose, redraws, json);
  RunState state;
  state.OutputFolder = *output_folder;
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
  for (const std::string& file : *files) {
    // A copy run again would get a copy of its own: "*.xls" over a folder
    // that was run before names the copies too.
    if (!include_copies && CarriesRunStamp(file)) {
      if (json) {
        PrintJson({{"file", file}, {"skipped", "copy"}});
      } else {
        std::printf(
            "solvane-cli: %s: skipped: its name carries a run's stamp, so it is a copy a run "
            "made; --include-copies runs it\n",
            EscapeTsv(file).c_str());
      }
      std::fflush(stdout);
      continue;
    }
    // The folder and the name as given ("x.xls/" names x.xls); the engine
    // resolves the folder, once, and the run takes it from there. An empty
    // argument is no pick at all.
    const std::string path = sheet::WithoutTrailingSlashes(file);
    const std::size_t slash = path.rfind('/');
    state.SourceFolder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    state.SourceName = slash == std::string::npos ? path : path.substr(slash + 1);
    try {
      RunAnalysis(state, *engines, clock);
      if (json) {
        PrintJson(SummaryJson(file, state));
      } else {
        PrintSummary(EscapeTsv(file), state.Summary);
      }
    } catch (const Error& e) {
      printer.EndProgress();
      std::string description = e.description();
      // Two runs of one file within a second get the same copy name.
      if (e.number() == kErrFileExists) {
        description += " Wait a second and run again, or rename the existing copy.";
      }
      PrintFileError(file, e.number(), description);
      if (json) PrintJson(FileErrorJson(file, e.number(), description));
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
