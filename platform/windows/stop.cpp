// Stops on Windows: a console's Ctrl+C and Ctrl+Break, its window closed, a
// logout or a shutdown come to the handler SetConsoleCtrlHandler installs,
// on a thread the system starts for it; it passes each on to the thread of
// PassStopsTo. A write to a pipe whose reader has gone only fails here: no
// stop comes of it.
#include "platform/stop.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows/windows_text.h"

namespace solvane::platform {
namespace {

struct Stops {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Stop> queue;
  std::function<void(Stop)> handle;
};

Stops& TheStops() {
  static Stops* stops = new Stops;  // used until the process ends
  return *stops;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  Stop stop;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: stop = Stop::kInterrupt; break;
    case CTRL_CLOSE_EVENT: stop = Stop::kHangUp; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: stop = Stop::kTerminate; break;
    default: return FALSE;
  }
  Stops& stops = TheStops();
  {
    const std::lock_guard lock(stops.mutex);
    stops.queue.push_back(stop);
  }
  stops.arrived.notify_one();
  // The system ends the process as soon as this returns from a closed
  // window, a logout or a shutdown: it waits here for the clean-up, which
  // ends the process itself (within the seconds the system allows).
  if (stop != Stop::kInterrupt) ::Sleep(INFINITE);
  return TRUE;
}

void Dispatch() {
  Stops& stops = TheStops();
  for (;;) {
    std::unique_lock lock(stops.mutex);
    stops.arrived.wait(lock, [&] { return !stops.queue.empty(); });
    const Stop stop = stops.queue.front();
    stops.queue.pop_front();
    lock.unlock();
    stops.handle(stop);
  }
}

int SignalNumber(Stop stop) {
  switch (stop) {
    case Stop::kInterrupt: return SIGINT;
    case Stop::kTerminate: return SIGTERM;
    case Stop::kHangUp: return 1;       // SIGHUP's number, which Windows does not define
    case Stop::kBrokenPipe: return 13;  // SIGPIPE's
  }
  return SIGTERM;
}

}  // namespace

bool PassStopsTo(std::function<void(Stop)> handle) {
  static std::once_flag once;
  bool passed = false;
  std::call_once(once, [&] {
    TheStops().handle = std::move(handle);
    if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return;
    std::thread(Dispatch).detach();
    passed = true;
  });
  return passed;
}

bool StandardStreamReaderGone() {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE stream = ::GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) continue;
    if (::GetFileType(stream) != FILE_TYPE_PIPE) continue;
    DWORD available = 0;
    if (!::PeekNamedPipe(stream, nullptr, 0, nullptr, &available, nullptr) &&
        ::GetLastError() == ERROR_BROKEN_PIPE) {
      return true;
    }
  }
  return false;
}

const char* StopDescription(Stop stop) {
  switch (stop) {
    case Stop::kInterrupt: return "Interrupt";
    case Stop::kTerminate: return "Terminated";
    case Stop::kHangUp: return "Hangup";
    case Stop::kBrokenPipe: return "Broken pipe";
  }
  return "Terminated";
}

const char* ProgramName() {
  static const std::string name = [] {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD size =
          ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (size == 0) return std::string("solvane");
      if (size < path.size()) {
        path.resize(size);
        break;
      }
      path.resize(path.size() * 2);
    }
    std::wstring base = path.substr(path.find_last_of(L"\\/") + 1);
    if (base.size() > 4 && _wcsicmp(base.c_str() + base.size() - 4, L".exe") == 0) {
      base.resize(base.size() - 4);
    }
    return windows::Narrow(base);
  }();
  return name.c_str();
}

void EndAs(Stop stop) {
  // Windows has no signal to end by: the exit status a shell gives a
  // program a signal ended, 128 plus the signal's number.
  std::_Exit(128 + SignalNumber(stop));
}

bool WaitGroupsGone(const std::vector<ProcessId>& groups, std::chrono::milliseconds limit) {
  // A group is its leader's job (process.cpp ends the job with it): the
  // group is gone when its leader has ended.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const ProcessId group : groups) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(group));
    if (process == nullptr) continue;  // no such process any more
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD waited =
        ::WaitForSingleObject(process, static_cast<DWORD>(std::max<std::int64_t>(0, left.count())));
    ::CloseHandle(process);
    if (waited != WAIT_OBJECT_0) return false;
  }
  return true;
}

}  // namespace solvane::platform
