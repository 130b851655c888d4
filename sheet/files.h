// File operations on the user's folders, shared by the engines: paths
// resolved through the file system, names shown with undecodable bytes
// escaped, new files made exclusively, and a file replaced only while it is
// still the file that was made or opened.
//
// A name's bytes are passed through unchanged, whatever their encoding, so
// the file named is the file opened. Every failure throws solvane::Error
// with the system's reason ("No space left on device", "File name too
// long"); whatever a failed operation made is removed.
#ifndef SOLVANE_SHEET_FILES_H_
#define SOLVANE_SHEET_FILES_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.h"
#include "sheet/cleanup.h"

namespace solvane::sheet::files {

// A file's identity: its device and its number there.
using FileId = platform::FileId;

// `path` made absolute with its folder resolved by the file system, as
// open() resolves it (symbolic links first, then ".."), and its last
// component kept byte for byte (a path ending in "/" names the component
// before it). Throws kErrFileNotFound for an empty path
// and for a folder that does not exist.
std::string Resolve(const std::string& path);

// The full path of a workbook to read, resolved as Resolve does. Throws
// kErrFileNotFound when there is no such file or it cannot be read, and
// kErrNotWorkbook for a folder, another kind of file or an empty file.
// Whether it is encrypted the engines tell from the content (engines.h).
std::string CheckWorkbookToRead(const std::string& path);

// Opens the workbook at `full`, a path Resolve gave, for reading, with the
// checks CheckWorkbookToRead makes.
platform::File OpenWorkbookToRead(const std::string& full);

// Those checks on the open `file`, whose path is `full`; gives what the
// system says of it.
platform::FileInfo CheckOpenWorkbook(const platform::File& file, const std::string& full);

// Reads the first `size` bytes of the open `file`, from its start whatever
// its offset, into `bytes` (fewer when the file is shorter). Gives no
// error, or the system's reason a read failed.
std::error_code ReadFromStart(const platform::File& file, std::size_t size, std::string& bytes);

// `text` for a message: each byte that is not part of well-formed UTF-8 is
// written as \xHH.
std::string Shown(std::string_view text);

// "\"" + Shown(text) + "\"".
std::string Quoted(std::string_view text);

// The identity of the regular file at `path`, not following a symbolic
// link there; nothing when `path` is no regular file.
std::optional<FileId> RegularFile(const std::string& path);

// The identity of the file `path` names, following symbolic links (so that
// two paths to one file, or a link to it, give the same); nothing when
// there is none.
std::optional<FileId> IdentityOf(const std::string& path);

// Makes the new file `target` with the bytes of `source`, created
// exclusively with the rights `permissions` (less the umask, as cp does).
// An existing target is kErrFileExists, any other failure kErrCannotWrite
// with the system's reason; the target is then removed if this made it.
// While the bytes go in, a signal that ends the program removes the target;
// once they are in, it is named as a copy left behind for as long as `kept`
// (its registration) lives.
// The new file and, once its bytes are in, its folder are flushed to the
// disk.
FileId CopyToNew(const std::string& source, const std::string& target,
                 std::filesystem::perms permissions, cleanup::Registration& kept);

// When the new file is flushed to the disk: at once, or by the save that
// replaces it (ReplaceBy) or by FlushToDisk, when its bytes are to be
// replaced right away and flushing them first would only write them twice.
enum class Flush { kNow, kLater };

// The same from the open file `source`, whose bytes are copied from its
// first, whatever its offset: the copy is of the very file that was opened,
// whatever its path names by now.
FileId CopyToNew(const platform::File& source, const std::string& target,
                 std::filesystem::perms permissions, cleanup::Registration& kept,
                 Flush flush = Flush::kNow);

// Flushes the regular file at `path`, while it is the file `id`, and its
// folder to the disk; kErrCannotWrite when it cannot.
void FlushToDisk(const std::string& path, FileId id);

// Replaces `target` with the bytes of `source`: they go to a temporary file
// in the target's folder, with the target's permission bits, which is
// renamed over the target only while the target is still the regular file
// `id`; the folder is flushed to the disk after the rename. On failure
// (kErrCannotWrite) the target is as it was and the temporary file is gone.
// Gives the new file's identity.
FileId ReplaceWith(const std::string& source, const std::string& target, FileId id);

// The same with the bytes that `write` puts into the temporary file (open,
// empty): it gives no error or the system's reason for a failure, or throws
// solvane::Error, whose description then says why the save failed. Any
// other exception is passed on, once the temporary file is gone.
FileId ReplaceBy(const std::string& target, FileId id,
                 const std::function<std::error_code(platform::File& file)>& write);

}  // namespace solvane::sheet::files

#endif  // SOLVANE_SHEET_FILES_H_
