#include "interpret/column_map.h"

namespace solvane {

void AppendColumnLetters(std::string& out, int column) {
  char letters[8];  // an int has at most 7
  char* at = letters + sizeof letters;
  for (; column > 0; column = (column - 1) / 26) *--at = static_cast<char>('A' + (column - 1) % 26);
  out.append(at, static_cast<std::size_t>(letters + sizeof letters - at));
}

std::string ColumnLetters(int column) {
  std::string letters;
  AppendColumnLetters(letters, column);
  return letters;
}

int ColumnNumber(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return 0;
  int column = 0;
  for (const char c : letters) {
    if (c < 'A' || c > 'Z') return 0;
    column = column * 26 + (c - 'A' + 1);
  }
  return column;
}

ColumnTables::ColumnTables() {
  for (int c = 1; c <= kComponents; ++c) {
    for (int s = 1; s <= kComponentSlots; ++s) {
      component_[c - 1][s - 1] = ColumnLetters(ComponentColumnNumber(c, s));
    }
  }
  for (int g = 1; g <= kProcessGroups; ++g) {
    for (int p = 1; p <= kProcessSlots; ++p) {
      process_[g - 1][p - 1] = ColumnLetters(ProcessColumnNumber(g, p));
    }
  }
}

std::string DescribeColumn(std::string_view letters) {
  const int column = ColumnNumber(letters);
  const int first_process = ProcessColumnNumber(1, 1);
  const int marker = ColumnNumber(kCheckCodeColumn);
  if (column >= ComponentColumnNumber(1, 1) && column < first_process) {
    // "AI" is column 35, offset 33: 33 / 21 + 1 = 2 and 33 % 21 + 1 = 13.
    const int offset = column - ComponentColumnNumber(1, 1);
    return "map component " + std::to_string(offset / kComponentSlots + 1) + ", slot " +
           std::to_string(offset % kComponentSlots + 1);
  }
  if (column >= first_process && column < marker) {
    const int offset = column - first_process;
    return "process group " + std::to_string(offset / kProcessSlots + 1) + ", slot " +
           std::to_string(offset % kProcessSlots + 1);
  }
  if (column == marker) return "the marker";
  // Malformed letters, numbered 0, end here too.
  return {};
}

}  // namespace solvane
