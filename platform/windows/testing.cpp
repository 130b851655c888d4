// What the tests need of Windows beyond the program's file work: run a
// program and take its output, open a device to write to, a file in memory.
#include "platform/testing.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "platform/windows/handle.h"
#include "platform/windows/windows_text.h"

namespace solvane::platform {

namespace {

using windows::LastError;
using windows::Widen;

}  // namespace

Captured RunCapturing(const std::string& program, const std::vector<std::string>& args) {
  Captured captured;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    captured.output = LastError().message();
    return captured;
  }
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = startup.hStdError = write_end;
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::wstring line = windows::CommandLine(arguments);
  PROCESS_INFORMATION started{};
  const std::wstring path = Widen(program);
  const BOOL made = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
  const DWORD made_error = ::GetLastError();
  ::CloseHandle(write_end);
  if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
  if (!made) {
    ::CloseHandle(read_end);
    captured.output = windows::SystemError(made_error).message();
    return captured;
  }
  captured.started = true;
  ::CloseHandle(started.hThread);
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    captured.output.append(buffer, got);
  }
  ::CloseHandle(read_end);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  captured.exited = true;
  captured.status = static_cast<int>(code);
  return captured;
}

File OpenToReadAndWrite(const std::string& path, std::error_code& error) {
  const HANDLE handle = ::CreateFileW(windows::LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return {};
  }
  error.clear();
  return FileHandle::Make(handle);
}

long PeakResidentSinceLastMiB() {
  // Windows keeps the process's peak only, which no call starts afresh.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / (1024 * 1024));
}

File MemoryFile(std::error_code& error) {
  // A temporary file the system keeps in memory while it can, removed when
  // closed: Windows has no file without a name.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"sol", 0, name)) {
    error = LastError();
    return {};
  }
  const HANDLE handle = ::CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    ::DeleteFileW(name);
    return {};
  }
  error.clear();
  return FileHandle::Make(handle);
}

}  // namespace solvane::platform
