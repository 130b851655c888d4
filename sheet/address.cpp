/*
 * Writes cells and ranges as text and holds the throwing side of address parsing, whose parser is
 * an inline template in the header. Names are built by appending, letters first.
 */
#include "sheet/address.h"

#include <charconv>

#include "interpret/column_map.h"
#include "interpret/error.h"

namespace solvane::sheet {

namespace address_detail {

void BadAddress(std::string_view address) {
  throw Error(kErrBadAddress, "\"" + std::string(address) + "\" is not the address of a cell.");
}

}  // namespace address_detail

CellRef ParseAddress(std::string_view address) { return address_detail::Parsed<true>(address); }

void AppendCellName(std::string& out, CellRef cell) {
  AppendColumnLetters(out, cell.column);
  // An int takes at most 11 characters with its sign, so to_chars always has room.
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, cell.row).ptr);
}

std::string CellName(CellRef cell) {
  std::string out;
  AppendCellName(out, cell);
  return out;
}

std::string RangeName(CellRef first, CellRef last) {
  std::string out = CellName(first);
  if (last != first) {
    out += ':';
    AppendCellName(out, last);
  }
  return out;
}

}  // namespace solvane::sheet
