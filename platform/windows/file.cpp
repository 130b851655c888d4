// The file work of platform/file.h on Windows: wide, long-form paths at the
// system's edge; handles that the programs this process starts never
// inherit; renames that replace in one step, written through to the disk.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/windows_text.h"

namespace solvane::platform {

namespace {

using windows::LastError;
using windows::LongPath;

// Every open shares reading, writing and deleting, as POSIX opens do: a
// workbook open here does not keep the user's other programs from it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-nanosecond ticks since 1601 to seconds and nanoseconds since 1970.
FileTime TimeOf(LARGE_INTEGER ticks) {
  constexpr std::int64_t kEpochTicks = 116444736000000000LL;
  const std::int64_t since = ticks.QuadPart - kEpochTicks;
  std::int64_t seconds = since / 10000000;
  std::int64_t rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return {seconds, rest * 100};
}

std::optional<FileInfo> InfoOfHandle(HANDLE handle, bool link_itself, std::error_code& error) {
  FileInfo info;
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
    info.kind = type == FILE_TYPE_PIPE ? FileKind::kPipe : FileKind::kOther;
    error.clear();
    return info;
  }
  BY_HANDLE_FILE_INFORMATION by_handle;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, &by_handle) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    error = LastError();
    return std::nullopt;
  }
  const DWORD attributes = by_handle.dwFileAttributes;
  info.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::kFolder : FileKind::kRegular;
  if (link_itself && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
         tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
      info.kind = FileKind::kLink;
    }
  }
  info.id = {
      by_handle.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow};
  info.size = (static_cast<std::uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
  info.modified = TimeOf(basic.LastWriteTime);
  info.changed = TimeOf(basic.ChangeTime);
  info.permissions = windows::RightsOf(handle, attributes).permissions;
  error.clear();
  return info;
}

// Clears the read-only mark of the entry at `path`, which keeps a rename
// or a removal from replacing it (POSIX asks only for the folder's rights).
bool ClearReadOnly(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  return ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Whether a file, not a folder, stands on the way to `path`: Windows says
// only that the path is not found, where POSIX says a file is no folder.
bool ThroughAFile(const std::string& path) {
  std::filesystem::path up(LongPath(path));
  for (up = up.parent_path(); up.has_relative_path(); up = up.parent_path()) {
    const DWORD attributes = ::GetFileAttributesW(up.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  return false;
}

}  // namespace

std::error_code File::Close() {
  if (!IsOpen()) return {};
  const HANDLE handle = FileHandle::Of(*this);
  handle_ = kNone;
  return ::CloseHandle(handle) ? std::error_code() : LastError();
}

File OpenToRead(const std::string& path, std::error_code& error) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, which the caller's kind
  // check then refuses, as the POSIX side's open does.
  const HANDLE handle = ::CreateFileW(LongPath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return {};
  }
  error.clear();
  return FileHandle::Make(handle);
}

File CreateNew(const std::string& path, std::filesystem::perms permissions,
               std::error_code& error) {
  // CREATE_NEW with the reparse point not followed: any entry at the name,
  // a link to nothing included, makes this fail, and nothing is made.
  // The new file takes the security its folder gives what is made in it.
  const DWORD attributes =
      (permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none
          ? FILE_ATTRIBUTE_READONLY
          : FILE_ATTRIBUTE_NORMAL;
  const HANDLE handle =
      ::CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    CREATE_NEW, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return {};
  }
  error.clear();
  return FileHandle::Make(handle);
}

std::size_t ReadAt(const File& file, std::uint64_t offset, char* data, std::size_t size,
                   std::error_code& error) {
  const HANDLE handle = FileHandle::Of(file);
  // A read at an offset moves a synchronous handle's position: it is put back.
  LARGE_INTEGER position{};
  const bool kept = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT);
  std::size_t done = 0;
  error.clear();
  while (done < size) {
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, data + done, chunk, &got, &at)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_HANDLE_EOF) error = windows::SystemError(code);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  if (kept) ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return done;
}

