/*
 * Matches sheet names and workbook paths that the caller hands over through callbacks, so nothing
 * here depends on an engine's own types or keeps state between calls. Both searches walk the
 * indices from 0 and stop early once the answer is certain. What counts as a separator or a root
 * is left to platform/path.h.
 */
#include "sheet/names.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "interpret/error.h"
#include "platform/path.h"

namespace solvane::sheet {

int MatchSheetName(std::size_t count,
                   const std::function<std::optional<std::u16string_view>(std::size_t)>& name_at,
                   std::u16string_view wanted) {
  // The first match by case folding is only remembered, as an exact one may follow: for "Codes"
  // among "CODES" and "Codes" the result is 1, not 0.
  int folded = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::u16string_view> name = name_at(i);
    if (!name) continue;
    if (*name == wanted) return static_cast<int>(i);
    UErrorCode status = U_ZERO_ERROR;
    if (folded < 0 &&
        u_strCaseCompare(reinterpret_cast<const UChar*>(name->data()),
                         static_cast<int32_t>(name->size()),
                         reinterpret_cast<const UChar*>(wanted.data()),
                         static_cast<int32_t>(wanted.size()), U_FOLD_CASE_DEFAULT, &status) == 0 &&
        U_SUCCESS(status)) {
      folded = static_cast<int>(i);
    }
  }
  return folded;
}

bool IsOpenAlready(std::size_t count, const std::function<const std::string&(std::size_t)>& path_at,
                   const std::string& path,
                   const std::function<std::string(std::string_view)>& quoted) {
  const std::string name = FileNameOf(path);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& open = path_at(i);
    // Tested before the file name, which is equal for equal paths too and would throw.
    if (open == path) return true;
    if (FileNameOf(open) == name) {
      throw Error(kErrEngine, "Another workbook named " + quoted(name) + " is already open (" +
                                  quoted(open) + "); close it first.");
    }
  }
  return false;
}

std::string WithoutTrailingSlashes(std::string path) {
  // At least one character stays, even where the root length is 0, so back() is not called on an
  // empty string.
  const std::size_t root = std::max<std::size_t>(platform::RootLength(path), 1);
  while (path.size() > root && platform::IsPathSeparator(path.back())) path.pop_back();
  return path;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = platform::LastSeparator(path);
  // A path ending in a separator gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace solvane::sheet
