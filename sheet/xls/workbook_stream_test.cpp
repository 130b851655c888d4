// The workbook stream on small workbooks made record by record, each shaped
// the way some writer (or a hostile file) shapes them: whatever the engine
// accepts, it writes so that readers we did not write (xlrd through
// xls_compare.py, and the record lint) read the copy, every other cell as it
// was and the written cells as written.
#include "sheet/xls/workbook_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "interpret/utf.h"
#include "sheet/compound/compound_file.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/testing/read_compound.h"
#include "sheet/xls/testing/synthetic_xls.h"
#include "sheet/xls/testing/verify.h"
#include "sheet/xls/xls_engine.h"

namespace solvane::sheet {
namespace {

namespace syn = xls::testing;
using testing_files::TempDir;
using testing_files::WriteFile;
using xls_testing::CellsJson;
using xls_testing::CompareXls;
using xls_testing::LintXls;
using xls_testing::WrittenCell;

// Two texts and a number in sheet "Codes", rows 1 and 2.
syn::SyntheticSheet PlainCodes() {
  return {"Codes", syn::Dimensions(0, 1, 0, 1),
          syn::Row(0, 0, 2) + syn::LabelSst(0, 0, 15, 0) + syn::LabelSst(0, 1, 15, 1) +
              syn::Row(1, 0, 1) + syn::Number(1, 0, 15, 2.5)};
}

const std::string kTwoStrings = syn::SstString("7sgFGt") + syn::SstString("END");
std::string TwoStringSst() { return syn::Rec(0x00FC, syn::U32(2) + syn::U32(2) + kTwoStrings); }

struct Shape {
  const char* name;
  syn::SyntheticBook book;
  std::string stream_name = "Workbook";
};

// The cells a run writes: texts in new and old cells, numbers in new cells
// (a number's cell is where a reader looks its format up).
const std::vector<WrittenCell> kWrites = {{"B1", true, "M", 0},
                                          {"C1", true, "Check Code", 0},
                                          {"B2", false, "", 7},
                                          {"D3", false, "", 0.5}};

// Opens `original` as a run does, writes kWrites into sheet "Codes" of the
// copy and saves it. Gives the copy's path.
std::string RunOver(const TempDir& dir, const std::string& original) {
  XlsWorkbooks engine;
  engine.Open(original, Access::kReadOnly);
  const std::string copy = dir / "copy.xls";
  engine.Get(std::filesystem::path(original).filename().string()).SaveAs(copy);
  engine.Close();
  engine.Open(copy, Access::kReadWrite);
  Worksheet& codes = engine.Get("copy.xls").Sheets(u"Codes");
  for (const WrittenCell& cell : kWrites) {
    if (cell.is_text) {
      const std::u16string text = FromUtf8(cell.text);
      codes.Write(cell.address, std::u16string_view(text));
    } else {
      codes.Write(cell.address, cell.number);
    }
  }
  engine.Get("copy.xls").Save();
  engine.Close();
  return copy;
}

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class Shapes : public ::testing::TestWithParam<Shape> {};

TEST_P(Shapes, TheCopyReadsAsTheOriginalWithTheWrites) {
  const Shape& shape = GetParam();
  TempDir dir;
  const std::string original = dir / "original.xls";
  syn::WriteXls(original, {{shape.stream_name, syn::Stream(shape.book)}});
  // The shape is one that the independent readers take as it stands.
  ASSERT_EQ(CompareXls(original, original, "Codes", ""), "") << "the fixture itself";
  const std::string copy = RunOver(dir, original);
  WriteFile(dir / "cells.json", CellsJson(kWrites));
  EXPECT_EQ(CompareXls(original, copy, "Codes", dir / "cells.json"), "");
  EXPECT_EQ(LintXls(copy, {"Codes"}), "");
}

syn::SyntheticBook Book(std::string sst, std::vector<syn::SyntheticSheet> sheets) {
  return {std::move(sst), false, std::move(sheets)};
}

INSTANTIATE_TEST_SUITE_P(
    Workbooks, Shapes,
    ::testing::Values(
        Shape{"plain", Book(TwoStringSst(), {PlainCodes()})},
        // An Excel 2007 file with no text keeps an empty string table: the
        // new strings go into the SST record itself.
        Shape{"empty_string_table", Book(syn::Rec(0x00FC, syn::U32(0) + syn::U32(0)),
                                         {{"Codes", syn::Dimensions(0, 0, 0, 0),
                                           syn::Row(0, 0, 1) + syn::Number(0, 0, 15, 1)}})},
        // Stray CONTINUE records after the last string: empty, one byte.
        Shape{"empty_continue_after_the_strings",
              Book(TwoStringSst() + syn::Rec(0x003C, ""), {PlainCodes()})},
        Shape{"one_byte_continue_after_the_strings",
              Book(TwoStringSst() + syn::Rec(0x003C, std::string(1, '\0')), {PlainCodes()})},
        // The strings over two records, the second string in the CONTINUE.
        Shape{"strings_over_a_continue",
              Book(syn::Rec(0x00FC, syn::U32(2) + syn::U32(2) + syn::SstString("7sgFGt")) +
                       syn::Rec(0x003C, syn::SstString("END")),
                   {PlainCodes()})},
        // Formats new cells must not take: a ROW naming a format that does
        // not exist, a ROW and a COLINFO naming a style (XF 0).
        Shape{"row_format_out_of_range",
              Book(TwoStringSst(), {{"Codes", syn::Dimensions(0, 1, 0, 1),
                                     syn::Row(0, 0, 2, 4095) + syn::LabelSst(0, 0, 15, 0) +
                                         syn::LabelSst(0, 1, 15, 1) + syn::Row(1, 0, 1, 4095) +
                                         syn::Number(1, 0, 15, 2.5)}})},
        Shape{"row_and_column_formats_are_styles",
              Book(TwoStringSst(),
                   {{"Codes", syn::ColInfo(1, 10, 0) + syn::Dimensions(0, 1, 0, 1),
                     syn::Row(0, 0, 2) + syn::LabelSst(0, 0, 15, 0) + syn::LabelSst(0, 1, 15, 1) +
                         syn::Row(1, 0, 1, 0) + syn::Number(1, 0, 15, 2.5)}})},
        // Sheets without DIMENSIONS, with cells and without.
        Shape{"no_dimensions",
              Book(TwoStringSst(), {{"Other", "", ""},
                                    {"Codes", "",
                                     syn::Row(0, 0, 2) + syn::LabelSst(0, 0, 15, 0) +
                                         syn::LabelSst(0, 1, 15, 1)}})},
        Shape{"no_dimensions_and_no_cells", Book(TwoStringSst(), {{"Codes", "", ""}})},
        // A stream spelled as one writer spells it.
        Shape{"stream_named_WorkBook", Book(TwoStringSst(), {PlainCodes()}), "WorkBook"}),
    [](const auto& shape) { return std::string(shape.param.name); });

// The workbook stream of the file at `path`.
std::string WorkbookStreamOf(const std::string& path) {
  CompoundFile file = ReadCompoundFile(path);
  const CfbEntry* stream = file.FindStream("Workbook");
  return stream != nullptr ? stream->bytes : std::string();
}

// The format of the cell record at (row, column) of the last sheet.
std::optional<int> CellFormat(const std::string& stream, int row, int column) {
  xls::RecordReader reader(stream, 0);
  xls::Record record;
  std::optional<int> found;
  while (reader.Next(record)) {
    if ((record.type == xls::rt::kRk || record.type == xls::rt::kNumber ||
         record.type == xls::rt::kLabelSst) &&
        xls::U16(record.data, 0) == row && xls::U16(record.data, 2) == column) {
      found = xls::U16(record.data, 4);
    }
  }
  return found;
}

TEST(WorkbookStream, NewCellsTakeACellFormat) {
  TempDir dir;
  const std::string original = dir / "original.xls";
  const syn::SyntheticSheet codes{"Codes", syn::ColInfo(3, 3, 0) + syn::Dimensions(0, 1, 0, 1),
                                  syn::Row(0, 0, 1, 4095) + syn::LabelSst(0, 0, 15, 0) +
                                      syn::Row(1, 0, 1, 0) + syn::Number(1, 0, 15, 2.5)};
  syn::WriteXls(original, {{"Workbook", syn::Stream(Book(TwoStringSst(), {codes}))}});
  const std::string stream = WorkbookStreamOf(RunOver(dir, original));
  EXPECT_EQ(CellFormat(stream, 0, 1), 15) << "B1: the row names XF 4095, which does not exist";
  EXPECT_EQ(CellFormat(stream, 1, 1), 15) << "B2: the row names XF 0, a style";
  EXPECT_EQ(CellFormat(stream, 2, 3), 15) << "D3: the column names XF 0, a style";
}

// Where the file has no RECALCID, one naming no engine is added, so that a
// reader that trusts the file's calculation state recalculates it.
TEST(WorkbookStream, AddsARecalculationMarkWhereThereWasNone) {
  TempDir dir;
  const std::string original = dir / "original.xls";
  syn::WriteXls(original, {{"Workbook", syn::Stream(Book(TwoStringSst(), {PlainCodes()}))}});
  const std::string stream = WorkbookStreamOf(RunOver(dir, original));
  xls::RecordReader reader(stream, 0);
  xls::Record record;
  int marks = 0;
  while (reader.Next(record) && record.type != xls::rt::kEof) {
    if (record.type == xls::rt::kRecalcId) {
      ++marks;
      EXPECT_EQ(xls::U32(record.data, 4), 0u);
    }
  }
  EXPECT_EQ(marks, 1);
}

TEST(WorkbookStream, CopyNamesItsStreamWorkbook) {
  TempDir dir;
  const std::string original = dir / "original.xls";
  const std::string stream = syn::Stream(Book(TwoStringSst(), {PlainCodes()}));
  // An Excel 5.0/95 copy beside it, which the patched file leaves out.
  syn::WriteXls(original, {{"WorkBook", stream}, {"Book", "\x09\x08\x08\x00\x00\x05\x05\x00"}});
  const CompoundFile copy = ReadCompoundFile(RunOver(dir, original));
  std::vector<std::string> names;
  for (const CfbEntry& entry : copy.root.children) names.push_back(entry.name);
  EXPECT_EQ(names, std::vector<std::string>{"Workbook"});
}

// A save that failed changes nothing in the engine: the next save writes
// the same, readable workbook.
TEST(WorkbookStream, SerializeCanBeMadeAgain) {
  const std::string bytes = syn::Stream(Book(TwoStringSst(), {PlainCodes()}));
  xls::WorkbookStream stream(bytes, "original.xls");
  stream.Write(0, 0, 1, std::u16string_view(u"new text"));
  stream.Write(0, 5, 5, 3.0);
  const std::string first = stream.Serialize();
  EXPECT_EQ(stream.Serialize(), first);
  xls::WorkbookStream again(first, "copy.xls");
  EXPECT_EQ(again.Read(0, 0, 1), CellValue(std::u16string(u"new text")));
  EXPECT_EQ(again.Read(0, 0, 0), CellValue(std::u16string(u"7sgFGt")));
  EXPECT_EQ(again.Read(0, 5, 5), CellValue(3.0));
}

// A sheet too large to be kept from the open is read again when it is used:
// it reads and takes writes as any other, and left unwritten it keeps its
// bytes.
TEST(WorkbookStream, ALargeSheetIsReadAgainWhenUsed) {
  std::string cells;
  for (int row = 0; row < 36000; ++row) {
    cells += syn::Row(row, 0, 2) + syn::Number(row, 0, 15, row) + syn::Number(row, 1, 15, -row);
  }
  const syn::SyntheticSheet large{"Large", syn::Dimensions(0, 35999, 0, 1), cells};
  const std::string bytes = syn::Stream(Book(TwoStringSst(), {PlainCodes(), large}));
  for (const bool write_large : {false, true}) {
    xls::WorkbookStream stream(bytes, "original.xls");
    stream.Write(0, 0, 1, std::u16string_view(u"new text"));
    EXPECT_EQ(stream.Read(1, 30000, 1), CellValue(-30000.0));
    if (write_large) stream.Write(1, 30000, 1, 0.5);
    const std::string out = stream.Serialize();
    if (!write_large) {
      EXPECT_NE(out.find(cells), std::string::npos) << "the large sheet's cells";
    }
    xls::WorkbookStream again(out, "copy.xls");
    EXPECT_EQ(again.Read(0, 0, 1), CellValue(std::u16string(u"new text")));
    EXPECT_EQ(again.Read(1, 30000, 0), CellValue(30000.0));
    EXPECT_EQ(again.Read(1, 30000, 1), CellValue(write_large ? 0.5 : -30000.0));
  }
}

}  // namespace
}  // namespace solvane::sheet
