/*
 * Turns a user's path into one the office can be given, or throws an Error with the number and
 * text to report; the target's checks only look at the file system and create nothing.
 */
#include "sheet/office/office_files.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "interpret/error.h"
#include "platform/entry.h"
#include "platform/file.h"
#include "sheet/files.h"
#include "sheet/office/uno_text.h"

namespace solvane::sheet::office {

using files::Quoted;

std::string CheckSource(const std::string& path) { return files::CheckWorkbookToRead(path); }

std::string CheckTarget(const std::string& path) {
  if (path.empty()) throw Error(kErrCannotWrite, "No file name was given for the copy.");
  std::string full;
  // A path that cannot be resolved keeps its description but is reported as kErrCannotWrite, like
  // the other failures of a target.
  try {
    full = files::Resolve(path);
  } catch (const Error& e) {
    throw Error(kErrCannotWrite, e.description());
  }
  // At least one character is kept, so "/a.ods" gives the folder "/" and not an empty text;
  // "/home/b.ods" gives "/home".
  const std::string folder = full.substr(0, std::max<std::size_t>(full.rfind('/'), 1));
  // Links are not followed here, so a link that points nowhere still counts as an existing file.
  if (platform::InfoAt(full, /*follow_links=*/false)) {
    throw Error(kErrFileExists,
                "A file named " + Quoted(full) + " already exists; it was left as it is.");
  }
  const std::optional<platform::FileInfo> in = platform::InfoAt(folder, /*follow_links=*/true);
  // A path ending in a slash names no file.
  if (full.back() == '/' || !in || in->kind != platform::FileKind::kFolder) {
    throw Error(kErrCannotWrite, "The folder " + Quoted(folder) + " does not exist.");
  }
  // Said as files::CopyToNew, which would meet the same refusal, says it.
  if (const std::error_code error = platform::MayWrite(folder)) {
    throw Error(kErrCannotWrite,
                "The copy " + Quoted(full) + " could not be made: " + error.message() + ".");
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
