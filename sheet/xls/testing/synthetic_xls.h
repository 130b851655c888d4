// Small Excel 97-2003 workbooks made record by record, for tests that need a
// file shaped in one chosen way (a string table with a stray CONTINUE, a
// sheet without DIMENSIONS, a ROW naming a format that does not exist) that
// no spreadsheet program writes on request. Each gives a workbook stream
// that independent readers (xlrd, LibreOffice) open as it stands.
#ifndef SOLVANE_SHEET_XLS_TESTING_SYNTHETIC_XLS_H_
#define SOLVANE_SHEET_XLS_TESTING_SYNTHETIC_XLS_H_

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "sheet/compound/compound_file.h"

namespace solvane::sheet::xls::testing {

inline std::string U16(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}
inline std::string U32(std::uint32_t value) { return U16(value & 0xFFFF) + U16(value >> 16); }

// A record: its type, size and data.
inline std::string Rec(unsigned type, std::string_view data) {
  return U16(type) + U16(static_cast<unsigned>(data.size())) + std::string(data);
}

// A string as the string table holds it: 8-bit characters, no runs.
inline std::string SstString(std::string_view text) {
  return U16(static_cast<unsigned>(text.size())) + std::string(1, '\0') + std::string(text);
}

// Cell records, with format `xf`.
inline std::string LabelSst(int row, int column, int xf, std::uint32_t index) {
  return Rec(0x00FD, U16(row) + U16(column) + U16(xf) + U32(index));
}
inline std::string Number(int row, int column, int xf, double value) {
  std::string bits(8, '\0');
  std::memcpy(bits.data(), &value, 8);
  return Rec(0x0203, U16(row) + U16(column) + U16(xf) + bits);
}
// A ROW record for `row`, cells in columns [first, last), formatted with
// `xf` when it is given.
inline std::string Row(int row, int first, int last, std::optional<int> xf = std::nullopt) {
  const unsigned flags = 0x0100 | (xf ? 0x0080 : 0);
  return Rec(0x0208, U16(row) + U16(first) + U16(last) + U16(255) + U16(0) + U16(0) + U16(flags) +
                         U16(xf.value_or(15)));
}
// COLINFO: columns [first, last] formatted with `xf`.
inline std::string ColInfo(int first, int last, int xf) {
  return Rec(0x007D, U16(first) + U16(last) + U16(2560) + U16(xf) + U16(0) + U16(0));
}
inline std::string Dimensions(int first_row, int last_row, int first_column, int last_column) {
  return Rec(0x0200, U32(first_row) + U32(last_row + 1) + U16(first_column) + U16(last_column + 1) +
                         U16(0));
}

struct SyntheticSheet {
  std::string name = "Codes";
  std::string head;   // records between its DEFCOLWIDTH and its cells (COLINFO, DIMENSIONS)
  std::string cells;  // its cell table (ROW and cell records)
};

struct SyntheticBook {
  // The string table's records (SST and any CONTINUE), whole; empty: none.
  std::string sst;
  bool recalc_id = false;
  std::vector<SyntheticSheet> sheets;
};

// The records of the default string table holding `texts`.
inline std::string Sst(const std::vector<std::string>& texts) {
  std::string data =
      U32(static_cast<std::uint32_t>(texts.size())) + U32(static_cast<std::uint32_t>(texts.size()));
  for (const std::string& text : texts) data += SstString(text);
  return Rec(0x00FC, data);
}

// The workbook stream: globals with a font, the 15 style formats and cell
// format 15 that Excel writes, the sheets' BOUNDSHEET records, then each
// sheet's substream.
inline std::string Stream(const SyntheticBook& book) {
  auto bof = [](unsigned kind) {
    return Rec(0x0809, U16(0x0600) + U16(kind) + U16(0x0DBB) + U16(0x07CC) + U32(0) + U32(6));
  };
  std::string head = bof(0x0005) + Rec(0x0042, U16(1200));  // CODEPAGE: UTF-16
  const std::string font =
      Rec(0x0031, U16(200) + U16(0) + U16(0x7FFF) + U16(400) + U16(0) + std::string(1, 0) +
                      std::string(1, 0) + std::string(1, 0) + std::string(1, 0) +
                      std::string(1, 5) + std::string(1, 0) + "Arial");
  for (int i = 0; i < 5; ++i) head += font;
  for (int i = 0; i < 15; ++i) {
    head += Rec(0x00E0,
                U16(0) + U16(0) + U16(0xFFF5) + U16(0x20) + U16(0) + U32(0) + U32(0) + U16(0x20C0));
  }
  head += Rec(0x00E0,
              U16(0) + U16(0) + U16(0x0001) + U16(0x20) + U16(0) + U32(0) + U32(0) + U16(0x20C0));
  std::string boundsheets;
  std::vector<std::size_t> position_fields;
  for (const SyntheticSheet& sheet : book.sheets) {
    position_fields.push_back(head.size() + boundsheets.size() + 4);
    boundsheets += Rec(0x0085, U32(0) + std::string(1, 0) + std::string(1, 0) +
                                   std::string(1, static_cast<char>(sheet.name.size())) +
                                   std::string(1, 0) + sheet.name);
  }
  std::string stream = head + boundsheets;
  if (book.recalc_id) stream += Rec(0x01C1, U16(0x01C1) + U16(0) + U32(0x0001DF0C));
  stream += book.sst;
  stream += Rec(0x000A, "");
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>(stream.size());
    stream.replace(position_fields[i], 4, U32(at));
    stream += bof(0x0010) + Rec(0x0055, U16(8)) + book.sheets[i].head + book.sheets[i].cells;
    stream += Rec(0x023E, U16(0x06B6) + U16(0) + U16(0) + U16(0x40) + U16(0) + U16(0) + U16(0) +
                              U16(0) + U16(0));
    stream += Rec(0x000A, "");
  }
  return stream;
}

// Writes a compound file holding `streams` (name and bytes) at the new file
// `path`.
inline void WriteXls(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& streams) {
  CompoundFile file;
  file.root.is_storage = true;
  for (const auto& [name, bytes] : streams) {
    CfbEntry entry;
    entry.name = name;
    entry.bytes = bytes;
    file.root.children.push_back(std::move(entry));
  }
  std::error_code error;
  platform::File out = platform::CreateNew(path, static_cast<std::filesystem::perms>(0644), error);
  if (!out.IsOpen()) throw std::runtime_error("cannot make " + path);
  WriteCompoundFile(file, out);
}

}  // namespace solvane::sheet::xls::testing

#endif  // SOLVANE_SHEET_XLS_TESTING_SYNTHETIC_XLS_H_
