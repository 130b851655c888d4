// The program's side of office_module.h: finding and loading the module.
// Built into the programs; it needs no UNO library.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sheet/office/office_build_id.h"
#include "sheet/office/office_module.h"

namespace solvane::sheet {
namespace {

struct Loaded {
  const OfficeModule* module = nullptr;
  std::string why;  // empty when no module is installed
};

// The module this program loads, by an absolute path only: never from the
// current folder or through the loader's search path.
std::string ModulePath() {
#if defined(SOLVANE_BUILD_DIR) && defined(SOLVANE_BUILD_MODULE)
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof self &&
      std::string_view(self, static_cast<std::size_t>(length)).starts_with(SOLVANE_BUILD_DIR "/")) {
    const char* named = std::getenv("SOLVANE_OFFICE_MODULE");
    if (named != nullptr && named[0] == '/') return named;
    return SOLVANE_BUILD_MODULE;
  }
#endif
  return SOLVANE_INSTALLED_MODULE;
}

// Loads the UNO libraries that the module links from LibreOffice's program
// folder, where what they load in turn is found (beside them), so that the
// module's needs are met by them and the module needs no search path of its
// own. Kept loaded, as the module is.
void LoadUnoLibraries() {
  const std::string_view names = SOLVANE_UNO_LIBRARIES;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find(':', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string path =
        SOLVANE_OFFICE_PROGRAM_DIR "/" + std::string(names.substr(start, end - start));
    ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // a failure shows at the module's load
    start = end + 1;
  }
}

// Whether `info` is of root or the user, and writable by no one else (a
// folder with the sticky bit may be: others cannot rename what is ours in
// it).
bool Ours(const struct stat& info) {
  return (info.st_uid == 0 || info.st_uid == ::getuid()) &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
          (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0));
}

// Why the module at `real` (a path without links) must not be loaded, or
// nothing: loading runs its constructors, so it must be a regular file that
// no one but root and the user can have written, in folders where no one
// else can put another file in its place.
std::string Untrusted(const std::string& real) {
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) {
    return real + " cannot be looked at (" + std::strerror(errno) + ")";
  }
  if (!S_ISREG(info.st_mode)) return real + " is not a regular file";
  if (info.st_uid != 0 && info.st_uid != ::getuid()) {
    return real + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if (!Ours(info)) return real + " may be written by other users than its owner";
  for (std::string folder = real; folder.size() > 1;) {
    folder.erase(std::max<std::size_t>(folder.rfind('/'), 1));
    if (::stat(folder.c_str(), &info) != 0 || !Ours(info)) {
      return real + " is in the folder " + folder + ", where other users may put files";
    }
  }
  return {};
}

Loaded Load() {
  Loaded loaded;
  const std::string path = ModulePath();
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    if (errno != ENOENT && errno != ENOTDIR) {
      loaded.why = "the office engine " + path + " cannot be read (" + std::strerror(errno) + ")";
    }
    return loaded;
  }
  if (std::string untrusted = Untrusted(real); !untrusted.empty()) {
    loaded.why = "the office engine " + untrusted + ", so it was not loaded";
    return loaded;
  }
  LoadUnoLibraries();
  void* handle = ::dlopen(real, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    loaded.why = "the office engine " + path + " does not load: " + (error ? error : "?");
    return loaded;
  }
  using Entry = const OfficeModule* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "solvane_office_module"));
  const OfficeModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr) {
    loaded.why = path + " is no office engine of Solvane";
  } else if (module->abi != kOfficeModuleAbi ||
             std::strcmp(module->build, SOLVANE_OFFICE_BUILD_ID) != 0) {
    loaded.why = "the office engine " + path + " comes from another build of Solvane than " +
                 SOLVANE_VERSION + " (" + SOLVANE_OFFICE_BUILD_ID + ")";
  } else {
    loaded.module = module;  // kept loaded for the program's life
    return loaded;
  }
  ::dlclose(handle);
  return loaded;
}

const Loaded& Module() {
  static const Loaded loaded = Load();
  return loaded;
}

}  // namespace

bool OfficeModuleLoads(std::string* why) {
  if (why != nullptr) *why = Module().why;
  return Module().module != nullptr;
}

std::unique_ptr<Workbooks> MakeOfficeWorkbooks(std::string* why) {
  if (!OfficeModuleLoads(why)) return nullptr;
  return std::unique_ptr<Workbooks>(Module().module->make_workbooks());
}

}  // namespace solvane::sheet
