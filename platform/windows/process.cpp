// Child processes on Windows. A child's group is a job object that holds
// it and everything it starts: ending the group ends the job. The job ends
// with this process (its last handle closes, whatever ends the process),
// and with the thread that started it: a watcher ends the job when that
// thread ends first.
#include "platform/process.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/windows_text.h"

namespace solvane::platform {
namespace {

using windows::LastError;
using windows::Narrow;
using windows::Widen;

struct Started {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

// The children not yet released, by number. Windows calls the stop
// handlers on a thread of their own, so KillGroup may take the lock.
std::mutex& ChildrenLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<ProcessId, Started>& Children() {
  static auto* children = new std::map<ProcessId, Started>;
  return *children;
}

std::optional<Started> Find(ProcessId id) {
  const std::lock_guard lock(ChildrenLock());
  const auto found = Children().find(id);
  if (found == Children().end()) return std::nullopt;
  return found->second;
}

}  // namespace

ProcessId CurrentProcess() { return ::GetCurrentProcessId(); }

bool ProcessExists(ProcessId id) {
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process != nullptr) {
    ::CloseHandle(process);
    return true;
  }
  // Another user's process cannot be opened, but is there.
  return ::GetLastError() == ERROR_ACCESS_DENIED;
}

std::string CurrentExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      return windows::ShortForm(path);
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    // Entries such as "=C:=C:\..." keep each drive's current folder: not
    // variables.
    if (*entry != L'=') entries.push_back(Narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

void IgnoreBrokenPipes() {
  // A write to a pipe whose reader has gone only fails on Windows.
}

Child::~Child() {
  if (*this) {
    KillGroup();
    Reap();
  }
}

Child::Child(Child&& other) noexcept : id_(other.id_), reaped_(other.reaped_) {
  other.id_ = -1;
  other.reaped_ = false;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (*this) {
      KillGroup();
      Reap();
    }
    id_ = other.id_;
    reaped_ = other.reaped_;
    other.id_ = -1;
    other.reaped_ = false;
  }
  return *this;
}

bool Child::Exited(int* status) const {
  const std::optional<Started> started = Find(id_);
  if (!started) return true;
  if (::WaitForSingleObject(started->process, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(started->process, &code);
  if (status != nullptr) *status = static_cast<int>(code);
  return true;
}

bool Child::WaitExit(std::chrono::milliseconds limit) const {
  const std::optional<Started> started = Find(id_);
  if (!started) return true;
  return ::WaitForSingleObject(started->process, static_cast<DWORD>(limit.count())) ==
         WAIT_OBJECT_0;
}

void Child::TerminateGroup() const {
  // The polite request Windows has: Ctrl+Break to a console process group.
  // A child with no console of ours does not get it; ending it is KillGroup.
  ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(id_));
}

void Child::KillGroup() const { platform::KillGroup(id_); }

void Child::Reap() {
  if (!*this) return;
  std::optional<Started> started;
  {
    const std::lock_guard lock(ChildrenLock());
    const auto found = Children().find(id_);
    if (found != Children().end()) {
      started = found->second;
      Children().erase(found);
    }
  }
  if (started) {
    ::WaitForSingleObject(started->process, INFINITE);
    ::CloseHandle(started->process);
    ::CloseHandle(started->job);
  }
  reaped_ = true;
}

namespace {

// What a child starts with: standard input, output and error on the null
// device, and no other handle inherited (the handle list names the one
// handle it may have).
class NullStreams {
 public:
  explicit NullStreams(std::error_code& error) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    null_ = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_ == INVALID_HANDLE_VALUE) {
      null_ = nullptr;
      error = LastError();
      return;
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    inherited_[0] = null_;
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError =
        null_;
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error = LastError();
      return;
    }
    startup.lpAttributeList = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_,
                                     sizeof inherited_, nullptr, nullptr)) {
      error = LastError();
    }
  }
  ~NullStreams() {
    if (startup.lpAttributeList != nullptr)
      ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (null_ != nullptr) ::CloseHandle(null_);
  }
  NullStreams(const NullStreams&) = delete;
  NullStreams& operator=(const NullStreams&) = delete;

  STARTUPINFOEXW startup{};

 private:
  HANDLE null_ = nullptr;
  HANDLE inherited_[1] = {nullptr};
  std::vector<unsigned char> attributes_;
};

// A job that ends every process in it when its last handle closes; nullptr
// with `error` set when it cannot be made.
HANDLE MakeChildJob(std::error_code& error) {
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    error = LastError();
    if (job != nullptr) ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Starts the watcher that ends `job` when the calling thread ends before
// `process`. It holds handles of its own to the thread, the child and the
// job; false with `error` set when it cannot have them.
bool WatchStartingThread(HANDLE process, HANDLE job, std::error_code& error) {
  HANDLE watched[2] = {nullptr, nullptr};
  HANDLE job_for_watcher = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, ::GetCurrentThread(), self, &watched[0], SYNCHRONIZE, FALSE, 0) ||
      !::DuplicateHandle(self, process, self, &watched[1], SYNCHRONIZE, FALSE, 0) ||
      !::DuplicateHandle(self, job, self, &job_for_watcher, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    error = LastError();
    for (const HANDLE handle : {watched[0], watched[1], job_for_watcher}) {
      if (handle != nullptr) ::CloseHandle(handle);
    }
    return false;
  }
  std::thread([watched, job_for_watcher] {
    if (::WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0) {
      ::TerminateJobObject(job_for_watcher, 137);
    }
    ::CloseHandle(watched[0]);
    ::CloseHandle(watched[1]);
    ::CloseHandle(job_for_watcher);
  }).detach();
  return true;
}

}  // namespace

Child StartChild(const ChildSpec& spec, std::error_code& error) {
  std::wstring line = windows::CommandLine(spec.arguments);
  std::wstring environment;
  for (const std::string& entry : spec.environment) environment += Widen(entry) + L'\0';
  environment += L'\0';
  error.clear();
  NullStreams streams(error);
  if (error) return {};
  const HANDLE job = MakeChildJob(error);
  if (job == nullptr) return {};

  PROCESS_INFORMATION started{};
  const std::wstring program = Widen(spec.program);
  // Suspended until it is in its job, so that nothing it starts escapes.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW |
                            CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), nullptr, &streams.startup.StartupInfo, &started)) {
    error = LastError();
    ::CloseHandle(job);
    return {};
  }
  if (!::AssignProcessToJobObject(job, started.hProcess) ||
      !WatchStartingThread(started.hProcess, job, error)) {
    if (!error) error = LastError();
    ::TerminateProcess(started.hProcess, 127);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    ::CloseHandle(job);
    return {};
  }
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  const ProcessId id = started.dwProcessId;
  {
    const std::lock_guard lock(ChildrenLock());
    Children()[id] = {started.hProcess, job};
  }
  return Child(id);
}

void KillGroup(ProcessId group) {
  if (const std::optional<Started> started = Find(group)) {
    ::TerminateJobObject(started->job, 137);
    return;
  }
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(group));
  if (process != nullptr) {
    ::TerminateProcess(process, 137);
    ::CloseHandle(process);
  }
}

std::vector<std::string> GroupSocketPaths(ProcessId) {
  // Windows does not show which local sockets a process holds.
  return {};
}

}  // namespace solvane::platform
