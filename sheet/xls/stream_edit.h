// Changes to the workbook globals made as a list of edits on the old
// bytes, so that every record that is not edited keeps its bytes and each
// old position can be found again in the new stream.
#ifndef SOLVANE_SHEET_XLS_STREAM_EDIT_H_
#define SOLVANE_SHEET_XLS_STREAM_EDIT_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace solvane::sheet::xls {

// A change to the old globals: their bytes [begin, end) become `bytes`,
// which begin with the old bytes wherever a position inside is mapped.
struct Edit {
  enum Kind { kRecalcId, kStrings, kExtSst } kind;
  std::size_t begin, end;
  std::string bytes;
  std::size_t placed = 0;  // where `bytes` start in the new globals
};

inline const Edit* Find(const std::vector<Edit>& edits, Edit::Kind kind) {
  for (const Edit& edit : edits) {
    if (edit.kind == kind) return &edit;
  }
  return nullptr;
}

// The globals with `edits` made, in order of their place (and, at one place,
// of their making); each edit learns where its bytes went.
inline std::string Apply(std::string_view old, std::vector<Edit>& edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
  });
  std::string out;
  out.reserve(old.size() + 4096);
  std::size_t at = 0;
  for (Edit& edit : edits) {
    out.append(old.substr(at, edit.begin - at));
    edit.placed = out.size();
    out += edit.bytes;
    at = edit.end;
  }
  out.append(old.substr(at));
  return out;
}

// Where the old position `old`, outside the bytes an edit drops, stands once
// `edits` are made.
inline std::size_t Moved(const std::vector<Edit>& edits, std::size_t old) {
  long long shift = 0;
  for (const Edit& edit : edits) {
    if (edit.end <= old) {
      shift +=
          static_cast<long long>(edit.bytes.size()) - static_cast<long long>(edit.end - edit.begin);
    }
  }
  return static_cast<std::size_t>(static_cast<long long>(old) + shift);
}

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_STREAM_EDIT_H_
