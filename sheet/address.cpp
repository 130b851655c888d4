/*
 * Parses a cell address into 1-based numbers in one pass: in "CE5" the letters give 3 * 26 + 5 =
 * 83 and the row is 5.
 */
#include "sheet/address.h"

#include <string>

#include "interpret/error.h"

namespace solvane::sheet {

namespace {

constexpr int kMaxColumn = 16384;  // XFD
constexpr int kMaxRow = 1048576;

[[noreturn]] void BadAddress(std::string_view address) {
  throw Error(kErrBadAddress, "\"" + std::string(address) + "\" is not the address of a cell.");
}

}  // namespace

CellRef ParseAddress(std::string_view address) {
  CellRef ref;
  std::size_t i = 0;
  for (; i < address.size() && address[i] >= 'A' && address[i] <= 'Z'; ++i) {
    ref.column = ref.column * 26 + (address[i] - 'A' + 1);
    // Tested after each letter, as the row is after each digit, so that a long address is refused
    // before the int can overflow.
    if (ref.column > kMaxColumn) BadAddress(address);
  }
  if (i == 0 || i == address.size() || address[i] == '0') BadAddress(address);
  for (; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') BadAddress(address);
    ref.row = ref.row * 10 + (address[i] - '0');
    if (ref.row > kMaxRow) BadAddress(address);
  }
  return ref;
}

}  // namespace solvane::sheet
