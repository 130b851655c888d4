/*
 * Wraps POSIX file calls so that callers see a File, a FileInfo and a std::error_code instead of
 * descriptors and errno. An opened descriptor goes into a File through FileHandle, and the
 * reading, writing, syncing and examining calls borrow it from there until Close takes it out.
 * Errno is turned into an error code right after the failing call, because a later call may
 * overwrite it.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/posix/handle.h"

namespace solvane::platform {
namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  // Only lstat reports a link; stat gives the mode of what the link leads to.
  if (S_ISLNK(mode)) return FileKind::kLink;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::kPipe;
  return FileKind::kOther;
}

FileInfo InfoFrom(const struct stat& info) {
  FileInfo made;
  made.kind = KindOf(info.st_mode);
  made.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  made.size = static_cast<std::uint64_t>(info.st_size);
  made.modified = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  made.changed = {info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
  // Keeps the permission, set-id and sticky bits and drops the file type, which st_mode also
  // holds.
  made.permissions = static_cast<std::filesystem::perms>(info.st_mode & 07777);
  return made;
}

}  // namespace

std::error_code File::Close() {
  // The File is emptied before the close, so a second Close does nothing and succeeds. A failed
  // close is not tried again, since the number may already belong to another file.
  const int fd = FileHandle::Take(*this);
  return fd < 0 || ::close(fd) == 0 ? std::error_code() : LastError();
}

File OpenToRead(const std::string& path, std::error_code& error) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  error = fd < 0 ? LastError() : std::error_code();
  return FileHandle::Make(fd);
}

File CreateNew(const std::string& path, std::filesystem::perms permissions,
               std::error_code& error) {
  // O_EXCL makes this fail when the name is taken, even by a dangling link, so an existing file is
  // never opened or cut short. The umask may still remove some of the permissions asked for.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(permissions) & 07777);
  error = fd < 0 ? LastError() : std::error_code();
  return FileHandle::Make(fd);
}

// Repeats pread until `size` bytes are in or the file ends, leaving the descriptor's own position
// alone. Asked for 100 bytes at offset 950 of a 1000-byte file, it gets 50, then 0, and returns 50
// without an error. After an error the count still tells how many bytes of `data` are good.
std::size_t ReadAt(const File& file, std::uint64_t offset, char* data, std::size_t size,
                   std::error_code& error) {
  error.clear();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(FileHandle::Of(file), data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = LastError();
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Writes at the descriptor's current position and goes on after short writes. When it fails, a
// first part of `bytes` may already be in the file.
std::error_code WriteAll(File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(FileHandle::Of(file), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return LastError();
    // A write that takes nothing would otherwise keep this loop going for ever.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Copies one piece of at most 1 GiB inside the kernel, reading at `offset` and writing at the
// current position of `to`. It may copy less than asked, so a whole file takes repeated calls
// until one returns 0 with no error, which is the end. `offset` moves only on success, so after
// operation_not_supported a caller can carry on from there by other means.
std::size_t CopyRange(const File& from, std::uint64_t& offset, File& to, std::error_code& error) {
  error.clear();
  for (;;) {
    auto at = static_cast<off_t>(offset);
    const ssize_t copied =
        ::copy_file_range(FileHandle::Of(from), &at, FileHandle::Of(to), nullptr, 1 << 30, 0);
    if (copied >= 0) {
      offset = static_cast<std::uint64_t>(at);
      return static_cast<std::size_t>(copied);
    }
    if (errno == EINTR) continue;
    // Another file system, or a kernel or file system that does not copy.
    error = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
                ? std::make_error_code(std::errc::operation_not_supported)
                : LastError();
    return 0;
  }
}

std::error_code SyncFile(File& file) {
  return ::fsync(FileHandle::Of(file)) == 0 ? std::error_code() : LastError();
}

std::error_code SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  // Some file systems cannot sync a folder and answer EINVAL or ENOTSUP, which counts as success
  // here. The result is fixed before close, which may change errno.
  const std::error_code error =
      ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ? std::error_code() : LastError();
  ::close(fd);
  return error;
}

std::optional<FileInfo> InfoOf(const File& file, std::error_code& error) {
  struct stat info {};
  if (::fstat(FileHandle::Of(file), &info) != 0) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return InfoFrom(info);
}

std::optional<FileInfo> InfoAt(const std::string& path, bool follow_links, std::error_code* error) {
  struct stat info {};
  const int result = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) {
    if (error != nullptr) *error = LastError();
    return std::nullopt;
  }
  if (error != nullptr) error->clear();
  return InfoFrom(info);
}

std::error_code SetPermissions(File& file, std::filesystem::perms permissions) {
  return ::fchmod(FileHandle::Of(file), static_cast<mode_t>(permissions) & 07777) == 0
             ? std::error_code()
             : LastError();
}

// rename replaces an existing `to` in one step, so others see either the old file or the new one.
// Both paths must be on the same file system.
std::error_code RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

std::error_code MakeLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0 ? std::error_code() : LastError();
}

// Given a link, unlink removes the link itself and leaves its target.
std::error_code RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : LastError();
}

std::string CurrentFolder(std::error_code& error) {
  char here[PATH_MAX];
  if (::getcwd(here, sizeof here) == nullptr) {
    error = LastError();
    return {};
  }
  error.clear();
  return here;
}

std::string ResolvedFolder(const std::string& folder, std::error_code& error) {
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) {
    error = LastError();
    return {};
  }
  error.clear();
  return resolved;
}

std::error_code MayList(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return LastError();
  ::closedir(dir);
  // opendir has shown that the names can be read; reaching the entries behind them needs search
  // permission too.
  return ::access(folder.c_str(), X_OK) == 0 ? std::error_code() : LastError();
}

}  // namespace solvane::platform
