#include "sheet/files.h"

#include <functional>
#include <optional>
#include <random>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "platform/file.h"
#include "sheet/cleanup.h"
#include "sheet/names.h"

namespace solvane::sheet::files {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies everything of `from`, from its first byte whatever its offset, to
// `to`, and flushes it to the disk when `flush`; the first failure, or
// none. The kernel copies the bytes where it can (and a file system that
// shares blocks between files shares them); else they go through a buffer
// here.
std::error_code CopyBytes(const platform::File& from, platform::File& to, bool flush = true) {
  std::uint64_t at = 0;
  for (;;) {
    std::error_code error;
    if (platform::CopyRange(from, at, to, error) != 0) continue;
    if (!error) return flush ? platform::SyncFile(to) : std::error_code();
    // Not between these two files: the rest through the buffer, from where
    // it stopped.
    if (error != std::errc::operation_not_supported) return error;
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    std::error_code error;
    const std::size_t got = platform::ReadAt(from, at, buffer, sizeof buffer, error);
    if (error) return error;
    if (got == 0) break;
    at += got;
    if (const std::error_code put = platform::WriteAll(to, std::string_view(buffer, got))) {
      return put;
    }
  }
  return flush ? platform::SyncFile(to) : std::error_code();
}

FileId IdOf(const platform::File& file) {
  std::error_code ignored;
  return platform::InfoOf(file, ignored).value_or(platform::FileInfo{}).id;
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
  if (RegularFile(path) == id) platform::RemoveFile(path);
}

platform::File OpenSource(const std::string& source) {
  std::error_code error;
  platform::File file = platform::OpenToRead(source, error);
  if (error) {
    throw Error(kErrCannotWrite, "The stored workbook " + Quoted(source) +
                                     " could not be read: " + error.message() + ".");
  }
  return file;
}

}  // namespace

std::string Resolve(const std::string& path) {
  if (path.empty()) {
    throw Error(kErrFileNotFound, "No workbook was picked: choose a workbook file first.");
  }
  // "x.xls/" names x.xls, so that a folder of that name is reported as one.
  std::string absolute = WithoutTrailingSlashes(path);
  std::error_code error;
  if (path[0] != '/') {
    const std::string here = platform::CurrentFolder(error);
    if (error) {
      throw Error(kErrFileNotFound, "The current folder cannot be found: " + error.message() + ".");
    }
    absolute = here + "/" + absolute;
  }
  const std::string folder = Folder(absolute);
  const std::string name = FileNameOf(absolute);
  std::string full = platform::ResolvedFolder(folder, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      throw Error(kErrFileNotFound, "The folder " + Quoted(folder) + " does not exist.");
    }
    throw Error(kErrFileNotFound,
                "The folder " + Quoted(folder) + " cannot be read: " + error.message() + ".");
  }
  if (full != "/") full += '/';
  return full + name;
}

std::error_code ReadFromStart(const platform::File& file, std::size_t size, std::string& bytes) {
  bytes.assign(size, '\0');
  std::error_code error;
  bytes.resize(platform::ReadAt(file, 0, bytes.data(), bytes.size(), error));
  return error;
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

[[noreturn]] void Unopenable(const std::string& full, std::error_code error) {
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    throw Error(kErrFileNotFound, "The workbook " + Quoted(full) + " does not exist.");
  }
  throw Error(kErrFileNotFound,
              "The workbook " + Quoted(full) + " cannot be read: " + error.message() + ".");
}

}  // namespace

std::string CheckWorkbookToRead(const std::string& path) {
  std::string full = Resolve(path);
  OpenWorkbookToRead(full);
  return full;
}

platform::File OpenWorkbookToRead(const std::string& full) {
  // Not blocking, so that a pipe named like a workbook is refused, not
  // waited on.
  std::error_code error;
  platform::File file = platform::OpenToRead(full, error);
  if (error) Unopenable(full, error);
  CheckOpenWorkbook(file, full);
  return file;
}

platform::FileInfo CheckOpenWorkbook(const platform::File& file, const std::string& full) {
  std::error_code error;
  const std::optional<platform::FileInfo> info = platform::InfoOf(file, error);
  if (!info) Unopenable(full, error);
  if (info->kind == platform::FileKind::kFolder) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is a folder, not a workbook.");
  }
  if (info->kind != platform::FileKind::kRegular) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is not a workbook file.");
  }
  if (info->size == 0) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is an empty file, not a workbook.");
  }
  return *info;
}

std::optional<FileId> RegularFile(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::InfoAt(path, /*follow_links=*/false);
  if (!info || info->kind != platform::FileKind::kRegular) return std::nullopt;
  return info->id;
}

std::optional<FileId> IdentityOf(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::InfoAt(path, /*follow_links=*/true);
  if (!info) return std::nullopt;
  return info->id;
}

FileId CopyToNew(const std::string& source, const std::string& target,
                 std::filesystem::perms permissions, cleanup::Registration& kept) {
  const platform::File from = OpenSource(source);
  return CopyToNew(from, target, permissions, kept);
}

