#include "platform/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace solvane::platform {
namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

Entry EntryOf(const struct stat& info) {
  Entry entry;
  if (S_ISREG(info.st_mode)) {
    entry.kind = EntryKind::kRegular;
  } else if (S_ISDIR(info.st_mode)) {
    entry.kind = EntryKind::kFolder;
  } else if (S_ISLNK(info.st_mode)) {
    entry.kind = EntryKind::kLink;
  } else if (S_ISSOCK(info.st_mode)) {
    entry.kind = EntryKind::kSocket;
  }
  entry.owner = info.st_uid;
  entry.owner_is_admin = info.st_uid == 0;
  // std::filesystem::perms has the values of the mode's bits.
  entry.permissions = static_cast<std::filesystem::perms>(info.st_mode & 07777);
  return entry;
}

std::optional<Entry> Looked(int result, const struct stat& info, std::error_code* error) {
  if (result != 0) {
    if (error != nullptr) *error = LastError();
    return std::nullopt;
  }
  if (error != nullptr) error->clear();
  return EntryOf(info);
}

}  // namespace

std::uint64_t CurrentUser() { return ::getuid(); }

std::optional<Entry> LookAt(const std::string& path, std::error_code* error) {
  struct stat info {};
  const int result = ::lstat(path.c_str(), &info);
  return Looked(result, info, error);
}

std::optional<Entry> LookThrough(const std::string& path, std::error_code* error) {
  struct stat info {};
  const int result = ::stat(path.c_str(), &info);
  return Looked(result, info, error);
}

bool MayRun(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::error_code MayWrite(const std::string& path) {
  struct stat info {};
  const int mode = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK;
  return ::access(path.c_str(), mode) == 0 ? std::error_code() : LastError();
}

std::error_code MakePrivateFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? std::error_code() : LastError();
}

std::string MakeUniquePrivateFolder(const std::string& prefix, std::error_code& error) {
  std::string pattern = prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = LastError();
    return {};
  }
  error.clear();
  return pattern;
}

}  // namespace solvane::platform
