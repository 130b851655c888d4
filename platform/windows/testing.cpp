// What the tests need of Windows beyond the program's file work: run a
// program and take its output, open a device to write to, a file in memory.
#include "platform/testing.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "platform/windows/handle.h"
#include "platform/windows/windows_text.h"

namespace solvane::platform {

namespace {

using windows::LastError;
using windows::Widen;

// Wine's own call that gives the Unix name of a Windows path (a buffer of
// the process heap), or null outside Wine.
using UnixFileName = char*(CDECL*)(const wchar_t*);
UnixFileName WineUnixFileName() {
  static const auto call = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  return call;
}

// The Unix name of the Windows path `path` under Wine; `path` as it is
// elsewhere, or when it has none.
std::string HostPath(const std::string& path) {
  const UnixFileName unix_file_name = WineUnixFileName();
  if (unix_file_name == nullptr) return path;
  char* name = unix_file_name(Widen(path).c_str());
  if (name == nullptr) return path;
  std::string host(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return host;
}

bool StartsWithDrive(std::string_view text) {
  return text.size() >= 3 && text[1] == ':' && IsPathSeparator(text[2]) &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// `argument` for a program of the host: a Windows path, or an option's
// value that is one ("--cells=C:\\..."), as its Unix name; a host path
// that a name was joined to with a backslash with "/" there.
std::string HostArgument(const std::string& argument) {
  if (StartsWithDrive(argument)) return HostPath(argument);
  if (argument.starts_with('/')) {
    std::string host = argument;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
  }
  const std::size_t equals = argument.find('=');
  if (argument.starts_with("--") && equals != std::string::npos &&
      StartsWithDrive(std::string_view(argument).substr(equals + 1))) {
    return argument.substr(0, equals + 1) + HostPath(argument.substr(equals + 1));
  }
  return argument;
}

// Runs the host's `program` under Wine. Wine starts a Unix program that
// CreateProcessW names without waiting for it and with the Wine process's
// own output, so it is started through ntdll's spawn, which waits: a shell
// of the host redirects its output to a file and writes its exit status
// after it. The arguments reach the program as the shell's own, never read
// as commands.
Captured RunOnHost(const std::string& program, const std::vector<std::string>& args) {
  using Spawn = LONG(WINAPI*)(char* const*, int);
  const auto spawn = reinterpret_cast<Spawn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
  Captured captured;
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (spawn == nullptr || !::GetTempPathW(MAX_PATH + 1, folder) ||
      !::GetTempFileNameW(folder, L"sol", 0, name)) {
    captured.output = "the host's " + program + " cannot be started under Wine\n";
    return captured;
  }
  const std::string output = windows::Narrow(name);
  const std::string status = output + ".status";
  std::vector<std::string> line{
      "/bin/sh",
      "-c",
      "out=$1; shift; \"$@\" </dev/null >\"$out\" 2>&1; echo $? >\"$out.status\"",
      "sh",
      HostPath(output),
      program};
  for (const std::string& argument : args) line.push_back(HostArgument(argument));
  std::vector<char*> argv;
  for (std::string& argument : line) argv.push_back(argument.data());
  argv.push_back(nullptr);
  spawn(argv.data(), TRUE);
  const auto read = [](const std::string& path) {
    std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  captured.output = read(output);
  const std::string code = read(status);
  ::DeleteFileW(windows::LongPath(output).c_str());
  ::DeleteFileW(windows::LongPath(status).c_str());
  if (code.empty()) {
    captured.output += "the host's " + program + " did not run\n";
    return captured;
  }
  captured.started = captured.exited = true;
  captured.status = std::atoi(code.c_str());
  // The shell's 127: no such program.
  if (captured.status == 127 && captured.output.find(program) != std::string::npos) {
    captured.started = captured.exited = false;
  }
  return captured;
}

}  // namespace

Captured RunCapturing(const std::string& program, const std::vector<std::string>& args) {
  // A program named from the root with "/" ("/usr/bin/python3") under Wine
  // is one of the host.
  if (WineUnixFileName() != nullptr && program.starts_with('/')) return RunOnHost(program, args);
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
