/*
 * Turns stop signals into calls on an ordinary thread, and can end the process the way a signal
 * would. OnSignal does no more than write the signal's number into a pipe; the detached thread
 * started by PassStopsTo reads it and calls the handler there, free of the limits on code in a
 * signal handler. The pipe is shared by the whole process and stays open.
 */
#include "platform/stop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace solvane::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

int SignalOf(Stop stop) {
  switch (stop) {
    case Stop::kInterrupt: return SIGINT;
    case Stop::kTerminate: return SIGTERM;
    case Stop::kHangUp: return SIGHUP;
    case Stop::kBrokenPipe: return SIGPIPE;
  }
  return SIGTERM;
}

Stop StopOf(int signal) {
  switch (signal) {
    case SIGINT: return Stop::kInterrupt;
    case SIGHUP: return Stop::kHangUp;
    case SIGPIPE: return Stop::kBrokenPipe;
    default: return Stop::kTerminate;
  }
}

// The handler writes the signal's number into this pipe; the thread of
// PassStopsTo reads it.
int signal_pipe[2] = {-1, -1};

void OnSignal(int signal) {
  // The signal may arrive between a failed call and the reading of its errno, so the value is put
  // back.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// A pipe whose reader has gone polls as an error on the writing side.
bool ReaderGone(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return false;
  // No events are asked for, since poll reports POLLERR and POLLHUP regardless; the timeout of 0
  // keeps it from waiting.
  pollfd entry{fd, 0, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

bool PassStopsTo(std::function<void(Stop)> handle) {
  // After one success the pipe stays set, so later calls return false and the first handler
  // remains.
  if (signal_pipe[0] >= 0 || ::pipe2(signal_pipe, O_CLOEXEC) != 0) return false;
  std::thread([handle = std::move(handle)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(signal_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return;
      handle(StopOf(byte));
    }
  }).detach();
  // The handlers go in last, once the pipe they write to exists.
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  return true;
}

bool StandardStreamReaderGone() { return ReaderGone(STDOUT_FILENO) || ReaderGone(STDERR_FILENO); }

const char* StopDescription(Stop stop) {
  const char* name = ::sigdescr_np(SignalOf(stop));
  return name != nullptr ? name : "signal";
}

const char* ProgramName() { return program_invocation_short_name; }

void EndAs(Stop stop) {
  // Restoring the default action and unblocking the signal lets it really end the process, so the
  // parent sees a death by signal. Should that not happen, the exit status tells it: 143 for
  // SIGTERM (15).
  const int signal = SignalOf(stop);
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(::getpid(), signal);
  ::usleep(200'000);  // delivery to another thread may take a moment
  ::_exit(128 + signal);
}

// Tests first and sleeps after, counting only the sleeps: a limit of 25 ms gives tests at 0, 10,
// 20 and 30 ms before false.
bool WaitGroupsGone(const std::vector<ProcessId>& groups, std::chrono::milliseconds limit) {
  constexpr auto kStep = std::chrono::milliseconds(10);
  for (auto waited = std::chrono::milliseconds(0);; waited += kStep) {
    bool alive = false;
    for (const ProcessId group : groups) {
      if (group <= 0) continue;
      // Reaps our own ended children in the group, since an unreaped zombie would still make
      // killpg find the group.
      while (::waitpid(static_cast<pid_t>(-group), nullptr, WNOHANG) > 0) {
      }
      alive = alive || ::killpg(static_cast<pid_t>(group), 0) == 0;
    }
    if (!alive) return true;
    if (waited >= limit) return false;
    ::usleep(static_cast<useconds_t>(kStep.count() * 1000));
  }
}

}  // namespace solvane::platform
