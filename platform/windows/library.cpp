// Checked module loading on Windows: the module's file and every folder on
// its way must be owned by the user or the administrators and writable by
// no one else, as the access lists say, before LoadLibraryExW runs it.
#include "platform/library.h"

#include <windows.h>

#include <filesystem>

#include "platform/entry.h"
#include "platform/file.h"
#include "platform/windows/windows_text.h"

namespace solvane::platform {
namespace {

using std::filesystem::perms;

bool OthersMayWrite(const FileInfo& info) {
  return (info.permissions & (perms::group_write | perms::others_write)) != perms::none;
}

bool OwnedRight(const std::optional<Owner>& owner) {
  return owner && (owner->user == CurrentUser() || owner->admin);
}

}  // namespace

Library::~Library() {
  if (handle_ != nullptr && !kept_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

Library::Library(Library&& other) noexcept : handle_(other.handle_), kept_(other.kept_) {
  other.handle_ = nullptr;
}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr && !kept_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    kept_ = other.kept_;
    other.handle_ = nullptr;
  }
  return *this;
}

void* Library::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void Library::Keep() { kept_ = true; }

namespace {

// Whether `folder` and every folder above it are the user's or the
// system's and writable by no one else; else says why in `refusal`.
bool FoldersClosed(const std::string& folder, LoadRefusal& refusal) {
  std::error_code error;
  for (std::filesystem::path up(windows::Widen(folder));; up = up.parent_path()) {
    const std::string where = windows::Narrow(up.wstring());
    const std::optional<FileInfo> entry = InfoAt(where, true, &error);
    if (!entry) {
      refusal.reason = LoadRefusal::Reason::kCannotLook;
      refusal.detail = error.message();
      return false;
    }
    if (!OwnedRight(OwnerAt(where, true)) || OthersMayWrite(*entry)) {
      refusal.reason = LoadRefusal::Reason::kOpenFolder;
      refusal.where = where;
      return false;
    }
    if (up == up.parent_path()) return true;
  }
}

}  // namespace

Library LoadChecked(const std::string& path, const std::vector<std::string>& dependencies,
                    LoadRefusal& refusal) {
  refusal = {};
  const std::filesystem::path given(windows::Widen(path));
  std::error_code error;
  const std::string folder = ResolvedFolder(windows::Narrow(given.parent_path().wstring()), error);
  if (error) {
    refusal.reason = error == std::errc::no_such_file_or_directory
                         ? LoadRefusal::Reason::kMissing
                         : LoadRefusal::Reason::kCannotResolve;
    refusal.detail = error.message();
    return {};
  }
  refusal.resolved = folder + "\\" + windows::Narrow(given.filename().wstring());
  const std::optional<FileInfo> file = InfoAt(refusal.resolved, true, &error);
  if (!file) {
    refusal.reason = error == std::errc::no_such_file_or_directory
                         ? LoadRefusal::Reason::kMissing
                         : LoadRefusal::Reason::kCannotLook;
    refusal.detail = error.message();
    return {};
  }
  if (file->kind != FileKind::kRegular) {
    refusal.reason = LoadRefusal::Reason::kNotRegular;
    return {};
  }
  const std::optional<Owner> owner = OwnerAt(refusal.resolved, true);
  if (!OwnedRight(owner)) {
    refusal.reason = LoadRefusal::Reason::kOtherOwner;
    refusal.detail = owner ? std::to_string(owner->user) : std::string("unknown");
    return {};
  }
  if (OthersMayWrite(*file)) {
    refusal.reason = LoadRefusal::Reason::kWritableByOthers;
    return {};
  }
  if (!FoldersClosed(folder, refusal)) return {};
  for (const std::string& dependency : dependencies) {
    ::LoadLibraryExW(windows::LongPath(dependency).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  const HMODULE module = ::LoadLibraryExW(windows::LongPath(refusal.resolved).c_str(), nullptr,
                                          LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    refusal.reason = LoadRefusal::Reason::kDoesNotLoad;
    refusal.detail = windows::LastError().message();
    return {};
  }
  return Library(module);
}

}  // namespace solvane::platform
