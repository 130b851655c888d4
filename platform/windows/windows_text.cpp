/*
 * Converts between what the system's calls take and what the rest of the program holds: UTF-16 and
 * UTF-8, long and short paths, argument lists and command lines, error numbers and
 * std::error_code, security identities and plain numbers. Widen and Narrow sit under nearly
 * everything else here, and LongPath stands between a UTF-8 path and the open in OpenToLook.
 * RightsOf builds on the identity functions: it reads an open handle's owner and access list, then
 * asks IsAdministrativeSid and OthersGranted what they mean. The state kept between calls is the
 * error category and the current user's identity, both made on first use.
 */
#include "platform/windows/windows_text.h"

#include <aclapi.h>
#include <sddl.h>

#include <mutex>
#include <vector>

namespace solvane::platform::windows {

std::wstring Widen(std::string_view text) {
  // The system's conversion calls fail on a length of zero, so empty text is answered before them,
  // here and in Narrow.
  if (text.empty()) return {};
  // The first call, with no buffer, only measures; the second fills a string of that size. The
  // length is passed explicitly, so no terminating null is counted or written.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

std::wstring LongPath(const std::string& path) {
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Tested after the slashes are turned, so "//?/C:/x" counts as long form too. Such a path is
  // passed on without "." or ".." being resolved.
  if (wide.starts_with(LR"(\\?\)")) return wide;
  // GetFullPathNameW makes the path absolute and resolves "." and "..",
  // which the long form leaves to no one.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    // The result has two meanings: the length without the null when the path fitted, or the size
    // needed with the null when it did not. A full path of 300 characters first gives 301; the
    // buffer grows to that, and the next call gives 300, which is less than 301 and ends the loop.
    const DWORD size =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // The path cannot be resolved, an empty one for example: it goes back as it is, and the call
    // that uses it reports the error.
    if (size == 0) return wide;
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);
  }
  // Must come before the share test, since a device path also begins with two backslashes and
  // would be taken for a server.
  if (full.starts_with(LR"(\\.\)")) return full;  // a device, such as \\.\pipe\name
  // \\server\share\x loses its two backslashes and becomes \\?\UNC\server\share\x.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::string ShortForm(std::wstring_view path) {
  // The share's prefix, eight characters, is tested first because it also begins with the four of
  // the plain one.
  if (path.starts_with(LR"(\\?\UNC\)")) return R"(\\)" + Narrow(path.substr(8));
  if (path.starts_with(LR"(\\?\)")) return Narrow(path.substr(4));
  return Narrow(path);
}

std::wstring CommandLine(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const std::string& narrow : arguments) {
    const std::wstring argument = Widen(narrow);
    if (!line.empty()) line += L' ';
    // An empty argument needs the quotes as well: without them it would vanish from the line and
    // the later arguments would move up by one.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      continue;
    }
    // Backslashes are doubled only before a quote, and the quote escaped.
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are held back until the next character shows what they mean. Before a quote,
      // one backslash becomes three: two that read back as one, and one that escapes the quote.
      // Before another character they are written as they came.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

namespace {

// The category behind SystemError's codes. message() gives the text for people;
// default_error_condition() is what the standard library consults when a code is compared with a
// std::errc.
class SystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast; LocalFree
    // gives it back. Inserts are ignored because no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string sentence = length ? Narrow(std::wstring_view(text, length)) : std::string();
    ::LocalFree(text);
    // As the POSIX side's reasons read: no line break, no full stop.
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r' ||
                                 sentence.back() == ' ' || sentence.back() == '.')) {
      sentence.pop_back();
    }
    // Also reached when the system knows no sentence for the code, so the message is not empty.
    return sentence.empty() ? "Windows error " + std::to_string(code) : sentence;
  }

  // Several system codes may share one condition, so callers can test for, say,
  // no_such_file_or_directory without knowing whether the file or its folder was missing. A code
  // not listed keeps its own number in this category and equals no std::errc.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME: return std::errc::no_such_file_or_directory;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS: return std::errc::file_exists;
      case ERROR_ACCESS_DENIED:
      case ERROR_PRIVILEGE_NOT_HELD: return std::errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION: return std::errc::device_or_resource_busy;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL: return std::errc::no_space_on_device;
      case ERROR_DIRECTORY: return std::errc::not_a_directory;
      case ERROR_DIR_NOT_EMPTY: return std::errc::directory_not_empty;
      case ERROR_NOT_SAME_DEVICE: return std::errc::cross_device_link;
      case ERROR_FILENAME_EXCED_RANGE: return std::errc::filename_too_long;
      case ERROR_WRITE_PROTECT: return std::errc::read_only_file_system;
      case ERROR_INVALID_NAME:
      case ERROR_INVALID_PARAMETER: return std::errc::invalid_argument;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY: return std::errc::not_enough_memory;
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA: return std::errc::broken_pipe;
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED: return std::errc::not_supported;
      case ERROR_TOO_MANY_OPEN_FILES: return std::errc::too_many_files_open;
      case ERROR_CRC:
      case ERROR_READ_FAULT:
      case ERROR_WRITE_FAULT:
      case ERROR_IO_DEVICE: return std::errc::io_error;
      default: return std::error_condition(code, *this);
    }
  }
};

}  // namespace

