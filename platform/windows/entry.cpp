// Whose an entry is on Windows (its security descriptor's owner), what the
// user may do with it (the system's own access check), private folders.
#include "platform/entry.h"

#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <random>
#include <vector>

#include "platform/file.h"
#include "platform/windows/windows_text.h"

namespace solvane::platform {
namespace {

using windows::LastError;
using windows::LongPath;

// The owner of the open `handle`.
Owner OwnerOf(HANDLE handle) {
  const windows::Rights rights = windows::RightsOf(handle, 0);
  return {rights.owner, rights.owner_is_admin};
}

// Whether the process's user has all of `wanted` on the entry at `path`,
// as the system's own access check grants it.
std::error_code Granted(const std::string& path, ACCESS_MASK wanted) {
  const std::wstring wide = LongPath(path);
  DWORD size = 0;
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  ::GetFileSecurityW(wide.c_str(), kWhat, nullptr, 0, &size);
  // The call without a buffer is expected to fail and only reports the size needed; a size still 0
  // means that the descriptor cannot be read at all.
  if (size == 0) return LastError();
  std::vector<unsigned char> security(size);
  if (!::GetFileSecurityW(wide.c_str(), kWhat, security.data(), size, &size)) return LastError();
  HANDLE token = nullptr;
  HANDLE impersonation = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE,
                          &token)) {
    return LastError();
  }
  // AccessCheck takes only an impersonation token, and the process's own is a primary one, hence
  // the copy.
  const BOOL duplicated = ::DuplicateToken(token, SecurityImpersonation, &impersonation);
  ::CloseHandle(token);
  if (!duplicated) return LastError();
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  ::MapGenericMask(&wanted, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  const BOOL checked = ::AccessCheck(security.data(), impersonation, wanted, &mapping, &privileges,
                                     &privileges_size, &granted, &allowed);
  // Saved before CloseHandle, which may change the last error.
  const DWORD code = ::GetLastError();
  ::CloseHandle(impersonation);
  // Two different outcomes: the check could not be carried out, or it ran and refused the access.
  if (!checked) return windows::SystemError(code);
  return allowed ? std::error_code() : windows::SystemError(ERROR_ACCESS_DENIED);
}

}  // namespace

std::uint64_t CurrentUser() { return windows::SidNumber(windows::CurrentUserSid()); }

std::optional<Owner> OwnerAt(const std::string& path, bool follow_links, std::error_code* error) {
  return windows::LookedAt(path, follow_links, error,
                           [](HANDLE handle, std::error_code& reason) -> std::optional<Owner> {
                             reason.clear();
                             return OwnerOf(handle);
                           });
}

// An error code is true when it holds an error, so a path that is missing or cannot be examined
// also counts as not runnable.
bool MayRun(const std::string& path) { return !Granted(path, FILE_EXECUTE); }

std::error_code MayWrite(const std::string& path) {
  const std::optional<FileInfo> entry = InfoAt(path, true);
  // Writing to a folder means adding files and folders to it, deleting what it holds and passing
  // through it; all four rights must be granted together.
  if (entry && entry->kind == FileKind::kFolder) {
    return Granted(path, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_TRAVERSE);
  }
  // The mark is a file attribute, not part of the security descriptor, so the access check in
  // Granted would not notice it. A path without an entry skips both branches, and Granted reports
  // why it cannot be read.
  if (entry &&
      (entry->permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    return windows::SystemError(ERROR_ACCESS_DENIED);  // the read-only mark
  }
  return Granted(path, FILE_GENERIC_WRITE);
}

// In the descriptor text, P shuts out the parent folder's entries, and OICI hands each entry down
// to the files and folders made inside.
std::error_code MakePrivateFolder(const std::string& path) {
  // Only the user, the system and the administrators, and nothing inherited.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + windows::SidText(windows::CurrentUserSid()) +
                            L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr)) {
    return LastError();
  }
  // The access list is given at creation, so the folder never exists with wider rights. An entry
  // already at the path makes this fail and stays as it was.
  const BOOL made = ::CreateDirectoryW(LongPath(path).c_str(), &security);
  const DWORD code = ::GetLastError();
  ::LocalFree(security.lpSecurityDescriptor);
  return made ? std::error_code() : windows::SystemError(code);
}

// Creating the folder is itself the test of whether a name is free, so no other process can take
// the name between a check and the creation. After 100 taken names the result is empty and error
// keeps the last failure.
std::string MakeUniquePrivateFolder(const std::string& prefix, std::error_code& error) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  // The tick count and process id vary the seed even where random_device repeats its numbers from
  // run to run.
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ ::GetTickCount64() ^
                         ::GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix;
    // The sizeof counts the closing zero byte, so one less leaves the 62 letters and digits:
    // indexes 0 to 61.
    for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
    error = MakePrivateFolder(path);
    if (!error) return path;
    // Only a taken name is worth another try; a failure such as a missing parent folder would meet
    // every name alike.
    if (error != std::errc::file_exists) break;
  }
  return {};
}

}  // namespace solvane::platform