FileId CopyToNew(const platform::File& source, const std::string& target,
                 std::filesystem::perms permissions, cleanup::Registration& kept, Flush flush) {
  cleanup::Registration entry;
  std::error_code error;
  platform::File to;
  {
    cleanup::Lock lock;
    to = platform::CreateNew(target, permissions & std::filesystem::perms::all, error);
    if (to.IsOpen()) entry = cleanup::Registration(cleanup::Kind::kFile, target);
  }
  if (!to.IsOpen()) {
    if (error == std::errc::file_exists) {
      throw Error(kErrFileExists,
                  "A file named " + Quoted(target) + " already exists; it was left as it is.");
    }
    throw Error(kErrCannotWrite,
                "The copy " + Quoted(target) + " could not be made: " + error.message() + ".");
  }
  const FileId id = IdOf(to);
  const bool now = flush == Flush::kNow;
  error = CopyBytes(source, to, now);
  if (!error) error = to.Close();
  if (!error && now) error = platform::SyncFolder(Folder(target));
  if (error) {
    RemoveIfSame(target, id);
    throw Error(kErrCannotWrite, "The copy " + Quoted(target) + " could not be made: " +
                                     error.message() + ". Nothing of it was left.");
  }
  entry.Change(cleanup::Kind::kKept);
  kept = std::move(entry);
  return id;
}

FileId ReplaceWith(const std::string& source, const std::string& target, FileId id) {
  const platform::File from = OpenSource(source);
  return ReplaceBy(target, id, [&](platform::File& to) { return CopyBytes(from, to); });
}

namespace {

// A temporary file of a new name in `folder`, made exclusively with rights
// for its owner alone and registered in `entry` as made; its path in
// `temp`. On failure the file is closed and `error` says why.
platform::File MakeTemporary(const std::string& folder, std::string& temp,
                             cleanup::Registration& entry, std::error_code& error) {
  std::random_device random;
  platform::File file;
  for (int attempt = 0; !file.IsOpen() && attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".solvane-%08x.tmp", random());
    temp = folder + "/" + name;
    cleanup::Lock lock;
    file = platform::CreateNew(
        temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    if (file.IsOpen()) entry = cleanup::Registration(cleanup::Kind::kFile, temp);
    if (!file.IsOpen() && error != std::errc::file_exists) break;
  }
  return file;
}

// Runs `write` into the temporary file `to` and flushes it: the failure it
// gives goes into `error`, an Error it throws into `thrown`, so that the
// caller removes the file and says why the save failed. Anything else it
// throws (no memory) is passed on once the file `temp`, `made`, is gone.
void WriteTemporary(const std::function<std::error_code(platform::File& file)>& write,
                    platform::File& to, const std::string& temp, FileId made,
                    std::error_code& error, std::optional<Error>& thrown) {
  try {
    error = write(to);
    if (!error) error = platform::SyncFile(to);
  } catch (const Error& e) {
    thrown = e;
  } catch (...) {
    RemoveIfSame(temp, made);
    throw;
  }
}

}  // namespace

FileId ReplaceBy(const std::string& target, FileId id,
                 const std::function<std::error_code(platform::File& file)>& write) {
  const auto failed = [&](const std::string& why) {
    return Error(kErrCannotWrite, Quoted(target) + " could not be saved: " + Reason(why) +
                                      ". It was left as it was before this save.");
  };
  std::error_code error;
  const std::optional<platform::FileInfo> info = platform::InfoAt(target, false, &error);
  if (!info) throw failed(error.message());
  if (info->kind != platform::FileKind::kRegular || info->id != id) {
    throw failed(
        "it is no longer the file that was opened (it was replaced or turned into a "
        "link), so nothing was written through it");
  }
  std::string temp;
  cleanup::Registration entry;
  platform::File to = MakeTemporary(Folder(target), temp, entry, error);
  if (!to.IsOpen()) throw failed(error.message());
  const FileId made = IdOf(to);
  error = platform::SetPermissions(to, info->permissions);
  // Whatever `write` throws, the temporary file goes.
  std::optional<Error> thrown;
  if (!error) WriteTemporary(write, to, temp, made, error, thrown);
  if (!error && !thrown) error = to.Close();
  // Checked again at the last moment; the rename replaces the name itself,
  // so a link swapped in after this check is replaced, never written
  // through.
  const bool same = RegularFile(target) == id;
  bool renamed = false;
  if (!error && !thrown && same) {
    error = platform::RenameOver(temp, target);
    renamed = !error;
  }
  if (!renamed) {
    RemoveIfSame(temp, made);
    if (thrown) throw failed(thrown->description());
    if (!same) {
      throw failed("it was replaced while it was being saved, so nothing was written through it");
    }
    throw failed(error.message());
  }
  entry = cleanup::Registration();
  // The new name is in place; a folder that cannot be flushed leaves it
  // there, but the save is not reported as safe on the disk.
  if (const std::error_code synced = platform::SyncFolder(Folder(target))) {
    throw Error(kErrCannotWrite, Quoted(target) +
                                     " was saved, but its folder could not be "
                                     "flushed to the disk: " +
                                     synced.message() + ".");
  }
  return made;
}

void FlushToDisk(const std::string& path, FileId id) {
  std::error_code error;
  platform::File file = platform::OpenToRead(path, error);
  if (!error && IdOf(file) != id) {
    throw Error(kErrCannotWrite, Quoted(path) +
                                     " could not be flushed to the disk: it is no longer the "
                                     "file that was made there.");
  }
  if (!error) error = platform::SyncFile(file);
  if (!error) error = platform::SyncFolder(Folder(path));
  if (error) {
    throw Error(kErrCannotWrite,
                Quoted(path) + " could not be flushed to the disk: " + error.message() + ".");
  }
}

}  // namespace solvane::sheet::files
