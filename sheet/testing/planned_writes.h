// A write plan for tests: a scope that writes the number 1 at each of the
// cells named, in that order.
#ifndef SOLVANE_SHEET_TESTING_PLANNED_WRITES_H_
#define SOLVANE_SHEET_TESTING_PLANNED_WRITES_H_

#include <string>
#include <string_view>
#include <vector>

#include "sheet/sheet.h"

namespace solvane::testing_files {

inline sheet::WriteScope WritesAt(std::u16string_view sheet, std::vector<std::string> cells) {
  return {sheet, [cells = std::move(cells)](sheet::Worksheet&, CellWriter& into) {
            for (const std::string& cell : cells) into.Write(cell, 1.0);
          }};
}

}  // namespace solvane::testing_files

#endif  // SOLVANE_SHEET_TESTING_PLANNED_WRITES_H_
