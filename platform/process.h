// Child processes and what a program knows of its own process: start a
// program in a group of its own that ends with the thread that started it,
// see whether it has ended without giving up its id, end it and everything
// it started, and wait for it with a time limit.
//
// Nothing here names a type of one system: a process is a ProcessId, a
// started child a Child that owns it, and a failure a std::error_code
// whose message() is the system's own reason.
#ifndef SOLVANE_PLATFORM_PROCESS_H_
#define SOLVANE_PLATFORM_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace solvane::platform {

// A process's number as the system gives it. A child that StartChild made
// leads a group of its own whose number is the same.
using ProcessId = std::int64_t;

// The separator of the entries of a search path such as PATH.
#ifdef _WIN32
inline constexpr char kSearchPathSeparator = ';';
#else
inline constexpr char kSearchPathSeparator = ':';
#endif

// The number of this process.
ProcessId CurrentProcess();

// Whether a process numbered `id` exists: running, or ended and not yet
// released by its parent. A process of another user counts; only when the
// system says there is no such process is the answer false.
bool ProcessExists(ProcessId id);

// The absolute path of the program file this process runs, as the system
// knows it (links resolved); empty when the system does not tell.
std::string CurrentExecutable();

// This process's environment, each entry "NAME=value", in the system's
// order.
std::vector<std::string> CurrentEnvironment();

// Makes a write to a pipe or socket whose reader has gone fail with an
// error instead of ending the program, unless the program has already set
// its own handling for that case (then it is kept). A system where such a
// write never ends the program does nothing.
void IgnoreBrokenPipes();

// What StartChild runs.
struct ChildSpec {
  std::string program;                   // an absolute path; no search is made
  std::vector<std::string> arguments;    // the first is the program's own name
  std::vector<std::string> environment;  // the whole of it, "NAME=value" each
};

// A child process, owned: its number stays its own (it is not released to
// the system) until Reap or the destructor, so that ending its group can
// never reach another process that got the number.
class Child {
 public:
  Child() = default;
  // Ends the child and its group at once (as KillGroup) and releases it,
  // unless Reap did.
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether this holds a child that is not yet released.
  explicit operator bool() const { return id_ > 0 && !reaped_; }
  // Its number, which is also its group's, also once released; -1 when
  // none was started.
  ProcessId Id() const { return id_; }

  // Whether it has ended, without releasing it. When it has, `status` (if
  // given) is its exit code, or 128 plus the number of the signal that
  // ended it, as a shell gives it. A child that is released, or that the
  // system no longer knows, counts as ended.
  bool Exited(int* status = nullptr) const;
  // Waits until it has ended (Exited), at most `limit`; whether it has.
  bool WaitExit(std::chrono::milliseconds limit) const;
  // Asks every process of its group to end (the polite signal, which a
  // process may handle); never blocks.
  void TerminateGroup() const;
  // Ends every process of its group at once, no handling possible; never
  // blocks. Safe to call from any thread, also while another waits.
  void KillGroup() const;
  // Waits until it has ended, however long that takes, and releases it;
  // afterwards this holds none.
  void Reap();

 private:
  friend Child StartChild(const ChildSpec& spec, std::error_code& error);
  explicit Child(ProcessId id) : id_(id) {}

  ProcessId id_ = -1;
  bool reaped_ = false;
};

// Starts `spec.program` with exactly `spec.arguments` and
// `spec.environment`, as the leader of a process group of its own, so that
// KillGroup ends it and all it starts. The child ends when the thread that
// called this ends (also when our process crashes or is killed); it is set
// up so before this returns, so the thread may end at once after. It
// starts with its standard input, output and error on the null device and
// no other handle of ours, with no signal blocked and a broken pipe at its
// default handling (IgnoreBrokenPipes does not reach it), and with a
// file-creation mask that gives what it makes to its owner alone. On
// failure gives an empty Child and sets `error` to the reason; a program
// that cannot be run once started (not found, not executable) may instead
// show as a child that ends with status 127, as a shell gives it.
Child StartChild(const ChildSpec& spec, std::error_code& error);

// Ends every process of group `group` at once (as Child::KillGroup); no
// allocation and no lock, so it may be called from a signal handler.
void KillGroup(ProcessId group);

// The paths of the named local sockets (Unix domain sockets, with a path in
// the file system) that the processes of group `group` hold open, each once;
// empty where the system does not show them, or shows no such sockets.
std::vector<std::string> GroupSocketPaths(ProcessId group);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_PROCESS_H_