std::error_code WriteAll(File& file, std::string_view bytes) {
  const HANDLE handle = FileHandle::Of(file);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return LastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

std::error_code WriteAt(File& file, std::uint64_t offset, std::string_view bytes) {
  const HANDLE handle = FileHandle::Of(file);
  // A write at an offset moves a synchronous handle's position: it is put back.
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) return LastError();
  std::error_code error;
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, &at)) {
      error = LastError();
      break;
    }
    if (written == 0) {
      error = std::make_error_code(std::errc::io_error);
      break;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && !error) error = LastError();
  return error;
}

std::optional<std::uint64_t> PositionOf(const File& file, std::error_code& error) {
  error.clear();
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(FileHandle::Of(file), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    error = LastError();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(position.QuadPart);
}

std::size_t CopyRange(const File&, std::uint64_t&, File&, std::error_code& error) {
  // Windows copies between open files only through the caller's buffer
  // (block cloning is for ReFS, by volume): the caller copies them itself.
  error = std::make_error_code(std::errc::operation_not_supported);
  return 0;
}

std::error_code SyncFile(File& file) {
  return ::FlushFileBuffers(FileHandle::Of(file)) ? std::error_code() : LastError();
}

std::error_code SyncFolder(const std::string& folder) {
  // NTFS flushes a folder's entries through a handle opened for writing; a
  // file system that cannot, or does not let a folder be opened so, has
  // nothing more to flush (RenameOver writes its rename through).
  const HANDLE handle =
      ::CreateFileW(LongPath(folder).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_PARAMETER ||
        code == ERROR_INVALID_FUNCTION || code == ERROR_SHARING_VIOLATION) {
      return {};
    }
    return windows::SystemError(code);
  }
  std::error_code error;
  if (!::FlushFileBuffers(handle)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_INVALID_FUNCTION && code != ERROR_ACCESS_DENIED &&
        code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_HANDLE) {
      error = windows::SystemError(code);
    }
  }
  ::CloseHandle(handle);
  return error;
}

std::optional<FileInfo> InfoOf(const File& file, std::error_code& error) {
  return InfoOfHandle(FileHandle::Of(file), false, error);
}

std::optional<FileInfo> InfoAt(const std::string& path, bool follow_links, std::error_code* error) {
  return windows::LookedAt(path, follow_links, error,
                           [follow_links](HANDLE handle, std::error_code& reason) {
                             return InfoOfHandle(handle, !follow_links, reason);
                           });
}

std::error_code SetPermissions(File& file, std::filesystem::perms permissions) {
  // What Windows keeps of a file's mode is whether it may be written: the
  // read-only mark. Who else may reach it is its access list, which the new
  // file took from its folder.
  FILE_BASIC_INFO basic;
  const HANDLE handle = FileHandle::Of(file);
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return LastError();
  }
  if ((permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  }
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)
             ? std::error_code()
             : LastError();
}

// Renames with POSIX semantics (Windows 10 1607 and later, on NTFS): the
// name is replaced even while the file it named is open, as a save replaces
// the copy the engine has open; that file lives on under no name.
bool RenamePosixStyle(const std::wstring& source, const std::wstring& target) {
  const HANDLE handle =
      ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = name_bytes;
  std::copy(target.begin(), target.end(), rename->FileName);
  // FileRenameInfoEx, which mingw's headers name for newer targets only.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const BOOL renamed = ::SetFileInformationByHandle(handle, kRenameInfoEx, rename,
                                                    static_cast<DWORD>(buffer.size()));
  // The rename is on the disk once the file's metadata is.
  if (renamed) ::FlushFileBuffers(handle);
  ::CloseHandle(handle);
  return renamed;
}

// Replaces the file `target`, which may be open (shared for deletion, as
// every open here is), by `source`: the open handles go on reading the old
// file, as on POSIX. The new name is flushed with the file.
bool ReplaceOpen(const std::wstring& source, const std::wstring& target) {
  if (!::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
    return false;
  }
  const HANDLE replaced = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (replaced != INVALID_HANDLE_VALUE) {
    ::FlushFileBuffers(replaced);
    ::CloseHandle(replaced);
  }
  return true;
}

