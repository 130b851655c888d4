#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace solvane::platform {
namespace {

using Reason = LoadRefusal::Reason;

// Whether `info` is of root or the user, and writable by no one else (a
// folder with the sticky bit may be: others cannot rename what is ours in
// it).
bool Ours(const struct stat& info) {
  return (info.st_uid == 0 || info.st_uid == ::getuid()) &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
          (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0));
}

// Why the module at `real` (a path without links) must not be loaded, or
// kNone: it must be a regular file that no one but root and the user can
// have written, in folders where no one else can put another file in its
// place.
Reason Untrusted(const std::string& real, LoadRefusal& refusal) {
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) {
    refusal.detail = std::strerror(errno);
    return Reason::kCannotLook;
  }
  if (!S_ISREG(info.st_mode)) return Reason::kNotRegular;
  if (info.st_uid != 0 && info.st_uid != ::getuid()) {
    refusal.detail = std::to_string(info.st_uid);
    return Reason::kOtherOwner;
  }
  if (!Ours(info)) return Reason::kWritableByOthers;
  for (std::string folder = real; folder.size() > 1;) {
    folder.erase(std::max<std::size_t>(folder.rfind('/'), 1));
    if (::stat(folder.c_str(), &info) != 0 || !Ours(info)) {
      refusal.where = folder;
      return Reason::kOpenFolder;
    }
  }
  return Reason::kNone;
}

}  // namespace

Library::~Library() {
  if (handle_ != nullptr && !kept_) ::dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), kept_(std::exchange(other.kept_, false)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr && !kept_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    kept_ = std::exchange(other.kept_, false);
  }
  return *this;
}

void* Library::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void Library::Keep() { kept_ = true; }

Library LoadChecked(const std::string& path, const std::vector<std::string>& dependencies,
                    LoadRefusal& refusal) {
  refusal = LoadRefusal();
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      refusal.reason = Reason::kMissing;
    } else {
      refusal.reason = Reason::kCannotResolve;
      refusal.detail = std::strerror(errno);
    }
    return Library();
  }
  refusal.resolved = real;
  refusal.reason = Untrusted(refusal.resolved, refusal);
  if (refusal.reason != Reason::kNone) return Library();
  for (const std::string& dependency : dependencies) {
    ::dlopen(dependency.c_str(), RTLD_NOW | RTLD_LOCAL);  // a failure shows at the module's load
  }
  void* handle = ::dlopen(real, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    refusal.reason = Reason::kDoesNotLoad;
    refusal.detail = error != nullptr ? error : "?";
    return Library();
  }
  return Library(handle);
}

}  // namespace solvane::platform
