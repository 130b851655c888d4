// Cell addresses of the form column letters followed by the row number
// ("A12", "CE5"): parsed to 1-based numbers and written back, within the
// bounds of the largest sheet the formats hold.
#ifndef SOLVANE_SHEET_ADDRESS_H_
#define SOLVANE_SHEET_ADDRESS_H_

#include <optional>
#include <string>
#include <string_view>

namespace solvane::sheet {

// The largest sheet of an .xlsx or .ods workbook, and of LibreOffice:
// column XFD, row 1048576. (An .xls sheet is smaller: sheet/xls keeps its
// own bounds.)
inline constexpr int kMaxRow = 1048576;
inline constexpr int kMaxColumn = 16384;

struct CellRef {
  int column = 0;  // 1 is column A
  int row = 0;     // 1 is the first row
  auto operator<=>(const CellRef&) const = default;
};

namespace address_detail {

[[noreturn]] void BadAddress(std::string_view address);

// The cell `address` names: upper-case column letters followed by a row
// number without sign or leading zero, within the largest sheet. For
// anything else, column 0, or with `kThrow` Error (kErrBadAddress). Inline:
// the engines parse every address a run reads or writes, and the xlsx
// engine every cell's r.
template <bool kThrow>
CellRef Parsed(std::string_view address) {
  const auto fail = [&]() -> CellRef {  // `address` is used only when throwing
    if constexpr (kThrow) BadAddress(address);
    return {};
  };
  CellRef ref;
  std::size_t i = 0;
  for (; i < address.size() && address[i] >= 'A' && address[i] <= 'Z'; ++i) {
    ref.column = ref.column * 26 + (address[i] - 'A' + 1);
    if (ref.column > kMaxColumn) return fail();
  }
  if (i == 0 || i == address.size() || address[i] == '0') return fail();
  for (; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return fail();
    ref.row = ref.row * 10 + (address[i] - '0');
    if (ref.row > kMaxRow) return fail();
  }
  return ref;
}

}  // namespace address_detail

// The cell `address` names: upper-case column letters followed by a row
// number without sign or leading zero, within the largest sheet; nothing
// for anything else.
inline std::optional<CellRef> ParseCell(std::string_view address) {
  const CellRef ref = address_detail::Parsed<false>(address);
  if (ref.column == 0) return std::nullopt;
  return ref;
}

// ParseCell's cell, or Error (kErrBadAddress) saying `address` names none.
CellRef ParseAddress(std::string_view address);

// "B12" for column 2, row 12.
std::string CellName(CellRef cell);
// The same, appended to `out`.
void AppendCellName(std::string& out, CellRef cell);
// "B12:D14", or "B12" where the range is that one cell.
std::string RangeName(CellRef first, CellRef last);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_ADDRESS_H_