std::error_code RenameOver(const std::string& from, const std::string& to) {
  const std::wstring source = LongPath(from);
  const std::wstring target = LongPath(to);
  if (RenamePosixStyle(source, target)) return {};
  // Where the system has no such rename (an older Windows, FAT, Wine): a
  // rename written through, which an open file at `to` refuses; then the
  // replacement of an open file.
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(source.c_str(), target.c_str(), kFlags)) return {};
  const DWORD code = ::GetLastError();
  if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
    return windows::SystemError(code);
  }
  // A read-only file at `to` is replaced as POSIX replaces it.
  ClearReadOnly(target);
  if (::MoveFileExW(source.c_str(), target.c_str(), kFlags) || ReplaceOpen(source, target)) {
    return {};
  }
  return windows::SystemError(code);
}

std::error_code MakeLink(const std::string& target, const std::string& link) {
  // A link to a folder is made as one; one to nothing as a file's. Windows
  // lets a user make links in developer mode, an administrator always.
  const std::wstring to = LongPath(target);
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  const std::wstring name = LongPath(link);
  if (::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return windows::SystemError(ERROR_ALREADY_EXISTS);
  }
  BOOL made = ::CreateSymbolicLinkW(name.c_str(), to.c_str(), flags);
  DWORD code = made ? ERROR_SUCCESS : ::GetLastError();
  // Before developer mode, the flag itself is refused: once more without it.
  if (!made && code == ERROR_INVALID_PARAMETER) {
    made = ::CreateSymbolicLinkW(name.c_str(), to.c_str(),
                                 flags & ~SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    code = made ? ERROR_SUCCESS : ::GetLastError();
  }
  if (!made) return windows::SystemError(code);
  // Wine says it made a link and makes nothing: no link there, no link made.
  WIN32_FIND_DATAW found;
  const HANDLE search =
      ::FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::not_supported);
  ::FindClose(search);
  return {};
}

std::error_code RemoveFile(const std::string& path) {
  const std::wstring wide = LongPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A link to a folder is removed as a folder entry; a folder is not.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return std::make_error_code(std::errc::is_a_directory);
    }
    return ::RemoveDirectoryW(wide.c_str()) ? std::error_code() : LastError();
  }
  if (::DeleteFileW(wide.c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED && ClearReadOnly(wide) && ::DeleteFileW(wide.c_str())) return {};
  return windows::SystemError(code);
}

std::string CurrentFolder(std::error_code& error) {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (size == 0) {
      error = LastError();
      return {};
    }
    if (size < folder.size()) {
      folder.resize(size);
      break;
    }
    folder.resize(size);
  }
  error.clear();
  return windows::ShortForm(folder);
}

std::string ResolvedFolder(const std::string& folder, std::error_code& error) {
  const HANDLE handle = ::CreateFileW(LongPath(folder).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    if (error == std::errc::no_such_file_or_directory && ThroughAFile(folder)) {
      error = std::make_error_code(std::errc::not_a_directory);
    }
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring resolved(32768, L'\0');  // the longest path the system has
  if (!::GetFileInformationByHandle(handle, &info)) {
    error = LastError();
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = std::make_error_code(std::errc::not_a_directory);
  } else if (const DWORD size = ::GetFinalPathNameByHandleW(handle, resolved.data(),
                                                            static_cast<DWORD>(resolved.size()),
                                                            FILE_NAME_NORMALIZED);
             size != 0 && size < resolved.size()) {
    error.clear();
    resolved.resize(size);
  } else {
    // Where the system cannot name the folder by its handle (Wine, past 260
    // characters), its full path, "." and ".." resolved, names it: the
    // folder was opened through it.
    error.clear();
    resolved = LongPath(folder);
  }
  ::CloseHandle(handle);
  return error ? std::string() : windows::ShortForm(resolved);
}

std::error_code MayList(const std::string& folder) {
  const std::wstring wide = LongPath(folder);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::make_error_code(std::errc::not_a_directory);
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileExW((wide + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  ::FindClose(search);
  return {};
}

}  // namespace solvane::platform
