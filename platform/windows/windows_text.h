// What every file of the Windows side shares: file names in UTF-16 at the
// system's edge and UTF-8 inside (Widen, Narrow), the long form of a path
// that no length limit applies to, the system's errors as std::error_code,
// and the security identities of users. Internal to platform/windows/.
#ifndef SOLVANE_PLATFORM_WINDOWS_WINDOWS_TEXT_H_
#define SOLVANE_PLATFORM_WINDOWS_WINDOWS_TEXT_H_

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace solvane::platform::windows {

// UTF-8 to UTF-16 and back; a sequence that is not valid becomes U+FFFD.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The path `path` (UTF-8, absolute or relative to the current folder, with
// / or \) as the system's long form: made absolute, "." and ".." resolved,
// and \\?\ (or \\?\UNC\ for \\server\share) in front, so that no length
// limit applies.
std::wstring LongPath(const std::string& path);

// The system's path as the program shows it: without the prefix of the
// long form (\\?\ or \\?\UNC\ for a share).
std::string ShortForm(std::wstring_view path);

// `arguments` as one command line, each quoted so that the C runtime's
// parser of the started program reads it back as it was.
std::wstring CommandLine(const std::vector<std::string>& arguments);

// The system's error `code` (GetLastError's) as an error_code: message()
// is the system's sentence, and it compares equal to the std::errc it
// stands for.
std::error_code SystemError(DWORD code);
inline std::error_code LastError() { return SystemError(::GetLastError()); }

// The security identity of the user this process runs as, its text form
// ("S-1-5-21-..."), and a number for an identity, the same for equal ones.
PSID CurrentUserSid();
std::wstring SidText(PSID sid);
std::uint64_t SidNumber(PSID sid);
// Whether `sid` is the system itself, the administrators or the installer
// service: the owners of what Windows installs.
bool IsAdministrativeSid(PSID sid);
// Whether the access list `dacl` lets anyone but `owner`, the system and
// the administrators have any of the rights `mask` (a null list lets
// everyone).
bool OthersGranted(PACL dacl, PSID owner, ACCESS_MASK mask);

// The entry at `path` opened to look at (its attributes and security),
// following links with `follow_links`, else the last entry itself;
// INVALID_HANDLE_VALUE on failure, GetLastError saying why.
HANDLE OpenToLook(const std::string& path, bool follow_links);

// What `look(handle, reason)` makes of the entry at `path` opened as
// OpenToLook opens it, closed after; nothing when it cannot be opened, and
// `error` (if given) then says why.
template <typename Look>
auto LookedAt(const std::string& path, bool follow_links, std::error_code* error, Look look)
    -> decltype(look(HANDLE{}, *error)) {
  std::error_code ignored;
  std::error_code& reason = error != nullptr ? *error : ignored;
  const HANDLE handle = OpenToLook(path, follow_links);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = LastError();
    return std::nullopt;
  }
  auto looked = look(handle, reason);
  ::CloseHandle(handle);
  return looked;
}

// Who owns the open file or folder `handle`, and the rights its read-only
// mark (in `attributes`) and its access list come to: the owner's, and the
// same for group and others when the list lets anyone else read or write.
struct Rights {
  std::uint64_t owner = 0;
  bool owner_is_admin = false;
  std::filesystem::perms permissions = std::filesystem::perms::none;
};
Rights RightsOf(HANDLE handle, DWORD attributes);

}  // namespace solvane::platform::windows

#endif  // SOLVANE_PLATFORM_WINDOWS_WINDOWS_TEXT_H_
