// solvane-cli run: the analysis run on each file named, as the window runs it,
// with the status messages printed as they happen and a summary per file.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "interpret/utf.h"
#include "platform/path.h"
#include "platform/terminal.h"
#include "run/run.h"
#include "sheet/cleanup.h"
#include "sheet/engines.h"
#include "sheet/files.h"
#include "sheet/names.h"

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
    std::printf("%s\n", EscapeControls(ToUtf8(message)).c_str());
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
    pending_ = EscapeControls(ToUtf8(message));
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

Json SummaryJson(const std::string& file, const RunState& state, bool open_elsewhere) {
  const RunSummary& summary = state.Summary;
  Json first = nullptr;
  if (summary.check_code_rows > 0) first = summary.first_check_code_row;
  return {{"file", file},
          {"ok", true},
          {"copy", state.SavedCopy},
          {"code_rows", summary.code_rows},
          {"check_code_rows", summary.check_code_rows},
          {"first_check_code_row", first},
          {"open_elsewhere", open_elsewhere},
          {"notes", state.Notes}};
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
  const std::filesystem::path absolute =
      std::filesystem::absolute(platform::PathOfText(dir), error);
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
  std::string folder = platform::PathText(absolute);
  if (!platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
  return folder;
}

// A file named to be run, and what the batch makes of it.
struct Pick {
  std::string file;  // as given
  std::string path;  // without the slashes it may end in
  enum class Skip { kNone, kCopy, kSame } skip = Skip::kNone;
  std::string same_as;    // for kSame: the argument that named the workbook first
  std::string subfolder;  // under --output-dir, ending in "/"; empty for the folder itself
};

// The folder of `path` resolved by the file system, ending in "/"; nothing
// when it cannot be.
std::optional<std::string> ResolvedFolder(const std::string& path) {
  try {
    const std::string full = sheet::files::Resolve(path);
    return full.substr(0, platform::LastSeparator(full) + 1);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Decides what each file of the batch gets. A file whose name carries a
// run's stamp is skipped (unless `include_copies`), as is a workbook named
// again (the same file: device and inode, also through a link). Under
// --output-dir, workbooks that share a file name each get a subfolder
// mirroring their folder: as it is under the current folder when all of
// them lie there, else from the root.
std::vector<Pick> PlanBatch(const std::vector<std::string>& files, bool include_copies,
                            bool output_dir) {
  std::vector<Pick> picks;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> seen;  // by file identity
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (const std::string& file : files) {
    Pick pick{file, sheet::WithoutTrailingSlashes(file), Pick::Skip::kNone, {}, {}};
    std::optional<sheet::files::FileId> id;
    if (!include_copies && CarriesRunStamp(file)) {
      pick.skip = Pick::Skip::kCopy;
    } else if (!pick.path.empty() && (id = sheet::files::IdentityOf(pick.path))) {
      const auto [first, fresh] = seen.try_emplace({id->device, id->file}, file);
      if (!fresh) {
        pick.skip = Pick::Skip::kSame;
        pick.same_as = first->second;
      }
    }
    if (pick.skip == Pick::Skip::kNone && !pick.path.empty()) {
      by_name[sheet::FileNameOf(pick.path)].push_back(picks.size());
    }
    picks.push_back(std::move(pick));
  }
  if (!output_dir) return picks;
  std::error_code no_folder;
  const std::filesystem::path here = std::filesystem::current_path(no_folder);
  const std::string current =
      no_folder ? std::string() : platform::PathText(here) + platform::kPathSeparator;
  for (const auto& [name, group] : by_name) {
    if (group.size() < 2) continue;
    std::vector<std::optional<std::string>> folders;
    bool all_here = !current.empty();
    for (const std::size_t i : group) {
      folders.push_back(ResolvedFolder(picks[i].path));
      if (folders.back() && !folders.back()->starts_with(current)) all_here = false;
    }
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (!folders[k]) continue;
      picks[group[k]].subfolder = folders[k]->substr(all_here ? current.size() : 1);
    }
  }
  return picks;
}

// Removes the empty folders `made`, innermost (last) first.
void RemoveFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    std::error_code kept;  // one that is not empty stays
    std::filesystem::remove(*it, kept);
  }
}

