#include "sheet/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <random>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/cleanup.h"
#include "sheet/names.h"

namespace solvane::sheet::files {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies everything of `from`, from its first byte whatever its offset, to
// `to`, and flushes it to the disk when `flush`; the errno of the first
// failure, or 0. The kernel copies the bytes where it can (and a file
// system that shares blocks between files shares them); else they go
// through a buffer here.
int CopyBytes(int from, int to, bool flush = true) {
  off_t at = 0;
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, &at, to, nullptr, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return !flush || ::fsync(to) == 0 ? 0 : errno;
    if (errno == EINTR) continue;
    // Not between these two files (another file system, a kernel without
    // it): the rest through the buffer, from where it stopped.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    at += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
  return !flush || ::fsync(to) == 0 ? 0 : errno;
}

FileId IdOf(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  return FileId{info.st_dev, info.st_ino};
}

// Flushes the folder's entries, so that a name just made or renamed
// survives a power cut; the errno of a failure, or 0. A file system that
// cannot flush a folder (EINVAL) has nothing more to flush.
int SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : errno;
  ::close(fd);
  return error;
}

// A reason for a message that goes on with a sentence of its own: without
// its closing period.
std::string Reason(std::string why) {
  while (!why.empty() && why.back() == '.') why.pop_back();
  return why;
}

// Removes `path` only while it is still the file `id`, so that a failure
// never removes a file that took its place.
void RemoveIfSame(const std::string& path, FileId id) {
  if (RegularFile(path) == id) ::unlink(path.c_str());
}

int OpenSource(const std::string& source) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Error(kErrCannotWrite, "The stored workbook " + Quoted(source) +
                                     " could not be read: " + std::strerror(errno) + ".");
  }
  return fd;
}

}  // namespace

std::string Resolve(const std::string& path) {
  if (path.empty()) {
    throw Error(kErrFileNotFound, "No workbook was picked: choose a workbook file first.");
  }
  // "x.xls/" names x.xls, so that a folder of that name is reported as one.
  std::string absolute = WithoutTrailingSlashes(path);
  if (path[0] != '/') {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) {
      throw Error(kErrFileNotFound,
                  "The current folder cannot be found: " + std::string(std::strerror(errno)) + ".");
    }
    absolute = std::string(here) + "/" + absolute;
  }
  const std::string folder = Folder(absolute);
  const std::string name = FileNameOf(absolute);
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      throw Error(kErrFileNotFound, "The folder " + Quoted(folder) + " does not exist.");
    }
    throw Error(kErrFileNotFound,
                "The folder " + Quoted(folder) + " cannot be read: " + std::strerror(errno) + ".");
  }
  std::string full = resolved;
  if (full != "/") full += '/';
  return full + name;
}

int ReadFromStart(int fd, std::size_t size, std::string& bytes) {
  bytes.assign(size, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return 0;
}

std::string Shown(std::string_view text) { return EscapeIllFormedUtf8(text); }

std::string Quoted(std::string_view text) {
  // Appended piece by piece: `"\"" + std::string` makes GCC 12 warn of an
  // overlapping memcpy that cannot happen (-Wrestrict, a known false
  // positive of its inlined string insert).
  std::string quoted(1, '"');
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

namespace {

[[noreturn]] void Unopenable(const std::string& full, int error) {
  if (error == ENOENT || error == ENOTDIR) {
    throw Error(kErrFileNotFound, "The workbook " + Quoted(full) + " does not exist.");
  }
  throw Error(kErrFileNotFound,
              "The workbook " + Quoted(full) + " cannot be read: " + std::strerror(error) + ".");
}

}  // namespace

std::string CheckWorkbookToRead(const std::string& path) {
  std::string full = Resolve(path);
  ::close(OpenWorkbookToRead(full));
  return full;
}

int OpenWorkbookToRead(const std::string& full) {
  // Not blocking, so that a pipe named like a workbook is refused, not
  // waited on.
  const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Unopenable(full, errno);
  try {
    CheckOpenWorkbook(fd, full);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

struct stat CheckOpenWorkbook(int fd, const std::string& full) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) Unopenable(full, errno);
  if (S_ISDIR(info.st_mode)) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is a folder, not a workbook.");
  }
  if (!S_ISREG(info.st_mode)) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is not a workbook file.");
  }
  if (info.st_size == 0) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is an empty file, not a workbook.");
  }
  return info;
}

std::optional<FileId> RegularFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

std::optional<FileId> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

FileId CopyToNew(const std::string& source, const std::string& target, mode_t mode,
                 cleanup::Registration& kept) {
  OpenFd from(OpenSource(source));
  return CopyToNew(from.get(), target, mode, kept);
}