std::error_code SystemError(DWORD code) {
  // An error_code keeps a pointer to its category and categories compare by address, so there must
  // be one object that outlives the codes.
  static const SystemCategory category;
  return std::error_code(static_cast<int>(code), category);
}

// The identity lies inside the static buffer, so callers must not free it. A failure leaves the
// buffer empty, and as the block runs once, later calls then give null too.
PSID CurrentUserSid() {
  // The token's user, read once: it does not change for the life of the process.
  static std::vector<unsigned char> user;
  static std::once_flag once;
  std::call_once(once, [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    // This call is expected to fail: it is made for the size, which covers the TOKEN_USER and the
    // identity stored behind it.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
      user.clear();
    }
    ::CloseHandle(token);
  });
  return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// Null and invalid identities give 0. The multiplication wraps at 64 bits, as the hash intends.
std::uint64_t SidNumber(PSID sid) {
  // FNV-1a over the identity's bytes.
  std::uint64_t hash = 14695981039346656037ull;
  if (sid == nullptr || !::IsValidSid(sid)) return 0;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  for (DWORD i = 0; i < ::GetLengthSid(sid); ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  return hash;
}

namespace {

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return sid != nullptr && ::IsWellKnownSid(sid, type);
}

bool IsTrustedInstaller(PSID sid) {
  // SidText gives empty text for a null or invalid identity, which does not match, so no null test
  // is needed here.
  return SidText(sid).starts_with(L"S-1-5-80-956008885-3418522649-1831038044-1853292631");
}

}  // namespace

bool IsAdministrativeSid(PSID sid) {
  return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
         IsTrustedInstaller(sid);
}

// Looks for one entry that grants something in `mask` to someone else. Entries that deny are not
// weighed against it, so the answer leans towards true. A list with no entries grants nothing and
// gives false, unlike a null list.
bool OthersGranted(PACL dacl, PSID owner, ACCESS_MASK mask) {
  if (dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // An inherit-only entry applies to what is created inside the folder, not to the folder
    // itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The identity is stored in the entry itself, starting at this field.
    PSID who = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & (mask | GENERIC_ALL)) == 0) continue;
    if (owner != nullptr && ::EqualSid(who, owner)) continue;
    // The creator-owner identities stand for whoever owns the entry, not for another user.
    if (IsAdministrativeSid(who) || IsWellKnown(who, WinCreatorOwnerSid) ||
        IsWellKnown(who, WinCreatorOwnerRightsSid)) {
      continue;
    }
    return true;
  }
  return false;
}

HANDLE OpenToLook(const std::string& path, bool follow_links) {
  // Without backup semantics CreateFileW does not open folders. READ_CONTROL below is the right
  // RightsOf needs to read the owner and the access list. The caller closes the handle.
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return ::CreateFileW(LongPath(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

Rights RightsOf(HANDLE handle, DWORD attributes) {
  using std::filesystem::perms;
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  Rights rights;
  perms mine = folder ? perms::owner_all : perms::owner_read | perms::owner_write;
  // On a folder the read-only mark does not prevent writing inside it, so it counts for files
  // only.
  if (!folder && (attributes & FILE_ATTRIBUTE_READONLY)) mine &= ~perms::owner_write;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  // Stays true if the security cannot be read: the wider rights are then reported, with owner 0.
  bool others = true;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &security) == ERROR_SUCCESS) {
    // `owner` and `dacl` point into `security`, so they are used before it is freed.
    rights.owner = SidNumber(owner);
    rights.owner_is_admin = IsAdministrativeSid(owner);
    others = OthersGranted(dacl, owner, FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA);
    ::LocalFree(security);
  }
  const auto bits = static_cast<unsigned>(mine) & 0700;
  // The owner's bits are repeated for group and others: 0600 gives 0666, a read-only file's 0400
  // gives 0444, and a folder's 0700 gives 0777.
  rights.permissions = others ? static_cast<perms>(bits | bits >> 3 | bits >> 6) : mine;
  return rights;
}

}  // namespace solvane::platform::windows
