// What must not outlive the program when a signal ends it: the office's
// process groups, private folders, temporary files in the user's folders,
// and the copies a run has made, which stay and are named, unless a copy
// still holds only what the picked workbook held (nothing of the run's).
//
// Whoever makes such a thing registers it under a Lock held across making
// it, so that a signal never finds it made and unregistered, and drops it
// when it is gone. EndProgram, called when a signal ends the program, takes
// the lock for good: every thread that would make something more then waits
// until the process is gone.
#ifndef SOLVANE_SHEET_CLEANUP_H_
#define SOLVANE_SHEET_CLEANUP_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/stop.h"

namespace solvane::cleanup {

enum class Kind {
  kProcessGroup,  // killed
  kFolder,        // removed with all it holds
  kFile,          // removed
  kKept,          // a copy a run made: it stays, and is named on standard error
  // A copy a run made that holds only the picked workbook's content: removed,
  // and said so, while it is still the very file as it was made (see
  // FileStamp); otherwise left to be named as a kept copy.
  kUnwrittenCopy,
};

// What tells a file from any other and from itself as it was: its device
// and inode, and its size and modification and change times, which change
// whenever it is written (an inode can be written in place, or freed and
// given to a new file).
struct FileStamp {
  platform::FileId id;
  std::uint64_t size = 0;
  platform::FileTime modified;
  platform::FileTime changed;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a file as `info` describes it.
FileStamp StampOf(const platform::FileInfo& info);
// The stamp of the regular file at `path` (a symbolic link is not
// followed); nothing when there is none.
std::optional<FileStamp> StampOf(const std::string& path);

// Removes the file at `path` if it is still the file `made` stamps; whether
// it did.
bool RemoveIfUnchanged(const std::string& path, const FileStamp& made);

// Holds the registry; nests within one thread.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Registers a thing; the id drops or changes it. `group` is for
// kProcessGroup, `path` for the others, `made` for kUnwrittenCopy.
int Add(Kind kind, const std::string& path, platform::ProcessId group = 0,
        const FileStamp& made = {});
void Drop(int id);
void Change(int id, Kind kind);

// A registration owned: dropped when it goes, unless it is moved on.
class Registration {
 public:
  Registration() = default;
  Registration(Kind kind, const std::string& path, platform::ProcessId group = 0)
      : id_(Add(kind, path, group)) {}
  // A kUnwrittenCopy.
  Registration(const std::string& path, const FileStamp& made)
      : id_(Add(Kind::kUnwrittenCopy, path, 0, made)) {}
  ~Registration() { Drop(id_); }
  Registration(Registration&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Registration& operator=(Registration&& other) noexcept {
    if (this != &other) {
      Drop(id_);
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void Change(Kind kind) { cleanup::Change(id_, kind); }

 private:
  int id_ = 0;
};

// Kills every registered process group, removes every registered folder and
// file and every unwritten copy that is still as it was made, names every
// kept copy on standard error (a removed one is said to be removed instead),
// and ends the program as `stop` would have.
[[noreturn]] void EndProgram(platform::Stop stop);

// Ends the program through EndProgram(kBrokenPipe) when standard output or
// standard error is a pipe whose reader has gone. The signal that a write
// met is handled on another thread; a thread that wrote calls this before
// it drops what the end must still find.
void EndIfReaderGone();

// Ends the program through EndProgram on an interrupt, a request to end and
// a closed terminal, and on a broken pipe when standard output or standard
// error is a pipe whose reader has gone (any other broken pipe only fails
// the write that met it). The stop is handled on a thread of its own
// (platform::PassStopsTo). `graceful`, when given, is
// asked first, once: it returns true when the program then ends by itself
// (a window that closes as its close box does); a second signal ends it at
// once.
void EndOnSignals(std::function<bool(platform::Stop stop)> graceful = {});

}  // namespace solvane::cleanup

#endif  // SOLVANE_SHEET_CLEANUP_H_
