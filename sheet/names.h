// How every engine matches names, so that a workbook behaves the same
// behind any of them: the rules sheet.h states, in one place.
#ifndef SOLVANE_SHEET_NAMES_H_
#define SOLVANE_SHEET_NAMES_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::sheet {

// Which of `count` sheets `wanted` names: the one named exactly so, else the
// one whose name matches it ignoring case (full Unicode case folding; a
// workbook's sheet names are unique that way, so at most one matches).
// `name_at(i)` gives the i-th sheet's name, or nothing for a sheet that
// cannot be asked for (a chart sheet). Gives -1 when no sheet matches.
int MatchSheetName(std::size_t count,
                   const std::function<std::optional<std::u16string_view>(std::size_t)>& name_at,
                   std::u16string_view wanted);

// The rule for opening a file while `count` workbooks are open, whose full
// paths `path_at(i)` gives: true when `path` itself is open already (the open
// workbook stays as it is, with what was written into it); throws
// solvane::Error (kErrEngine) when another open workbook has the same file
// name, since Workbooks::Get could not tell the two apart. `quoted` puts a
// name or path in quotes for that message.
bool IsOpenAlready(std::size_t count, const std::function<const std::string&(std::size_t)>& path_at,
                   const std::string& path,
                   const std::function<std::string(std::string_view)>& quoted);

// The file name of `path`: what follows its last separator ("/"; on
// Windows "\\" too), or all of it.
std::string FileNameOf(const std::string& path);

// `path` without the separators it may end in: "x.xls/" names x.xls. A
// root stays as it is ("/", "C:\\").
std::string WithoutTrailingSlashes(std::string path);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_NAMES_H_