FileId CopyToNew(int source, const std::string& target, mode_t mode, cleanup::Registration& kept,
                 Flush flush) {
  cleanup::Registration entry;
  int fd = -1;
  {
    cleanup::Lock lock;
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd >= 0) entry = cleanup::Registration(cleanup::Kind::kFile, target);
  }
  if (fd < 0) {
    if (errno == EEXIST) {
      throw Error(kErrFileExists,
                  "A file named " + Quoted(target) + " already exists; it was left as it is.");
    }
    throw Error(kErrCannotWrite,
                "The copy " + Quoted(target) + " could not be made: " + std::strerror(errno) + ".");
  }
  OpenFd to(fd);
  const FileId id = IdOf(fd);
  const bool now = flush == Flush::kNow;
  int error = CopyBytes(source, fd, now);
  if (error == 0) error = to.Close();
  if (error == 0 && now) error = SyncFolder(Folder(target));
  if (error != 0) {
    RemoveIfSame(target, id);
    throw Error(kErrCannotWrite, "The copy " + Quoted(target) + " could not be made: " +
                                     std::strerror(error) + ". Nothing of it was left.");
  }
  entry.Change(cleanup::Kind::kKept);
  kept = std::move(entry);
  return id;
}

FileId ReplaceWith(const std::string& source, const std::string& target, FileId id) {
  OpenFd from(OpenSource(source));
  return ReplaceBy(target, id, [&](int fd) { return CopyBytes(from.get(), fd); });
}

FileId ReplaceBy(const std::string& target, FileId id, const std::function<int(int fd)>& write) {
  const auto failed = [&](const std::string& why) {
    return Error(kErrCannotWrite, Quoted(target) + " could not be saved: " + Reason(why) +
                                      ". It was left as it was before this save.");
  };
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) throw failed(std::strerror(errno));
  if (!S_ISREG(info.st_mode) || FileId{info.st_dev, info.st_ino} != id) {
    throw failed(
        "it is no longer the file that was opened (it was replaced or turned into a "
        "link), so nothing was written through it");
  }
  std::random_device random;
  std::string temp;
  int fd = -1;
  cleanup::Registration entry;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".solvane-%08x.tmp", random());
    temp = Folder(target) + "/" + name;
    cleanup::Lock lock;
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) entry = cleanup::Registration(cleanup::Kind::kFile, temp);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw failed(std::strerror(errno));
  OpenFd to(fd);
  const FileId made = IdOf(fd);
  int error = ::fchmod(fd, info.st_mode & 07777) == 0 ? 0 : errno;
  // Whatever `write` throws, the temporary file goes: an Error says why the
  // save failed; anything else (no memory) is passed on once it is gone.
  std::optional<Error> thrown;
  std::exception_ptr other;
  if (error == 0) {
    try {
      error = write(fd);
      if (error == 0 && ::fsync(fd) != 0) error = errno;
    } catch (const Error& e) {
      thrown = e;
    } catch (...) {
      other = std::current_exception();
    }
  }
  if (other) {
    RemoveIfSame(temp, made);
    std::rethrow_exception(other);
  }
  if (error == 0 && !thrown) error = to.Close();
  // Checked again at the last moment; rename() replaces the name itself, so
  // a link swapped in after this check is replaced, never written through.
  const bool same = RegularFile(target) == id;
  bool renamed = false;
  if (error == 0 && !thrown && same) {
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      renamed = true;
    } else {
      error = errno;
    }
  }
  if (!renamed) {
    RemoveIfSame(temp, made);
    if (thrown) throw failed(thrown->description());
    if (!same) {
      throw failed("it was replaced while it was being saved, so nothing was written through it");
    }
    throw failed(std::strerror(error));
  }
  entry = cleanup::Registration();
  // The new name is in place; a folder that cannot be flushed leaves it
  // there, but the save is not reported as safe on the disk.
  if (const int synced = SyncFolder(Folder(target)); synced != 0) {
    throw Error(kErrCannotWrite, Quoted(target) +
                                     " was saved, but its folder could not be "
                                     "flushed to the disk: " +
                                     std::strerror(synced) + ".");
  }
  return made;
}

void FlushToDisk(const std::string& path, FileId id) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  OpenFd file(fd);
  if (error == 0 && IdOf(fd) != id) error = ESTALE;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error == 0) error = SyncFolder(Folder(path));
  if (error != 0) {
    throw Error(kErrCannotWrite,
                Quoted(path) + " could not be flushed to the disk: " + std::strerror(error) + ".");
  }
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace solvane::sheet::files
