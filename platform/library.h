// Loading a module of code (a shared library) at run time, only after its
// file has been checked: loading runs the module's own code at once, so a
// file that anyone but the user or the system's administrator could have
// written, or put in its place, is never loaded.
#ifndef SOLVANE_PLATFORM_LIBRARY_H_
#define SOLVANE_PLATFORM_LIBRARY_H_

#include <string>
#include <vector>

namespace solvane::platform {

// Why LoadChecked did not load a module.
struct LoadRefusal {
  enum class Reason {
    kNone,              // it loaded
    kMissing,           // no file at the path, or a folder on the way is missing
    kCannotResolve,     // the path cannot be resolved for another reason (detail)
    kCannotLook,        // the resolved file cannot be examined (detail)
    kNotRegular,        // the resolved path is not a regular file
    kOtherOwner,        // its owner is neither the user nor the administrator (detail: the owner)
    kWritableByOthers,  // others than its owner may write it
    kOpenFolder,        // others may put files in the folder `where` on its way
    kDoesNotLoad,       // the system's loader refused it (detail: the loader's message)
  };
  Reason reason = Reason::kNone;
  std::string resolved;  // the path with every link resolved, once known
  std::string where;     // kOpenFolder: the folder
  std::string detail;    // the system's reason, or the owner's number
};

// A loaded module, owned: unloaded when this goes, unless Keep was called.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of the exported symbol `name`, or null when it has none.
  void* Symbol(const char* name) const;
  // Leaves the module loaded for the life of the process.
  void Keep();

 private:
  friend Library LoadChecked(const std::string& path, const std::vector<std::string>& dependencies,
                             LoadRefusal& refusal);
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
  bool kept_ = false;
};

// Resolves every link of the absolute `path`, then loads the module at the
// resolved path (its own symbols kept to itself, all resolved at once) only
// when it is a regular file owned by the user or the administrator that no
// one else may write, in folders all of which are likewise owned and
// writable by no one else (a folder others may write counts when only a
// file's owner may remove or rename what is in it, as the sticky bit
// gives). Once the checks pass, and before the module, each of
// `dependencies` (absolute paths of an installed program's libraries, which
// the module needs and which are found beside them) is loaded for the life
// of the process, unchecked; a dependency that fails to load is passed over
// and shows when the module loads. Gives an empty Library and says why in
// `refusal` otherwise; nothing of the file runs before the checks pass.
Library LoadChecked(const std::string& path, const std::vector<std::string>& dependencies,
                    LoadRefusal& refusal);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_LIBRARY_H_
