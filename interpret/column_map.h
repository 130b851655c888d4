// The output side of a code row: which column each slot of a map component or
// a process group is written to, and where the "Check Code" marker goes.
//
//   B..BL   three map components of 21 slots each
//   BM..CD  three process groups of 6 slots each
//   CE      "Check Code"
#ifndef SOLVANE_INTERPRET_COLUMN_MAP_H_
#define SOLVANE_INTERPRET_COLUMN_MAP_H_

#include <array>
#include <string>
#include <string_view>

namespace solvane {

inline constexpr int kComponents = 3;
inline constexpr int kComponentSlots = 21;
inline constexpr int kProcessGroups = 3;
inline constexpr int kProcessSlots = 6;

inline constexpr std::string_view kCheckCodeColumn = "CE";
inline constexpr std::u16string_view kCheckCodeText = u"Check Code";

// Column letters of a 1-based column number: 1 is "A", 27 is "AA".
std::string ColumnLetters(int column);
// The same, appended to `out`.
void AppendColumnLetters(std::string& out, int column);

// 1-based column number of column letters; 0 when `letters` is not made of
// the upper-case letters A to Z alone.
int ColumnNumber(std::string_view letters);

// Column numbers of the slots: component c, slot s is 1 + 21(c - 1) + s;
// process group g, slot p is 64 + 6(g - 1) + p (all 1-based).
constexpr int ComponentColumnNumber(int component, int slot) {
  return 1 + kComponentSlots * (component - 1) + slot;
}
constexpr int ProcessColumnNumber(int group, int slot) {
  return 64 + kProcessSlots * (group - 1) + slot;
}

// The two constant tables of column letters, indexed from 1 like the slots
// they map: ComponentColumns(c, s) and ProcessColumns(g, p).
class ColumnTables {
 public:
  ColumnTables();  // fills both tables

  std::string_view ComponentColumns(int component, int slot) const {
    return component_[component - 1][slot - 1];
  }
  std::string_view ProcessColumns(int group, int slot) const {
    return process_[group - 1][slot - 1];
  }

 private:
  std::array<std::array<std::string, kComponentSlots>, kComponents> component_;
  std::array<std::array<std::string, kProcessSlots>, kProcessGroups> process_;
};

// What a column of a code row holds, for people reading a scan: "map
// component 2, slot 13", "process group 1, slot 3", "the marker", or empty for
// a column outside B..CE.
std::string DescribeColumn(std::string_view letters);

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_COLUMN_MAP_H_