// Makes the folders of `subfolder` under `base` that are not there yet; the
// ones it made, outermost first. Throws kErrCannotWrite when one cannot be
// made.
std::vector<std::string> MakeFolders(const std::string& base, const std::string& subfolder) {
  std::vector<std::string> made;
  std::string at = base;
  for (std::size_t start = 0; start < subfolder.size();) {
    const std::size_t slash = subfolder.find('/', start);
    at += subfolder.substr(start, slash + 1 - start);
    start = slash + 1;
    std::error_code error;
    if (std::filesystem::create_directory(at, error)) {
      made.push_back(at);
      continue;
    }
    if (!error && std::filesystem::is_directory(at, error)) continue;
    // What stands in the way is no folder.
    if (!error || error == std::errc::file_exists) {
      error = std::make_error_code(std::errc::not_a_directory);
    }
    RemoveFolders(made);
    throw Error(kErrCannotWrite, "The folder " + sheet::files::Quoted(at) +
                                     " for the copy could not be made: " + error.message() + ".");
  }
  return made;
}

// The lock file another program keeps beside a workbook it has open:
// LibreOffice's ".~lock.NAME#" or Excel's "~$NAME"; empty when there is none.
std::string LockFileBeside(const RunState& state) {
  for (const std::string& lock : {".~lock." + state.SourceName + "#", "~$" + state.SourceName}) {
    std::error_code error;
    if (std::filesystem::exists(
            std::filesystem::symlink_status(state.SourceFolder + lock, error))) {
      return lock;
    }
  }
  return {};
}

// Removes the copy of a run that fails after making it, while it is still
// the very file the run made; a signal that ends the program meanwhile
// removes it on the same terms.
class RemoveFailedCopy : public CopyWatch {
 public:
  void Made(const std::string& copy) override {
    made_ = cleanup::StampOf(copy);
    if (made_) unwritten_ = cleanup::Registration(copy, *made_);
  }
  void Saved(const std::string&) override { Forget(); }
  bool Failed(const std::string& copy) override {
    const bool removed = made_ && cleanup::RemoveIfUnchanged(copy, *made_);
    Forget();
    return removed;
  }

 private:
  void Forget() {
    unwritten_ = cleanup::Registration();
    made_.reset();
  }
  std::optional<cleanup::FileStamp> made_;
  cleanup::Registration unwritten_;
};

// What the batch did, for its last line.
struct Totals {
  int files = 0;
  int copies = 0;
  int check_code_rows = 0;
  int failed = 0;
  int skipped = 0;
};

void PrintTotals(const Totals& totals, bool json) {
  if (json) {
    PrintJson({{"summary",
                {{"files", totals.files},
                 {"copies", totals.copies},
                 {"check_code_rows", totals.check_code_rows},
                 {"failed", totals.failed},
                 {"skipped", totals.skipped}}}});
  }
  if (totals.files < 2) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "solvane-cli: %d files: %d cop%s written, %d row%s marked \"Check Code\", %d "
               "failed, %d skipped\n",
               totals.files, totals.copies, totals.copies == 1 ? "y" : "ies",
               totals.check_code_rows, totals.check_code_rows == 1 ? "" : "s", totals.failed,
               totals.skipped);
}

// Whether the row line is redrawn in place: only on a terminal that can
// erase a line; a dumb one (TERM=dumb, or none named) gets none, as a pipe
// does.
bool RedrawsRows() {
  const char* term = std::getenv("TERM");
  return platform::StandardOutputIsTerminal() && term != nullptr && *term != '\0' &&
         std::strcmp(term, "dumb") != 0;
}

// The line of a file the batch skips. A copy run again would get a copy of
// its own: "*.xls" over a folder that was run before names the copies too.
// A workbook named twice would get two copies of one content.
void PrintSkipped(const Pick& pick, bool json) {
  const std::string& file = pick.file;
  if (json) {
    if (pick.skip == Pick::Skip::kCopy) {
      PrintJson({{"file", file}, {"ok", true}, {"skipped", "copy"}});
    } else {
      PrintJson({{"file", file}, {"ok", true}, {"skipped", "same"}, {"same_as", pick.same_as}});
    }
  } else if (pick.skip == Pick::Skip::kCopy) {
    std::printf(
        "solvane-cli: %s: skipped: its name carries a run's stamp, so it is a copy a run "
        "made; --include-copies runs it\n",
        EscapeTsv(file).c_str());
  } else {
    std::printf("solvane-cli: %s: skipped: it is the workbook %s names, which is run once\n",
                EscapeTsv(file).c_str(), EscapeTsv(pick.same_as).c_str());
  }
  std::fflush(stdout);
}

