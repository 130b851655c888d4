// Files and folders of the file system, as the engines work on the user's
// folders: open a workbook to read, make a new file exclusively, read and
// write, flush to the disk, look at an entry, rename one over another.
//
// Paths are the system's own bytes (UTF-8 where the system names files in
// UTF-16), passed through unchanged. A failure is a std::error_code whose
// message() is the system's own reason ("No space left on device"), and
// which compares equal to the std::errc it stands for
// (std::errc::file_exists, std::errc::no_such_file_or_directory, ...).
// Nothing here names a type of one system.
#ifndef SOLVANE_PLATFORM_FILE_H_
#define SOLVANE_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace solvane::platform {

// An open file, owned: it is closed when this goes, unless moved on. Every
// file this floor opens is kept from the programs this process starts.
class File {
 public:
  File() = default;
  ~File() { Reset(); }
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Whether this holds an open file.
  bool IsOpen() const { return handle_ != kNone; }
  // Closes the file now, if open, and says whether the close failed: a
  // system may report a write it deferred only here, so a file that was
  // written is closed through this and the error is taken as the write's.
  std::error_code Close();
  // Closes the file, if open, whatever the close says.
  void Reset() { static_cast<void>(Close()); }

 private:
  // Each system's implementation makes and reads the handle it keeps here
  // (a descriptor, a HANDLE); nothing outside it does.
  friend struct FileHandle;
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// What tells one file from every other on the machine: its volume or
// device, and its number there (an inode, a file index). Two paths to one
// file (hard links) give the same.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};

// A moment as the file system keeps it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

enum class FileKind {
  kRegular,
  kFolder,
  kLink,  // a symbolic link (or a reparse point that stands for another path)
  kPipe,  // a named pipe or a socket: a stream with a reader at its other end
  kOther,
};

// What the system says of one file.
struct FileInfo {
  FileKind kind = FileKind::kOther;
  FileId id;
  std::uint64_t size = 0;
  // When its content was last written, and when anything of it (content,
  // name, rights) last changed: a write changes both.
  FileTime modified;
  FileTime changed;
  // Who may read, write and run it, with the set-user, set-group and
  // sticky bits; a system without such bits gives what its rights come to
  // (owner_read | owner_write, less owner_write for a read-only file, and
  // the same for group and others when others may reach it).
  std::filesystem::perms permissions = std::filesystem::perms::none;
};

// Opens the file `path` names for reading, following symbolic links (a
// workbook may be picked through one). Does not wait: a named pipe opens at
// once, with no writer, so that the kind check of the caller refuses it
// rather than hang. A folder opens too, so that InfoOf tells the caller it
// is one. On failure gives a closed File and sets `error`
// (std::errc::no_such_file_or_directory, std::errc::not_a_directory for a
// missing file or folder).
File OpenToRead(const std::string& path, std::error_code& error);

// Makes the new file `path`, open for reading and writing, with the rights
// `permissions` less those the process's file-creation mask takes away
// (the owner's rights as the system grants a file's creator). It is made
// exclusively: when anything is at `path` already, a symbolic link (even
// one to nothing) included, nothing is made or followed, and `error` is
// std::errc::file_exists. On failure gives a closed File.
File CreateNew(const std::string& path, std::filesystem::perms permissions, std::error_code& error);

// Reads up to `size` bytes at `offset` of `file` into `data`, whatever the
// file's own position (which is left as it is), retrying where the system
// was interrupted; fewer only when the file ends first. Gives the number
// read; on failure sets `error`, and what was read before it is in `data`.
std::size_t ReadAt(const File& file, std::uint64_t offset, char* data, std::size_t size,
                   std::error_code& error);

// Writes all of `bytes` at the file's position, which moves past them,
// retrying where the system was interrupted or wrote only part. A write
// that the system takes none of is std::errc::io_error.
std::error_code WriteAll(File& file, std::string_view bytes);

// Copies bytes of `from` from `offset` on to `to` at its position, in the
// system, which may share the blocks between the two files where their file
// system can: the number copied (0 at the end of `from`), with `offset` and
// the position of `to` moved past them. Where the system cannot copy
// between the two, it copies nothing and `error` is
// std::errc::operation_not_supported, so that the caller copies them itself.
std::size_t CopyRange(const File& from, std::uint64_t& offset, File& to, std::error_code& error);

// Flushes the file's content and what the system keeps of it (its size) to
// the disk, so that they survive a power cut once this returns with no
// error.
std::error_code SyncFile(File& file);

// Flushes the entries of the folder `folder` to the disk, so that a name
// just made, renamed or removed there survives a power cut. A file system
// that cannot flush a folder (it keeps no such state, or does not say) has
// nothing more to flush and is no error.
std::error_code SyncFolder(const std::string& folder);

// What the system says of the open `file`; nothing when it says nothing, and
// `error` then says why.
std::optional<FileInfo> InfoOf(const File& file, std::error_code& error);

// What the system says of the entry at `path`: with `follow_links`, of the
// file that every link on the way, the last one included, leads to;
// without, of the last entry itself (a symbolic link there is described as
// kLink, never followed). Nothing when there is none or it cannot be
// looked at; `error` (if given) then says why.
std::optional<FileInfo> InfoAt(const std::string& path, bool follow_links,
                               std::error_code* error = nullptr);

// Sets the rights of the open `file` to `permissions` exactly (no mask
// applies), set-user, set-group and sticky bits included where the system
// has them.
std::error_code SetPermissions(File& file, std::filesystem::perms permissions);

// Gives the entry `from` the name `to` in one step, replacing the entry at
// `to` (a file, or a symbolic link, which is replaced, never followed), so
// that `to` names either the old file or the new one at every moment, never
// none. Both are in one folder or at least on one volume; the new name is
// on the disk only after SyncFolder of its folder.
std::error_code RenameOver(const std::string& from, const std::string& to);

// Makes the symbolic link `link` that leads to `target` (an absolute
// path), which need not exist; an entry already at `link` is
// std::errc::file_exists and is left as it is.
std::error_code MakeLink(const std::string& target, const std::string& link);

// Removes the entry at `path` when it is a file or a link (a link is
// removed, not what it leads to); a folder is not removed
// (std::errc::is_a_directory or the system's like error).
std::error_code RemoveFile(const std::string& path);

// The process's current folder, as an absolute path; empty on failure, and
// `error` then says why.
std::string CurrentFolder(std::error_code& error);

// The absolute path of the folder `folder` (relative to the current folder
// when it is not absolute) with every symbolic link, "." and ".." resolved
// by the file system, as an open of a path in it resolves them; empty on
// failure, `error` then std::errc::no_such_file_or_directory or
// std::errc::not_a_directory when there is no such folder.
std::string ResolvedFolder(const std::string& folder, std::error_code& error);

// Whether this process may list the folder `folder` and reach the files in
// it (read and enter it), as the system judges it for this process's user:
// no error, or the system's reason it may not (std::errc::not_a_directory
// for a file). Whether it may write there is entry.h's MayWrite.
std::error_code MayList(const std::string& folder);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_FILE_H_
