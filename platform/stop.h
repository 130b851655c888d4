// How the program is stopped from outside, and how it ends then: a Ctrl+C,
// a closed terminal, a logout or a kill, or a write to standard output or
// standard error whose reader has gone. The clean-up (sheet/cleanup.h) takes
// them on a thread of its own and ends the program as the stop would have.
#ifndef SOLVANE_PLATFORM_STOP_H_
#define SOLVANE_PLATFORM_STOP_H_

#include <chrono>
#include <functional>
#include <vector>

#include "platform/process.h"

namespace solvane::platform {

// What stops the program.
enum class Stop {
  kInterrupt,   // Ctrl+C at its terminal (SIGINT; a console's Ctrl+C or Ctrl+Break)
  kTerminate,   // asked to end (SIGTERM; a logout or a shutdown)
  kHangUp,      // its terminal was closed (SIGHUP; a console window closed)
  kBrokenPipe,  // a write met a pipe whose reader has gone (SIGPIPE)
};

// From now on every stop is passed to `handle`, one at a time in the order
// they come, on a thread that this starts and that runs for the rest of the
// program; what the system calls at the stop itself does nothing but pass
// it on, so that `handle` may lock, allocate and write. A stop is no longer
// the system's default end of the program (a write that meets a gone reader
// only fails, unless `handle` ends the program). Only the first call takes
// effect; it gives false, leaving every stop as it was, when the system
// cannot pass stops on.
bool PassStopsTo(std::function<void(Stop)> handle);

// Whether standard output or standard error is a pipe or socket whose
// reader has gone (a write to it would fail or stop the program); never
// blocks.
bool StandardStreamReaderGone();

// The system's short description of the stop, for a message: "Interrupt",
// "Terminated", "Hangup", "Broken pipe".
const char* StopDescription(Stop stop);

// The name the program was started under, without its folder
// ("solvane-cli"), for messages.
const char* ProgramName();

// Ends the program as `stop` would have ended it had nothing handled it, so
// that whoever started it (a shell) sees why: by the signal, or where
// there is none, with exit status 128 plus its number (130 for Ctrl+C).
// Other threads are not waited for; nothing is flushed but what the caller
// flushed.
[[noreturn]] void EndAs(Stop stop);

// Waits until no process of any of the process groups `groups` is left,
// at most `limit`, releasing the ended children of this process in them as
// it waits (KillGroup ends a group; its processes finish the system call
// they are in first). Gives whether all of them are gone.
bool WaitGroupsGone(const std::vector<ProcessId>& groups, std::chrono::milliseconds limit);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_STOP_H_
