#include "sheet/xlsx/formula.h"

#include <cstdint>
#include <optional>

#include "interpret/column_map.h"
#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/names.h"

namespace solvane::sheet::xlsx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A character of a name, a number or a reference ("$" included, and every
// byte of a character beyond ASCII, which names may hold).
bool IsWordChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '\\' || c == '?' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::size_t WordEnd(std::string_view f, std::size_t at) {
  while (at < f.size() && IsWordChar(f[at])) ++at;
  return at;
}

// The end of the literal that starts at `at` with `quote`, a doubled quote
// standing for one.
std::size_t QuotedEnd(std::string_view f, std::size_t at, char quote) {
  for (std::size_t i = at + 1; i < f.size(); ++i) {
    if (f[i] != quote) continue;
    if (i + 1 < f.size() && f[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return f.size();
}

// The end of the bracketed group that starts at `at`: nested brackets
// counted, "'" escaping the character after it.
std::size_t BracketEnd(std::string_view f, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < f.size(); ++i) {
    if (f[i] == '\'') {
      ++i;
    } else if (f[i] == '[') {
      ++depth;
    } else if (f[i] == ']' && --depth == 0) {
      return i + 1;
    }
  }
  return f.size();
}

// One part of a reference: a column (letters) or a row (digits), and
// whether a "$" fixes it.
struct Part {
  int value = 0;
  bool absolute = false;
};

// Reads the letters of a column at `at` in `word`, advancing `at`.
std::optional<Part> ColumnPart(std::string_view word, std::size_t& at) {
  Part part;
  if (at < word.size() && word[at] == '$') {
    part.absolute = true;
    ++at;
  }
  const std::size_t first = at;
  for (; at < word.size() && IsLetter(word[at]) && at - first < 3; ++at) {
    part.value = part.value * 26 + ((word[at] | 0x20) - 'a' + 1);
  }
  if (at == first || part.value > kMaxColumn) return std::nullopt;
  return part;
}

std::optional<Part> RowPart(std::string_view word, std::size_t& at) {
  Part part;
  if (at < word.size() && word[at] == '$') {
    part.absolute = true;
    ++at;
  }
  const std::size_t first = at;
  for (; at < word.size() && IsDigit(word[at]); ++at) {
    part.value = part.value * 10 + (word[at] - '0');
    if (part.value > kMaxRow) return std::nullopt;
  }
  if (at == first || part.value == 0) return std::nullopt;
  return part;
}

struct Cell {
  Part column, row;
};

std::optional<Cell> CellOf(std::string_view word) {
  std::size_t at = 0;
  auto column = ColumnPart(word, at);
  if (!column) return std::nullopt;
  auto row = RowPart(word, at);
  if (!row || at != word.size()) return std::nullopt;
  return Cell{*column, *row};
}

std::optional<Part> ColumnOf(std::string_view word) {
  std::size_t at = 0;
  auto column = ColumnPart(word, at);
  if (!column || at != word.size()) return std::nullopt;
  return column;
}

std::optional<Part> RowOf(std::string_view word) {
  std::size_t at = 0;
  auto row = RowPart(word, at);
  if (!row || at != word.size()) return std::nullopt;
  return row;
}

// A part moved by `by`, nothing off the sheet.
std::optional<Part> Moved(Part part, int by, int max) {
  if (part.absolute) return part;
  const std::int64_t value = std::int64_t{part.value} + by;
  if (value < 1 || value > max) return std::nullopt;
  return Part{static_cast<int>(value), false};
}

std::string ColumnText(Part part) { return (part.absolute ? "$" : "") + ColumnLetters(part.value); }
std::string RowText(Part part) { return (part.absolute ? "$" : "") + std::to_string(part.value); }

std::optional<std::string> MovedCell(const Cell& cell, int rows, int columns) {
  auto column = Moved(cell.column, columns, kMaxColumn);
  auto row = Moved(cell.row, rows, kMaxRow);
  if (!column || !row) return std::nullopt;
  return ColumnText(*column) + RowText(*row);
}

const char kRef[] = "#REF!";

// The end of what starts at f[i] as a literal (a quoted text or sheet name,
// a bracketed part, an error literal), or i + 1 for any other character.
std::size_t LiteralEnd(std::string_view f, std::size_t i) {
  const char c = f[i];
  if (c == '"' || c == '\'') return QuotedEnd(f, i, c);
  if (c == '[') return BracketEnd(f, i);
  std::size_t end = i + 1;
  if (c == '#') {
    // An error literal: #REF!, #N/A, #DIV/0!, #NAME?
    while (end < f.size() &&
           (IsLetter(f[end]) || IsDigit(f[end]) || f[end] == '/' || f[end] == '_')) {
      ++end;
    }
    if (end < f.size() && (f[end] == '!' || f[end] == '?')) ++end;
  }
  return end;
}

// `first`:`second` moved, where the two are cells, columns or rows: the
// range's text, or #REF! where it leaves the sheet. Nothing for another
// pair of words.
std::optional<std::string> MovedRange(std::string_view first, std::string_view second, int rows,
                                      int columns) {
  if (auto a = CellOf(first), b = CellOf(second); a && b) {
    auto from = MovedCell(*a, rows, columns), to = MovedCell(*b, rows, columns);
    return from && to ? *from + ":" + *to : std::string(kRef);
  }
  if (auto a = ColumnOf(first), b = ColumnOf(second); a && b) {
    auto from = Moved(*a, columns, kMaxColumn), to = Moved(*b, columns, kMaxColumn);
    return from && to ? ColumnText(*from) + ":" + ColumnText(*to) : std::string(kRef);
  }
  if (auto a = RowOf(first), b = RowOf(second); a && b) {
    auto from = Moved(*a, rows, kMaxRow), to = Moved(*b, rows, kMaxRow);
    return from && to ? RowText(*from) + ":" + RowText(*to) : std::string(kRef);
  }
  return std::nullopt;
}

}  // namespace

std::string ShiftedFormula(std::string_view f, int rows, int columns) {
  std::string out;
  out.reserve(f.size() + 8);
  std::size_t i = 0;
  while (i < f.size()) {
    if (!IsWordChar(f[i])) {
      const std::size_t end = LiteralEnd(f, i);
      out += f.substr(i, end - i);
      i = end;
      continue;
    }
    const std::size_t end = WordEnd(f, i);
    const std::string_view word = f.substr(i, end - i);
    const char next = end < f.size() ? f[end] : '\0';
    // A sheet's, a table's or a function's name stays.
    if (next == '!' || next == '(' || next == '[') {
      out += word;
      i = end;
      continue;
    }
    if (next == ':') {
      const std::size_t second_end = WordEnd(f, end + 1);
      const std::string_view second = f.substr(end + 1, second_end - end - 1);
      const char after = second_end < f.size() ? f[second_end] : '\0';
      if (after == '!') {  // a range of sheets, Sheet1:Sheet3!
        out += f.substr(i, second_end - i);
        i = second_end;
        continue;
      }
      if (after != '(' && after != '[') {
        if (auto moved = MovedRange(word, second, rows, columns)) {
          out += *moved;
          i = second_end;
          continue;
        }
      }
    }
    if (auto cell = CellOf(word)) {
      auto moved = MovedCell(*cell, rows, columns);
      out += moved ? *moved : kRef;
    } else {
      out += word;
    }
    i = end;
  }
  return out;
}

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

bool MayNameColumn(std::string_view f, std::u16string_view column) {
  // Names match ignoring case, as sheet names do.
  auto is_column = [&](std::string_view item) {
    const std::u16string text = FromUtf8(item);
    return MatchSheetName(
               1, [&](std::size_t) -> std::optional<std::u16string_view> { return column; },
               text) == 0;
  };
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] == '"' || f[i] == '\'') {
      i = QuotedEnd(f, i, f[i]);
      continue;
    }
    if (f[i] == ']' && i + 1 < f.size() && f[i + 1] == ':') return true;
    if (f[i] != '[') {
      ++i;
      continue;
    }
    // An item: the text up to the next bracket, its escapes undone; only
    // one that ends on "]" with no bracket inside is a name.
    std::string item;
    std::size_t j = i + 1;
    for (; j < f.size() && f[j] != '[' && f[j] != ']'; ++j) {
      if (f[j] == '\'' && j + 1 < f.size()) ++j;
      item += f[j];
    }
    if (j < f.size() && f[j] == ']') {
      std::string_view bare = Trimmed(item);
      if (!bare.empty() && bare.front() == '@') bare = Trimmed(bare.substr(1));
      if (is_column(bare)) return true;
      // "]:" after an item is a range of columns: checked where the loop meets it.
    }
    i = j;
  }
  return false;
}

}  // namespace solvane::sheet::xlsx
