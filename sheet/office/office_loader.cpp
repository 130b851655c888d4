// The program's side of office_module.h: finding and loading the module.
// Built into the programs; it needs no UNO library.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/library.h"
#include "platform/process.h"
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
  if (platform::CurrentExecutable().starts_with(SOLVANE_BUILD_DIR "/")) {
    const char* named = std::getenv("SOLVANE_OFFICE_MODULE");
    if (named != nullptr && named[0] == '/') return named;
    return SOLVANE_BUILD_MODULE;
  }
#endif
  return SOLVANE_INSTALLED_MODULE;
}

// The UNO libraries that the module links, in LibreOffice's program folder,
// where what they load in turn is found (beside them): loaded first, so that
// the module's needs are met by them and the module needs no search path of
// its own. Kept loaded, as the module is.
std::vector<std::string> UnoLibraries() {
  std::vector<std::string> paths;
  const std::string_view names = SOLVANE_UNO_LIBRARIES;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find(':', start);
    if (end == std::string_view::npos) end = names.size();
    paths.push_back(SOLVANE_OFFICE_PROGRAM_DIR "/" + std::string(names.substr(start, end - start)));
    start = end + 1;
  }
  return paths;
}

// Why the module at `path` was not loaded, or nothing when there is none to
// load. Loading runs its constructors, so it must be a regular file that no
// one but root and the user can have written, in folders where no one else
// can put another file in its place.
std::string WhyRefused(const std::string& path, const platform::LoadRefusal& refusal) {
  using Reason = platform::LoadRefusal::Reason;
  const std::string& real = refusal.resolved;
  const auto untrusted = [&](const std::string& why) {
    return "the office engine " + real + why + ", so it was not loaded";
  };
  switch (refusal.reason) {
    case Reason::kNone:
    case Reason::kMissing: return {};
    case Reason::kCannotResolve:
      return "the office engine " + path + " cannot be read (" + refusal.detail + ")";
    case Reason::kCannotLook: return untrusted(" cannot be looked at (" + refusal.detail + ")");
    case Reason::kNotRegular: return untrusted(" is not a regular file");
    case Reason::kOtherOwner:
      return untrusted(" belongs to another user (uid " + refusal.detail + ")");
    case Reason::kWritableByOthers:
      return untrusted(" may be written by other users than its owner");
    case Reason::kOpenFolder:
      return untrusted(" is in the folder " + refusal.where + ", where other users may put files");
    case Reason::kDoesNotLoad:
      return "the office engine " + path + " does not load: " + refusal.detail;
  }
  return {};
}

Loaded Load() {
  Loaded loaded;
  const std::string path = ModulePath();
  platform::LoadRefusal refusal;
  platform::Library library = platform::LoadChecked(path, UnoLibraries(), refusal);
  if (!library) {
    loaded.why = WhyRefused(path, refusal);
    return loaded;
  }
  using Entry = const OfficeModule* (*)();
  const auto entry = reinterpret_cast<Entry>(library.Symbol("solvane_office_module"));
  const OfficeModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr) {
    loaded.why = path + " is no office engine of Solvane";
  } else if (module->abi != kOfficeModuleAbi ||
             std::strcmp(module->build, SOLVANE_OFFICE_BUILD_ID) != 0) {
    loaded.why = "the office engine " + path + " comes from another build of Solvane than " +
                 SOLVANE_VERSION + " (" + SOLVANE_OFFICE_BUILD_ID + ")";
  } else {
    library.Keep();
    loaded.module = module;  // kept loaded for the program's life
  }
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
