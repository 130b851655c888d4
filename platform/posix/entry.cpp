/*
 * Asks the kernel who owns a path and what this process may do with it, and makes folders that
 * only their owner can enter.
 */
#include "platform/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace solvane::platform {
namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::uint64_t CurrentUser() { return ::getuid(); }

std::optional<Owner> OwnerAt(const std::string& path, bool follow_links, std::error_code* error) {
  struct stat info {};
  if ((follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
    if (error != nullptr) *error = LastError();
    return std::nullopt;
  }
  if (error != nullptr) error->clear();
  // User number 0 is root, the administrator.
  return Owner{info.st_uid, info.st_uid == 0};
}

bool MayRun(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::error_code MayWrite(const std::string& path) {
  struct stat info {};
  // Changing what a folder holds takes search permission as well as write, so a folder is tested
  // for both. When stat fails, access is still called and supplies the error.
  const int mode = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK;
  return ::access(path.c_str(), mode) == 0 ? std::error_code() : LastError();
}

std::error_code MakePrivateFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? std::error_code() : LastError();
}

std::string MakeUniquePrivateFolder(const std::string& prefix, std::error_code& error) {
  std::string pattern = prefix + "XXXXXX";
  // mkdtemp replaces the six X's in place, so on success the pattern holds the name of the new
  // folder.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = LastError();
    return {};
  }
  error.clear();
  return pattern;
}

}  // namespace solvane::platform
