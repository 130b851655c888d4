#include "sheet/address.h"

#include <charconv>

#include "interpret/column_map.h"
#include "interpret/error.h"

namespace solvane::sheet {

std::optional<CellRef> ParseCell(std::string_view address) {
  CellRef ref;
  std::size_t i = 0;
  for (; i < address.size() && address[i] >= 'A' && address[i] <= 'Z'; ++i) {
    ref.column = ref.column * 26 + (address[i] - 'A' + 1);
    if (ref.column > kMaxColumn) return std::nullopt;
  }
  if (i == 0 || i == address.size() || address[i] == '0') return std::nullopt;
  for (; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return std::nullopt;
    ref.row = ref.row * 10 + (address[i] - '0');
    if (ref.row > kMaxRow) return std::nullopt;
  }
  return ref;
}

CellRef ParseAddress(std::string_view address) {
  if (auto ref = ParseCell(address)) return *ref;
  throw Error(kErrBadAddress, "\"" + std::string(address) + "\" is not the address of a cell.");
}

void AppendCellName(std::string& out, CellRef cell) {
  out += ColumnLetters(cell.column);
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
