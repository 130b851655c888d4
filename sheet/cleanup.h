// What must not outlive the program when a signal ends it: the office's
// process groups, private folders, temporary files in the user's folders,
// and the copies a run has made, which stay and are named.
//
// Whoever makes such a thing registers it under a Lock held across making
// it, so that a signal never finds it made and unregistered, and drops it
// when it is gone. EndProgram, called when a signal ends the program, takes
// the lock for good: every thread that would make something more then waits
// until the process is gone.
#ifndef SOLVANE_SHEET_CLEANUP_H_
#define SOLVANE_SHEET_CLEANUP_H_

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

namespace solvane::cleanup {

enum class Kind {
  kProcessGroup,  // killed
  kFolder,        // removed with all it holds
  kFile,          // removed
  kKept,          // a copy a run made: it stays, and is named on standard error
};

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
// kProcessGroup, `path` for the others.
int Add(Kind kind, const std::string& path, pid_t group = 0);
void Drop(int id);
void Change(int id, Kind kind);

// A registration owned: dropped when it goes, unless it is moved on.
class Registration {
 public:
  Registration() = default;
  Registration(Kind kind, const std::string& path, pid_t group = 0) : id_(Add(kind, path, group)) {}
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
// file, names every kept copy on standard error, and ends the program as
// `signal` would have.
[[noreturn]] void EndProgram(int signal);

// Ends the program through EndProgram(SIGPIPE) when standard output or
// standard error is a pipe whose reader has gone. The signal that a write
// met is handled on another thread; a thread that wrote calls this before
// it drops what the end must still find.
void EndIfReaderGone();

// Ends the program through EndProgram on SIGINT, SIGTERM and SIGHUP, and on
// SIGPIPE when standard output or standard error is a pipe whose reader has
// gone (any other SIGPIPE only fails the write that met it). The signal is
// handled on a thread of this function's own. `graceful`, when given, is
// asked first, once: it returns true when the program then ends by itself
// (a window that closes as its close box does); a second signal ends it at
// once.
void EndOnSignals(std::function<bool(int signal)> graceful = {});

}  // namespace solvane::cleanup

#endif  // SOLVANE_SHEET_CLEANUP_H_
