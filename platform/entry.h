// Whose an entry of the file system is, for the checks that decide whether
// something is ours (its kind and rights are file.h's InfoAt); the user's
// number; whether the user may run or write something; folders made for
// their owner alone.
#ifndef SOLVANE_PLATFORM_ENTRY_H_
#define SOLVANE_PLATFORM_ENTRY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace solvane::platform {

// Who owns an entry.
struct Owner {
  // The owner's number, as CurrentUser gives the user's.
  std::uint64_t user = 0;
  // Whether the owner is the system's administrator (root).
  bool admin = false;
  bool operator==(const Owner&) const = default;
};

// The number of the user this process runs as (on a system that names users
// by a longer identity, a number that is the same for every process of that
// user and differs from every other user's).
std::uint64_t CurrentUser();

// The owner of the entry at `path`: with `follow_links`, of the file that
// every link on the way leads to; without, of the last entry itself (a
// symbolic link there is not followed). Nothing when there is none or it
// cannot be looked at; `error` (if given) then says why.
std::optional<Owner> OwnerAt(const std::string& path, bool follow_links,
                             std::error_code* error = nullptr);

// Whether this process may run the file at `path` (for a folder: enter it).
bool MayRun(const std::string& path);

// Whether this process may write the file at `path`, or, when `path` is a
// folder, make and remove entries in it (which also needs entering it):
// no error, or the system's reason it may not.
std::error_code MayWrite(const std::string& path);

// Makes the new folder `path` (its parent must exist), owned by the user,
// that no one else may read, write or enter (the file-creation mask may take
// rights from the owner too); an entry already at `path` is an error
// (std::errc::file_exists) and is left as it is.
std::error_code MakePrivateFolder(const std::string& path);

// Makes a new folder as MakePrivateFolder does, named `prefix` followed by
// characters of its own choosing that make the name new (it retries when
// the name is taken), and gives its path; on failure an empty path, with
// `error` saying why.
std::string MakeUniquePrivateFolder(const std::string& prefix, std::error_code& error);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_ENTRY_H_
