#include "sheet/cleanup.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "interpret/utf.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/stop.h"

namespace solvane::cleanup {
namespace {

struct Entry {
  Kind kind;
  std::string path;
  platform::ProcessId group;
  FileStamp made;
};

std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Guarded by Mutex(). Never destroyed, so that a signal during exit still
// finds it.
std::map<int, Entry>& Entries() {
  static auto* entries = new std::map<int, Entry>;
  return *entries;
}

int next_id = 1;

}  // namespace

Lock::Lock() : lock_(Mutex()) {}
Lock::~Lock() = default;

FileStamp StampOf(const platform::FileInfo& info) {
  return {info.id, info.size, info.modified, info.changed};
}

std::optional<FileStamp> StampOf(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::InfoAt(path, /*follow_links=*/false);
  if (!info || info->kind != platform::FileKind::kRegular) return std::nullopt;
  return StampOf(*info);
}

bool RemoveIfUnchanged(const std::string& path, const FileStamp& made) {
  return StampOf(path) == made && !platform::RemoveFile(path);
}

int Add(Kind kind, const std::string& path, platform::ProcessId group, const FileStamp& made) {
  Lock lock;
  const int id = next_id++;
  Entries()[id] = Entry{kind, path, group, made};
  return id;
}

void Drop(int id) {
  Lock lock;
  Entries().erase(id);
}

void Change(int id, Kind kind) {
  Lock lock;
  if (auto it = Entries().find(id); it != Entries().end()) it->second.kind = kind;
}

void EndProgram(platform::Stop stop) {
  Mutex().lock();  // for good
  // The office first, so that nothing writes into what is removed next.
  std::vector<platform::ProcessId> groups;
  for (const auto& [id, entry] : Entries()) {
    if (entry.kind == Kind::kProcessGroup && entry.group > 0) {
      platform::KillGroup(entry.group);
      groups.push_back(entry.group);
    }
  }
  const auto remove = [] {
    for (const auto& [id, entry] : Entries()) {
      std::error_code ignored;
      if (entry.kind == Kind::kFolder) std::filesystem::remove_all(entry.path, ignored);
      if (entry.kind == Kind::kFile) platform::RemoveFile(entry.path);
    }
  };
  remove();
  // A killed process finishes the call it is in (a folder or file made in
  // its profile, say) before it dies: once the groups are gone, or after a
  // moment, what they made last goes too.
  platform::WaitGroupsGone(groups, std::chrono::milliseconds(490));
  remove();
  // Named as the program was started (solvane-cli, solvane), as its other
  // messages are.
  const char* program = platform::ProgramName();
  std::fprintf(stderr, "%s: stopped (%s).\n", program, platform::StopDescription(stop));
  // A copy that holds nothing of the run's goes; any other is named, once.
  std::set<std::string> told;
  for (const auto& [id, entry] : Entries()) {
    if (entry.kind == Kind::kUnwrittenCopy && RemoveIfUnchanged(entry.path, entry.made)) {
      std::fprintf(stderr,
                   "%s: the copy \"%s\" held only the picked workbook's content and was "
                   "removed.\n",
                   program, EscapeIllFormedUtf8(entry.path).c_str());
      told.insert(entry.path);
    }
  }
  for (const auto& [id, entry] : Entries()) {
    // A copy removed since (a failed run's) is no longer there to name.
    if (entry.kind == Kind::kKept && told.insert(entry.path).second &&
        platform::InfoAt(entry.path, /*follow_links=*/false)) {
      std::fprintf(stderr, "%s: the copy \"%s\" was made before the stop and is left as it is.\n",
                   program, EscapeIllFormedUtf8(entry.path).c_str());
    }
  }
  std::fflush(stderr);
  // Ends as the signal would have, so that a shell sees why.
  platform::EndAs(stop);
}

void EndIfReaderGone() {
  if (platform::StandardStreamReaderGone()) EndProgram(platform::Stop::kBrokenPipe);
}

void EndOnSignals(std::function<bool(platform::Stop stop)> graceful) {
  bool asked = false;
  platform::PassStopsTo([graceful = std::move(graceful), asked](platform::Stop stop) mutable {
    if (stop == platform::Stop::kBrokenPipe && !platform::StandardStreamReaderGone()) return;
    if (graceful && !asked) {
      asked = true;
      if (graceful(stop)) return;
    }
    EndProgram(stop);
  });
}

}  // namespace solvane::cleanup
