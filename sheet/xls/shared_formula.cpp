#include "sheet/xls/shared_formula.h"

#include <cstdio>

#include "sheet/xls/biff.h"

namespace solvane::sheet::xls {

namespace {

// The relative flags of a reference's column field: the row, the column.
constexpr std::uint16_t kRowRelative = 0x8000, kColumnRelative = 0x4000;

CellFormula Refused(std::string why) { return {{}, std::move(why)}; }

std::string Hex(unsigned char ptg) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", ptg);
  return text;
}

// The row and column fields at `row_at` and `column_at` of `out`: a
// relative row or column, an offset from the cell, becomes the row or
// column it names from the cell at `row`, `column`, wrapped around the
// sheet's 65,536 rows and 256 columns; the flags stay.
void Resolve(std::string& out, std::size_t row_at, std::size_t column_at, std::uint16_t row,
             std::uint8_t column) {
  const std::uint16_t flags = U16(out, column_at);
  if (flags & kRowRelative) {
    PutU16(out, row_at, static_cast<std::uint16_t>(row + U16(out, row_at)));
  }
  if (flags & kColumnRelative) {
    const auto named = static_cast<std::uint8_t>(column + (flags & 0xFF));
    PutU16(out, column_at, static_cast<std::uint16_t>((flags & 0xC000) | named));
  }
}

bool MarkedRelative(const std::string& out, std::size_t column_at) {
  return (U16(out, column_at) & (kRowRelative | kColumnRelative)) != 0;
}

}  // namespace

CellFormula SharedFormulaForCell(std::string_view shared, std::uint16_t row, std::uint8_t column) {
  const CellFormula cut_short = Refused("it is cut short");
  if (shared.size() < 2) return cut_short;
  const std::size_t end = 2 + static_cast<std::size_t>(U16(shared, 0));
  if (end == 2 || end > shared.size()) return cut_short;
  std::string out(shared);
  std::size_t at = 2;
  while (at < end) {
    const auto ptg = static_cast<unsigned char>(out[at]);
    // Operands come in three classes (reference, value, array), 0x20 apart.
    const unsigned kind = ptg < 0x20 ? ptg : ptg < 0x80 ? 0x20 | (ptg & 0x1F) : 0x100;
    std::size_t size = 0;  // the bytes after the token's first
    switch (kind) {
      case 0x01:  // PtgExp, PtgTbl
      case 0x02: return Refused("it names the formula of another cell (" + Hex(ptg) + ")");
      case 0x17:  // PtgStr: length, flags (bit 0: two bytes a character), characters
        if (at + 3 > end) return cut_short;
        size = 2 + static_cast<std::size_t>(static_cast<unsigned char>(out[at + 1])) *
                       ((out[at + 2] & 1) ? 2 : 1);
        break;
      case 0x19:  // PtgAttr: flags, a word; a choice (0x04) has a jump table after it
        if (at + 4 > end) return cut_short;
        size = 3;
        if (out[at + 1] & 0x04) size += 2 * (static_cast<std::size_t>(U16(out, at + 2)) + 1);
        break;
      case 0x1C:  // PtgErr, PtgBool
      case 0x1D: size = 1; break;
      case 0x1E: size = 2; break;  // PtgInt
      case 0x1F: size = 8; break;  // PtgNum
      case 0x20: size = 7; break;  // PtgArray: its values are in the extra data
      case 0x21: size = 2; break;  // PtgFunc
      case 0x22: size = 3; break;  // PtgFuncVar
      case 0x23: size = 4; break;  // PtgName
      case 0x24:                   // PtgRef, PtgArea: rows and columns as they are
      case 0x25:
      case 0x3A:  // PtgRef3d, PtgArea3d: the same after a sheet index
      case 0x3B: {
        const std::size_t first = kind >= 0x3A ? 3 : 1;
        size = (kind == 0x24 || kind == 0x3A) ? first + 3 : first + 7;
        if (at + 1 + size > end) return cut_short;
        // A shared formula holds its relative references as offsets: one
        // in this form but marked relative is outside the format, and
        // readers take it differently.
        const bool area = kind == 0x25 || kind == 0x3B;
        if (MarkedRelative(out, at + first + (area ? 4 : 2)) ||
            (area && MarkedRelative(out, at + first + 6))) {
          return Refused("it holds a reference in absolute form marked relative (" + Hex(ptg) +
                         ")");
        }
        break;
      }
      case 0x26:  // PtgMemArea: areas worked out for the first cell in the extra data
        return Refused("it holds areas saved for its first cell (" + Hex(ptg) + ")");
      case 0x27:  // PtgMemErr, PtgMemNoMem
      case 0x28: size = 6; break;
      case 0x29: size = 2; break;  // PtgMemFunc
      case 0x2A: size = 4; break;  // PtgRefErr
      case 0x2B: size = 8; break;  // PtgAreaErr
      case 0x2C:                   // PtgRefN, PtgAreaN: made PtgRef, PtgArea
      case 0x2D:
        size = kind == 0x2C ? 4 : 8;
        if (at + 1 + size > end) return cut_short;
        out[at] = static_cast<char>(ptg - 8);
        Resolve(out, at + 1, at + (kind == 0x2C ? 3 : 5), row, column);
        if (kind == 0x2D) Resolve(out, at + 3, at + 7, row, column);
        break;
      case 0x39: size = 6; break;   // PtgNameX
      case 0x3C: size = 6; break;   // PtgRefErr3d
      case 0x3D: size = 10; break;  // PtgAreaErr3d
      default:
        // Operators (0x03 to 0x16) have no data; anything else (PtgSxName and
        // the other 0x18 tokens, PtgMemAreaN, PtgMemNoMemN, unused numbers)
        // is not known to be sound to move.
        if (kind >= 0x03 && kind <= 0x16) break;
        return Refused("it holds a token the engine does not convert (" + Hex(ptg) + ")");
    }
    at += 1 + size;
  }
  if (at != end) return cut_short;
  return {std::move(out), {}};
}

}  // namespace solvane::sheet::xls
