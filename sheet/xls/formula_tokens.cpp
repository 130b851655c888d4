#include "sheet/xls/formula_tokens.h"

#include <cstdio>
#include <vector>

#include "sheet/xls/biff.h"

namespace solvane::sheet::xls {

namespace {

// The relative flags of a reference's column field: the row, the column.
constexpr std::uint16_t kRowRelative = 0x8000, kColumnRelative = 0x4000;
// PtgAttr's flag of a choice, whose jump table follows its word.
constexpr unsigned char kAttrChoose = 0x04;

// A token's kind: its first byte, and for an operand (which comes in three
// classes, reference, value and array, 0x20 apart) the number of its
// reference class; 0x100 for a byte past the operands.
unsigned Kind(unsigned char ptg) {
  return ptg < 0x20 ? ptg : ptg < 0x80 ? 0x20 | (ptg & 0x1F) : 0x100;
}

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

bool MarkedRelative(std::string_view tokens, std::size_t column_at) {
  return (U16(tokens, column_at) & (kRowRelative | kColumnRelative)) != 0;
}

}  // namespace

std::size_t TokenSize(std::string_view tokens, std::size_t at) {
  const auto ptg = static_cast<unsigned char>(tokens[at]);
  std::size_t size = 0;  // the bytes after the first
  switch (Kind(ptg)) {
    case 0x01:  // PtgExp, PtgTbl: a row and a column
    case 0x02: size = 4; break;
    case 0x17:  // PtgStr: length, flags (bit 0: two bytes a character), characters
      if (at + 3 > tokens.size()) return tokens.size() - at + 1;
      size = 2 + static_cast<std::size_t>(static_cast<unsigned char>(tokens[at + 1])) *
                     ((tokens[at + 2] & 1) ? 2 : 1);
      break;
    case 0x19:  // PtgAttr: flags and a word; a choice has a jump table after it
      if (at + 4 > tokens.size()) return tokens.size() - at + 1;
      size = 3;
      if (tokens[at + 1] & kAttrChoose) {
        size += 2 * (static_cast<std::size_t>(U16(tokens, at + 2)) + 1);
      }
      break;
    case 0x1C:  // PtgErr, PtgBool
    case 0x1D: size = 1; break;
    case 0x1E: size = 2; break;  // PtgInt
    case 0x1F: size = 8; break;  // PtgNum
    case 0x20: size = 7; break;  // PtgArray: its values are in the extra data
    case 0x21: size = 2; break;  // PtgFunc
    case 0x22: size = 3; break;  // PtgFuncVar
    case 0x23: size = 4; break;  // PtgName
    case 0x24: size = 4; break;  // PtgRef: row, column
    case 0x25: size = 8; break;  // PtgArea: rows, columns
    case 0x26:                   // PtgMemArea, PtgMemErr, PtgMemNoMem
    case 0x27:
    case 0x28: size = 6; break;
    case 0x29: size = 2; break;  // PtgMemFunc
    case 0x2A: size = 4; break;  // PtgRefErr
    case 0x2B: size = 8; break;  // PtgAreaErr
    case 0x2C: size = 4; break;  // PtgRefN
    case 0x2D: size = 8; break;  // PtgAreaN
    case 0x2E:                   // PtgMemAreaN, PtgMemNoMemN
    case 0x2F: size = 2; break;
    case 0x39: size = 6; break;  // PtgNameX
    case 0x3A:                   // PtgRef3d, PtgRefErr3d: a sheet index, row, column
    case 0x3C: size = 6; break;
    case 0x3B:  // PtgArea3d, PtgAreaErr3d
    case 0x3D: size = 10; break;
    default:
      if (ptg >= 0x03 && ptg <= 0x16) break;  // operators
      return 0;
  }
  return 1 + size;
}

CellFormula SharedFormulaForCell(std::string_view shared, std::uint16_t row, std::uint8_t column) {
  const CellFormula cut_short = Refused("it is cut short");
  if (shared.size() < 2) return cut_short;
  const std::size_t end = 2 + static_cast<std::size_t>(U16(shared, 0));
  if (end == 2 || end > shared.size()) return cut_short;
  std::string out(shared);
  const std::string_view tokens = std::string_view(out).substr(0, end);
  for (std::size_t at = 2; at < end;) {
    const auto ptg = static_cast<unsigned char>(out[at]);
    const unsigned kind = Kind(ptg);
    const std::size_t size = TokenSize(tokens, at);
    if (size == 0) {  // PtgSxName and the other 0x18 tokens, unused numbers
      return Refused("it holds a token the engine does not convert (" + Hex(ptg) + ")");
    }
    if (at + size > end) return cut_short;
    switch (kind) {
      case 0x01:
      case 0x02: return Refused("it names the formula of another cell (" + Hex(ptg) + ")");
      case 0x24:  // PtgRef, PtgArea, PtgRef3d, PtgArea3d: rows and columns as they are
      case 0x25:
      case 0x3A:
      case 0x3B: {
        // A shared formula holds its relative references as offsets: one
        // in this form but marked relative is outside the format, and
        // readers take it differently.
        const std::size_t first = at + (kind >= 0x3A ? 3 : 1);
        const bool area = kind == 0x25 || kind == 0x3B;
        if (MarkedRelative(tokens, first + (area ? 4 : 2)) ||
            (area && MarkedRelative(tokens, first + 6))) {
          return Refused("it holds a reference in absolute form marked relative (" + Hex(ptg) +
                         ")");
        }
        break;
      }
      case 0x26:  // PtgMemArea: areas worked out for the first cell, in the extra data
        return Refused("it holds areas saved for its first cell (" + Hex(ptg) + ")");
      case 0x2C:  // PtgRefN, PtgAreaN: made PtgRef, PtgArea
      case 0x2D:
        out[at] = static_cast<char>(ptg - 8);
        Resolve(out, at + 1, at + (kind == 0x2C ? 3 : 5), row, column);
        if (kind == 0x2D) Resolve(out, at + 3, at + 7, row, column);
        break;
      case 0x2E:  // PtgMemAreaN, PtgMemNoMemN: a relative form no cell formula has
      case 0x2F: return Refused("it holds a token the engine does not convert (" + Hex(ptg) + ")");
      default: break;  // stays as it is
    }
    at += size;
  }
  return {std::move(out), {}};
}

bool MayGiveEmptyText(std::string_view tokens) {
  // Each value on the stack: whether it may be an empty text.
  std::vector<bool> stack;
  auto pop = [&stack]() {
    const bool top = stack.back();
    stack.pop_back();
    return top;
  };
  for (std::size_t at = 0; at < tokens.size();) {
    const std::size_t size = TokenSize(tokens, at);
    if (size == 0 || at + size > tokens.size()) return true;
    const auto ptg = static_cast<unsigned char>(tokens[at]);
    const unsigned kind = Kind(ptg);
    if (kind == 0x17) {  // a text: empty or not
      stack.push_back(tokens[at + 1] == 0);
    } else if (kind >= 0x1C && kind <= 0x1F) {  // an error, a truth value, a number
      stack.push_back(false);
    } else if (ptg >= 0x03 && ptg <= 0x0E) {  // arithmetic, &, comparisons
      if (stack.size() < 2) return true;
      const bool right = pop(), left = pop();
      stack.push_back(ptg == 0x08 && left && right);
    } else if (ptg == 0x13 || ptg == 0x14) {  // minus, percent
      if (stack.empty()) return true;
      stack.back() = false;
    } else if (ptg == 0x12 || ptg == 0x15) {  // plus (the value as it is), brackets
      if (stack.empty()) return true;
    } else if (kind == 0x19 && (tokens[at + 1] & ~0x41) == 0) {
      // Spaces and the volatile mark change nothing.
    } else {
      return true;  // a reference, a name, a function, a jump: anything may come
    }
    at += size;
  }
  return stack.size() != 1 || stack.back();
}

}  // namespace solvane::sheet::xls
