// A look at one entry of the file system, for the checks that decide
// whether something is ours: its kind, its owner and its permissions, with
// or without following a link; the user's number; a folder made for its
// owner alone. (The office engine's needs; the general file work of the
// engines is elsewhere on this floor.)
#ifndef SOLVANE_PLATFORM_ENTRY_H_
#define SOLVANE_PLATFORM_ENTRY_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace solvane::platform {

enum class EntryKind { kRegular, kFolder, kLink, kSocket, kOther };

struct Entry {
  EntryKind kind = EntryKind::kOther;
  // The owner's number, as CurrentUser gives the user's.
  std::uint64_t owner = 0;
  // Whether the owner is the system's administrator (root).
  bool owner_is_admin = false;
  // Who may read, write and enter it, and the sticky bit (in a folder with
  // it, only an entry's owner may remove or rename the entry). A system
  // without such bits gives what its rights come to: owner_all (a folder)
  // or owner_read | owner_write (a file) when only the owner and the
  // administrators may reach it, and the bits for others too when others
  // may.
  std::filesystem::perms permissions = std::filesystem::perms::none;
};

// The number of the user this process runs as (on a system that names users
// by a longer identity, a number that is the same for every process of that
// user and differs from every other user's).
std::uint64_t CurrentUser();

// The entry at `path` itself: a link there is described, not followed.
// Nothing when there is none or it cannot be examined; `error` (if given)
// then says why.
std::optional<Entry> LookAt(const std::string& path, std::error_code* error = nullptr);

// The entry that `path` names, every link followed; nothing as LookAt.
std::optional<Entry> LookThrough(const std::string& path, std::error_code* error = nullptr);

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
