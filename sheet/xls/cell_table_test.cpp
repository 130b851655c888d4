// One worksheet's cell table on records made by hand: what each kind of cell
// record reads as, and the table a write rebuilds (a MULRK split around the
// written cell, INDEX and DBCELL records that find every row block).
#include "sheet/xls/cell_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sheet/xls/biff.h"
#include "sheet/xls/testing/synthetic_xls.h"

namespace solvane::sheet::xls {
namespace {

namespace syn = testing;

std::string Bof() {
  return syn::Rec(rt::kBof,
                  syn::U16(0x0600) + syn::U16(0x0010) + syn::U32(0) + syn::U32(0) + syn::U32(0));
}

// A worksheet substream with `cells` as its table, and what it needs.
struct Sheet {
  std::string stream;
  SheetEntry entry;
  StringTable strings;
  CellFormats formats;

  explicit Sheet(const std::string& cells) {
    stream = Bof() + syn::Rec(rt::kIndex, std::string(16, '\0')) +
             syn::Rec(rt::kDefColWidth, syn::U16(8)) + syn::Dimensions(0, 0, 0, 0) + cells +
             syn::Rec(0x023E, std::string(18, '\0')) + syn::Rec(rt::kEof, "");
    entry = {u"Codes", 0, 0, stream.size(), true};
    strings.texts = {u"shared text"};
    strings.original_count = 1;
    for (int i = 0; i < 15; ++i) formats.Add(syn::U16(0) + syn::U16(0) + syn::U16(0xFFF5));
    formats.Add(syn::U16(0) + syn::U16(0) + syn::U16(0x0001));
    formats.Complete();
  }
};

std::string Rk(int row, int column, std::uint32_t rk) {
  return syn::Rec(rt::kRk, syn::U16(row) + syn::U16(column) + syn::U16(15) + syn::U32(rk));
}
std::string MulRk(int row, int first, const std::vector<std::uint32_t>& values) {
  std::string data = syn::U16(row) + syn::U16(first);
  for (std::uint32_t rk : values) data += syn::U16(15) + syn::U32(rk);
  return syn::Rec(rt::kMulRk, data + syn::U16(first + static_cast<int>(values.size()) - 1));
}
// A FORMULA record with a cached result of 8 bytes and a one-byte formula.
std::string Formula(int row, int column, const std::string& result) {
  return syn::Rec(rt::kFormula, syn::U16(row) + syn::U16(column) + syn::U16(15) + result +
                                    syn::U16(0) + syn::U32(0) + syn::U16(1) + std::string(1, 0x17));
}
std::string Special(int kind, int value) {  // a formula's non-number result
  return std::string(1, static_cast<char>(kind)) + std::string(1, 0) +
         std::string(1, static_cast<char>(value)) + std::string(3, 0) + syn::U16(0xFFFF);
}
std::string BoolErr(int row, int column, int value, bool error) {
  return syn::Rec(rt::kBoolErr, syn::U16(row) + syn::U16(column) + syn::U16(15) +
                                    std::string(1, static_cast<char>(value)) +
                                    std::string(1, error ? 1 : 0));
}

TEST(CellTable, ReadsEveryKindOfCell) {
  std::string number(8, '\0');
  const double half = 0.5;
  std::memcpy(number.data(), &half, 8);
  const std::string cells =
      syn::Row(0, 0, 6) + syn::LabelSst(0, 0, 15, 0) +
      syn::Rec(rt::kLabel,
               syn::U16(0) + syn::U16(1) + syn::U16(15) + syn::U16(2) + std::string(1, 0) + "ab") +
      Rk(0, 2, (7u << 2) | 2) + Rk(0, 3, (1234u << 2) | 3) +
      MulRk(0, 4, {(1u << 2) | 2, (2u << 2) | 2}) + syn::Row(1, 0, 6) +
      syn::Number(1, 0, 15, 2.25) + BoolErr(1, 1, 1, false) + BoolErr(1, 2, 7, true) +
      Formula(1, 3, number) + Formula(1, 4, Special(0, 0)) +
      syn::Rec(rt::kString, syn::U16(3) + std::string(1, 0) + "txt") +
      Formula(1, 5, Special(1, 0)) + syn::Rec(rt::kBlank, syn::U16(1) + syn::U16(6) + syn::U16(15));
  Sheet sheet(cells);
  const CellTable table(sheet.stream, sheet.entry, "\"test\"", sheet.strings, sheet.formats);
  const std::vector<std::pair<std::pair<int, int>, CellValue>> expected = {
      {{0, 0}, std::u16string(u"shared text")},
      {{0, 1}, std::u16string(u"ab")},
      {{0, 2}, 7.0},
      {{0, 3}, 12.34},
      {{0, 4}, 1.0},
      {{0, 5}, 2.0},
      {{1, 0}, 2.25},
      {{1, 1}, std::u16string(u"True")},
      {{1, 2}, CellError{kExcelDiv0}},
      {{1, 3}, 0.5},
      {{1, 4}, std::u16string(u"txt")},
      {{1, 5}, std::u16string(u"False")},
      {{1, 6}, std::monostate{}},
      {{2, 0}, std::monostate{}},
  };
  for (const auto& [cell, value] : expected) {
    EXPECT_EQ(table.Read(cell.first, cell.second), value) << cell.first << "," << cell.second;
  }
}

// A write into the middle of a MULRK splits it: the cells before and after
// keep their values and formats, the written one reads as written.
TEST(CellTable, AWriteSplitsAMulRkAroundIt) {
  Sheet sheet(syn::Row(0, 1, 5) +
              MulRk(0, 1, {(1u << 2) | 2, (2u << 2) | 2, (3u << 2) | 2, (4u << 2) | 2}));
  CellTable table(sheet.stream, sheet.entry, "\"test\"", sheet.strings, sheet.formats);
  // Of the texts the cell was given, only the last goes into the string table.
  const std::size_t strings = sheet.strings.texts.size();
  table.Write(0, 2, std::u16string_view(u"first"));
  table.Write(0, 2, std::u16string_view(u"slot"));
  table.InternWritten();
  ASSERT_EQ(sheet.strings.texts.size(), strings + 1);
  EXPECT_EQ(sheet.strings.texts.back(), u"slot");
  long long references = 0;
  const std::string out = table.Serialize(0, references);
  EXPECT_EQ(references, 1);

  std::vector<std::pair<int, int>> cells;  // (type, first column)
  RecordReader reader(out, 0);
  Record record;
  while (reader.Next(record)) {
    if (record.type == rt::kRk || record.type == rt::kMulRk || record.type == rt::kLabelSst) {
      cells.emplace_back(record.type, U16(record.data, 2));
    }
  }
  EXPECT_EQ(cells,
            (std::vector<std::pair<int, int>>{{rt::kRk, 1}, {rt::kLabelSst, 2}, {rt::kMulRk, 3}}));
  SheetEntry entry = sheet.entry;
  entry.end = out.size();
  const CellTable again(out, entry, "\"test\"", sheet.strings, sheet.formats);
  EXPECT_EQ(again.Read(0, 1), CellValue(1.0));
  EXPECT_EQ(again.Read(0, 2), CellValue(std::u16string(u"slot")));
  EXPECT_EQ(again.Read(0, 3), CellValue(3.0));
  EXPECT_EQ(again.Read(0, 4), CellValue(4.0));
}

// Forty rows make two blocks: the INDEX names both DBCELLs by their
// position in the stream, and each DBCELL finds its block's first ROW and
// each row's first cell.
TEST(CellTable, IndexAndDbcellFindEveryBlock) {
  Sheet sheet("");
  CellTable table(sheet.stream, sheet.entry, "\"test\"", sheet.strings, sheet.formats);
  for (int row = 0; row < 40; ++row) table.Write(row, 1, static_cast<double>(row));
  long long references = 0;
  constexpr std::size_t kAt = 1000;  // where the substream starts in its stream
  const std::string out = table.Serialize(kAt, references);

  RecordReader reader(out, 0);
  Record record;
  std::vector<std::size_t> index_positions, dbcells, rows, first_cells;
  while (reader.Next(record)) {
    if (record.type == rt::kIndex) {
      EXPECT_EQ(U32(record.data, 4), 0u);
      EXPECT_EQ(U32(record.data, 8), 40u);
      for (std::size_t at = 16; at + 4 <= record.data.size(); at += 4) {
        index_positions.push_back(U32(record.data, at) - kAt);
      }
    }
    if (record.type == rt::kRow) rows.push_back(record.offset);
    if (record.type == rt::kRk && U16(record.data, 2) == 1) first_cells.push_back(record.offset);
    if (record.type == rt::kDbCell) {
      dbcells.push_back(record.offset);
      const std::size_t block = dbcells.size() - 1;
      EXPECT_EQ(record.offset - U32(record.data, 0), rows[32 * block]);
      std::size_t at = rows[32 * block] + 20;
      for (std::size_t i = 4; i < record.data.size(); i += 2) {
        at += U16(record.data, i);
        EXPECT_EQ(at, first_cells[32 * block + (i - 4) / 2]);
      }
    }
  }
  EXPECT_EQ(index_positions, dbcells);
  EXPECT_EQ(rows.size(), 40u);
  ASSERT_EQ(dbcells.size(), 2u);
}

}  // namespace
}  // namespace solvane::sheet::xls