// The run's state pointed at `pick`: the folder and the name as given
// ("x.xls/" names x.xls); the engine resolves the folder, once, and the run
// takes it from there. An empty argument is no pick at all.
void PointAt(RunState& state, const Pick& pick, const std::string& output_folder) {
  const std::size_t slash = platform::LastSeparator(pick.path);
  state.SourceFolder = slash == std::string::npos ? "" : pick.path.substr(0, slash + 1);
  state.SourceName = slash == std::string::npos ? pick.path : pick.path.substr(slash + 1);
  state.OutputFolder = output_folder.empty() ? "" : output_folder + pick.subfolder;
  state.FailedCopy.clear();
  state.FailedCopyRemoved = false;
}

// The lock file another program keeps beside the picked workbook, noted on
// standard error: its unsaved edits are in its memory, not in the file.
std::string NoteLock(const RunState& state, const std::string& file) {
  const std::string lock = state.SourceName.empty() ? "" : LockFileBeside(state);
  if (!lock.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "solvane-cli: %s: note: the workbook is open in another program (its lock "
                 "file \"%s\" lies beside it); edits not saved there are not in the copy\n",
                 EscapeTsv(file).c_str(), EscapeTsv(lock).c_str());
  }
  return lock;
}

// The line, or the JSON object, of a run of `file` that made its copy.
void PrintRun(const std::string& file, const RunState& state, bool open_elsewhere, bool json) {
  if (json) {
    PrintJson(SummaryJson(file, state, open_elsewhere));
  } else {
    PrintSummary(EscapeTsv(file), state.Summary);
  }
}

// The failure of the run of `file`, said; the folders made for a copy that
// is not there go again.
void ReportFailure(const Error& e, const std::string& file, const RunState& state,
                   const std::vector<std::string>& made_folders, bool open_elsewhere, bool json) {
  if (state.FailedCopy.empty() || state.FailedCopyRemoved) {
    RemoveFolders(made_folders);
  }
  std::string description = e.description();
  // Two runs of one file within a second get the same copy name.
  if (e.number() == kErrFileExists) {
    description += " Wait a second and run again, or rename the existing copy.";
  }
  PrintFileError(file, e.number(), description);
  if (json) {
    Json failed = FileErrorJson(file, e.number(), description);
    failed["copy"] = state.FailedCopy.empty() ? Json() : Json(state.FailedCopy);
    failed["copy_removed"] = state.FailedCopyRemoved;
    failed["open_elsewhere"] = open_elsewhere;
    PrintJson(failed);
  }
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

  Printer printer(verbose, RedrawsRows(), json);
  RunState state;
  RemoveFailedCopy watch;
  state.Watch = &watch;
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
  Totals totals;
  for (const Pick& pick : PlanBatch(*files, include_copies, !output_folder->empty())) {
    const std::string& file = pick.file;
    ++totals.files;
    if (pick.skip != Pick::Skip::kNone) {
      ++totals.skipped;
      PrintSkipped(pick, json);
      continue;
    }
    PointAt(state, pick, *output_folder);
    const std::string lock = NoteLock(state, file);
    std::vector<std::string> made_folders;
    try {
      made_folders = MakeFolders(*output_folder, pick.subfolder);
      RunAnalysis(state, *engines, clock);
      ++totals.copies;
      totals.check_code_rows += state.Summary.check_code_rows;
      PrintRun(file, state, !lock.empty(), json);
    } catch (const Error& e) {
      printer.EndProgress();
      ReportFailure(e, file, state, made_folders, !lock.empty(), json);
      ++totals.failed;
    }
    std::fflush(stdout);
    cleanup::EndIfReaderGone();
    saved_copy = cleanup::Registration();
    saved = false;
  }
  PrintTotals(totals, json);
  return totals.failed > 0 ? 1 : 0;
}

}  // namespace solvane::cli
