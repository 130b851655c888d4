#include "sheet/office/office_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "interpret/error.h"
#include "sheet/files.h"
#include "sheet/office/uno_text.h"

namespace solvane::sheet::office {

using files::Quoted;

std::string CheckSource(const std::string& path) { return files::CheckWorkbookToRead(path); }

std::string CheckTarget(const std::string& path) {
  if (path.empty()) throw Error(kErrCannotWrite, "No file name was given for the copy.");
  std::string full;
  try {
    full = files::Resolve(path);
  } catch (const Error& e) {
    throw Error(kErrCannotWrite, e.description());
  }
  const std::string folder = full.substr(0, std::max<std::size_t>(full.rfind('/'), 1));
  struct stat info;
  if (::lstat(full.c_str(), &info) == 0) {
    throw Error(kErrFileExists,
                "A file named " + Quoted(full) + " already exists; it was left as it is.");
  }
  if (full.back() == '/' || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw Error(kErrCannotWrite, "The folder " + Quoted(folder) + " does not exist.");
  }
  // Said as files::CopyToNew, which would meet the same refusal, says it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw Error(kErrCannotWrite,
                "The copy " + Quoted(full) + " could not be made: " + std::strerror(errno) + ".");
  }
  return full;
}

rtl::OUString UsableFileUrl(const std::string& path) {
  std::optional<rtl::OUString> url = FileUrl(path);
  if (!url)
    throw Error(kErrFileNotFound, "The path " + Quoted(path) + " is not a usable file path.");
  return *url;
}

}  // namespace solvane::sheet::office
