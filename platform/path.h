// How the system writes a path: which characters separate its folders,
// whether it starts at a root, and how long that root is. The program's
// paths are UTF-8 text in the system's own form ("/home/ann/x.xls",
// "C:\Users\ann\x.xls", "\\server\share\x.xls"); Windows takes "/" as well
// as "\" between folders.
#ifndef SOLVANE_PLATFORM_PATH_H_
#define SOLVANE_PLATFORM_PATH_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace solvane::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';  // what the system writes between folders
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kPathSeparators = "/";
#endif

inline constexpr bool IsPathSeparator(char c) {
  return kPathSeparators.find(c) != std::string_view::npos;
}

// The length of the root `path` starts with: 1 for "/" (on Windows also for
// a path that starts at the current drive's root), 3 for "C:\", the whole
// "\\server\share\" of a share; 0 for a relative path. A path whose root
// is a drive without a separator ("C:x.xls") counts as relative.
inline std::size_t RootLength(std::string_view path) {
#ifdef _WIN32
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    // \\server\share\: two more separators, or the end.
    std::size_t at = path.find_first_of(kPathSeparators, 2);
    if (at != std::string_view::npos) at = path.find_first_of(kPathSeparators, at + 1);
    return at == std::string_view::npos ? path.size() : at + 1;
  }
  if (path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2])) return 3;
#endif
  return !path.empty() && IsPathSeparator(path[0]) ? 1 : 0;
}

inline bool IsAbsolutePath(std::string_view path) { return RootLength(path) > 0; }

// Where the last separator of `path` is, or npos.
inline std::size_t LastSeparator(std::string_view path) {
  return path.find_last_of(kPathSeparators);
}

// `path` as the program's UTF-8 text. On Windows a std::filesystem::path
// holds UTF-16, and its string() is in the process's code page.
inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The program's UTF-8 text `text` as a std::filesystem::path.
inline std::filesystem::path PathOfText(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_PATH_H_
