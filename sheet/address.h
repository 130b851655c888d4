// Cell addresses of the form column letters followed by the row number
// ("A12", "CE5"), parsed to 1-based numbers.
#ifndef SOLVANE_SHEET_ADDRESS_H_
#define SOLVANE_SHEET_ADDRESS_H_

#include <string_view>

namespace solvane::sheet {

struct CellRef {
  int column = 0;  // 1 is column A
  int row = 0;     // 1 is the first row
  auto operator<=>(const CellRef&) const = default;
};

// Throws solvane::Error (kErrBadAddress) for anything but upper-case column
// letters followed by a row number without sign or leading zero, and for a
// cell outside the largest sheet (column XFD, row 1048576).
CellRef ParseAddress(std::string_view address);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_ADDRESS_H_
