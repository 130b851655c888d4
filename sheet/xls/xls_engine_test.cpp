// The xls engine through the sheet interface, on real workbooks written by
// Excel and by LibreOffice. Every copy it writes is checked by readers we did
// not write: olefile and xlrd (every other stream byte for byte, every other
// cell as it was), ssconvert (no new warning) and a lint of the records.
#include "sheet/xls/xls_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/utf.h"
#include "platform/file.h"
#include "sheet/compound/compound_file.h"
#include "sheet/testing/planned_writes.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/testing/read_compound.h"
#include "sheet/xls/testing/synthetic_xls.h"
#include "sheet/xls/testing/verify.h"

namespace solvane::sheet {
namespace {

using testing_files::Bytes;
using testing_files::TempDir;
using testing_files::WriteFile;
using xls_testing::CellsJson;
using xls_testing::CompareXls;
using xls_testing::LintXls;
using xls_testing::WrittenCell;

const std::filesystem::path kFixtures = SOLVANE_FIXTURES_DIR;
const std::filesystem::path kTestData = SOLVANE_XLS_TESTDATA_DIR;

#define REQUIRE_FIXTURES()                                                     \
  SOLVANE_REQUIRE_FIXTURES(std::filesystem::exists(kFixtures / "MANIFEST.md"), \
                           "The real workbooks are not at " << kFixtures << "; nothing to check")

// One cell to write, and what reading it back must give.
struct Cell {
  std::string address;
  WriteValue value;
  CellValue expected;
};

std::string Text(const std::u16string& text) { return ToUtf8(text); }

WrittenCell Expected(const Cell& cell) {
  if (const auto* number = std::get_if<double>(&cell.expected)) {
    return {cell.address, false, "", *number};
  }
  return {cell.address, true, Text(std::get<std::u16string>(cell.expected)), 0};
}

// The run's steps on `original`: a copy by SaveAs, reopened, written, saved.
// Gives the copy's path.
std::string CopyWriteSave(XlsWorkbooks& engine, const TempDir& dir, const std::string& original,
                          const std::u16string& sheet, const std::vector<Cell>& cells) {
  const std::string picked = dir / std::filesystem::path(original).filename().string();
  if (picked != original) std::filesystem::copy_file(original, picked);
  const std::string name = std::filesystem::path(picked).filename().string();
  engine.Open(picked, Access::kReadOnly);
  const std::string copy = dir / ("copy-" + name);
  engine.Get(name).SaveAs(copy);
  engine.Close();
  EXPECT_EQ(Bytes(copy), Bytes(picked)) << "SaveAs copies byte for byte";
  engine.Open(copy, Access::kReadWrite);
  Worksheet& codes = engine.Get("copy-" + name).Sheets(sheet);
  for (const Cell& cell : cells) codes.Write(cell.address, cell.value);
  engine.Get("copy-" + name).Save();
  engine.Close();
  return copy;
}

// Reads the cells back through a fresh engine and has the independent
// readers compare the copy with the original.
void CheckCopy(const std::string& original, const std::string& copy, const std::u16string& sheet,
               const std::vector<Cell>& cells, const std::vector<std::string>& dropped = {}) {
  XlsWorkbooks engine;
  engine.Open(copy, Access::kReadOnly);
  Worksheet& written = engine.Get(std::filesystem::path(copy).filename().string()).Sheets(sheet);
  std::vector<WrittenCell> expected;
  for (const Cell& cell : cells) {
    EXPECT_EQ(written.Read(cell.address), cell.expected) << cell.address;
    expected.push_back(Expected(cell));
  }
  const std::string json = copy + ".cells.json";
  WriteFile(json, CellsJson(expected));
  EXPECT_EQ(CompareXls(original, copy, Text(sheet), json, dropped), "");
  EXPECT_EQ(LintXls(copy, {Text(sheet)}), "");
  std::filesystem::remove(json);
}

// Cells of every kind a run writes, over empty and occupied cells: texts
// (one with a lone surrogate), 16-bit integers, numbers RK holds exactly and
// one it does not, and the later write to a cell winning.
std::vector<Cell> Mixed() {
  return {
      {"A1", std::u16string_view(u"over"), std::u16string(u"over")},
      {"B2", std::u16string_view(u"s"), std::u16string(u"s")},
      {"C2", std::int16_t{10}, 10.0},
      {"D2", 0.1, 0.1},
      {"E2", 7.0, 7.0},
      {"B3", std::u16string_view(u"\u20AC\xD835"), std::u16string(u"\u20AC\uFFFD")},
      {"C3", std::u16string_view(u"\xDC00x"), std::u16string(u"\uFFFDx")},
      {"B4", std::u16string_view(u"first"), std::u16string(u"last")},
      {"B4", std::u16string_view(u"last"), std::u16string(u"last")},
      {"C5", std::u16string_view(u"\u03B1\u03B2"), std::u16string(u"\u03B1\u03B2")},
      {"CE7", std::u16string_view(u"Check Code"), std::u16string(u"Check Code")},
      {"IV300", 1e300, 1e300},
  };
}

// The cells of Mixed() minus the overwritten first write, as they must read.
std::vector<Cell> Final(std::vector<Cell> cells) {
  std::vector<Cell> out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < cells.size(); ++j)
      later |= cells[j].address == cells[i].address;
    if (!later) out.push_back(cells[i]);
  }
  return out;
}

struct FixtureSheet {
  const char* file;
  const char16_t* sheet;
  std::vector<std::string> dropped;
};

void PrintTo(const FixtureSheet& c, std::ostream* out) {
  *out << c.file << ", sheet \"" << Text(c.sheet) << '"';
}

// The case's name for gtest: the workbook's file name without ".xls", then
// the sheet's, letters and digits kept, any other ASCII character made "_"
// and any other UTF-16 unit, or byte of the file name, as U and four hex
// digits ("U2202").
std::string FixtureName(const ::testing::TestParamInfo<FixtureSheet>& info) {
  std::string name;
  const auto keep = [&name](char16_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += static_cast<char>(c);
    } else if (c < 0x80) {
      name += '_';
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      name += 'U';
      for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(c >> shift) & 0xF];
    }
  };
  const std::string_view file = info.param.file;
  for (const char c : file.substr(0, file.rfind(".xls"))) keep(static_cast<unsigned char>(c));
  keep('_');
  for (const char16_t* c = info.param.sheet; *c; ++c) keep(*c);
  return name;
}

class FixtureWrite : public ::testing::TestWithParam<FixtureSheet> {};

TEST_P(FixtureWrite, WrittenCellsReadBackAndNothingElseChanges) {
  REQUIRE_FIXTURES();
  const FixtureSheet& c = GetParam();
  TempDir dir;
  XlsWorkbooks engine;
  const std::string original = (kFixtures / c.file).string();
  const std::string copy = CopyWriteSave(engine, dir, original, c.sheet, Mixed());
  CheckCopy(original, copy, c.sheet, Final(Mixed()), c.dropped);
  const CompoundFile file = ReadCompoundFile(copy);
  const std::string& stream = file.FindStream("Workbook")->bytes;
  // The container is the original's but for the workbook stream's sectors,
  // the allocation tables and the directory; LibreOffice and ssconvert read
  // every formula as the original's.
  WriteFile(copy + ".stream", stream);
  std::vector<std::string> check{SOLVANE_CFB_CHECK, "copy"};
  for (const std::string& dropped : c.dropped) check.insert(check.end(), {"--removed", dropped});
  check.insert(check.end(), {"--", original, copy, "Workbook", copy + ".stream"});
  EXPECT_EQ(xls_testing::RunChecker(check), "");
  std::vector<std::string> written;
  for (const Cell& cell : Final(Mixed())) written.push_back(Text(c.sheet) + "!" + cell.address);
  EXPECT_EQ(xls_testing::CompareFormulas(original, copy, written, true), "");
  // Marked for a full recalculation on open: a RECALCID naming no engine.
  xls::RecordReader reader(stream, 0);
  xls::Record record;
  while (reader.Next(record) && record.type != xls::rt::kEof) {
    if (record.type == xls::rt::kRecalcId) {
      EXPECT_EQ(xls::U32(record.data, 4), 0u);
    }
  }
}

// Workbooks from Excel 97 to 2010 (with INDEX and DBCELL, MULRK rows, a
// string table over CONTINUE records, VBA, a 1904 date system, non-ASCII
// sheet names), one from LibreOffice (no INDEX at all), and a file with an
// Excel 5.0/95 copy of the workbook, which is left out of the patched file.
INSTANTIATE_TEST_SUITE_P(
    Workbooks, FixtureWrite,
    ::testing::Values(FixtureSheet{"excel2003_3sheets_rk_formula.xls", u"Sheet1", {}},
                      FixtureSheet{"excel2003_3sheets_rk_formula.xls", u"Sheet2", {}},
                      FixtureSheet{"excel2000_chinese_4sheets_sst_continue.xls", u"questions", {}},
                      FixtureSheet{"excel2000_chinese_4sheets_sst_continue.xls", u"topics", {}},
                      FixtureSheet{"excel_long_strings_sst_continue.xls", u"Sheet1", {}},
                      FixtureSheet{"excel2003_defined_names_formulas.xls", u"Sheet3", {}},
                      FixtureSheet{"excel2000_dates.xls", u"DateTest", {}},
                      FixtureSheet{"excel97_formatting_fonts_colours.xls", u"Format", {}},
                      FixtureSheet{"vba_macro_module1.xls", u"Sheet1", {}},
                      FixtureSheet{"nonascii_sheet_names_1904_dates.xls", u"\u2202", {}},
                      FixtureSheet{"libreoffice_calc_german_4sheets.xls", u"Bl\u00E4tt3", {}},
                      FixtureSheet{"libreoffice_calc_german_4sheets.xls", u"Formate", {}},
                      FixtureSheet{"dual_stream_book_and_workbook.xls", u"Report 1", {"Book"}}),
    FixtureName);

// The replays of a plan that is a plain function, counted.
int replays = 0;
void CountedPlan(Worksheet&, CellWriter& into) {
  ++replays;
  into.Write("D1", 1.0);
}

// The copy SaveAs made, opened again unwritten with the plan it was checked
// with, is not replayed a second time; once it has been saved, it is.
TEST(XlsEngine, ACopyCheckedWithAPlanIsNotReplayedAgain) {
  TempDir dir;
  std::filesystem::copy_file(kTestData / "shared_and_array_formulas.xls", dir / "f.xls");
  XlsWorkbooks engine;
  const WriteScope plan{u"Codes", CountedPlan};
  replays = 0;
  engine.Open(dir / "f.xls", Access::kReadOnly, plan);
  engine.Get("f.xls").SaveAs(dir / "copy.xls");
  engine.Close();
  engine.Open(dir / "copy.xls", Access::kReadWrite, plan);
  EXPECT_EQ(replays, 1);
  engine.Get("copy.xls").Sheets(u"Codes").Write("D1", 2.0);
  engine.Get("copy.xls").Save();
  engine.Close();
  engine.Open(dir / "copy.xls", Access::kReadWrite, plan);
  EXPECT_EQ(replays, 2);
  // A closure is replayed at every open.
  engine.Close();
  engine.Open(dir / "copy.xls", Access::kReadWrite, testing_files::WritesAt(u"Codes", {"B1"}));
  engine.Close();
  EXPECT_EQ(testing_files::ErrorNumberOf([&] {
              engine.Open(dir / "copy.xls", Access::kReadWrite,
                          testing_files::WritesAt(u"Codes", {"C1"}));
            }),
            kErrPartOfArray);
}

TEST(XlsEngine, SheetsAreFoundIgnoringCase) {
  REQUIRE_FIXTURES();
  XlsWorkbooks engine;
  engine.Open((kFixtures / "excel2000_chinese_4sheets_sst_continue.xls").string(),
              Access::kReadOnly);
  Workbook& book = engine.Get("excel2000_chinese_4sheets_sst_continue.xls");
  EXPECT_EQ(&book.Sheets(u"QUESTIONS"), &book.Sheets(u"questions"));
  EXPECT_EQ(book.Sheets(u"Questions").Read("A1"), CellValue(std::u16string(u"QUESTIONID")));
  try {
    book.Sheets(u"Codes");
    ADD_FAILURE() << "no sheet Codes";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrNoSuchSheet);
  }
}

TEST(XlsEngine, ReadsCachedFormulaResults) {
  REQUIRE_FIXTURES();
  XlsWorkbooks engine;
  engine.Open((kFixtures / "excel2003_defined_names_formulas.xls").string(), Access::kReadOnly);
  Worksheet& sheet = engine.Get("excel2003_defined_names_formulas.xls").Sheets(u"Sheet3");
  // A text result comes from the formula's STRING record, a number from the
  // formula itself; neither is recalculated.
  int texts = 0, numbers = 0;
  for (int row = 1; row <= 27; ++row) {
    for (char column = 'A'; column <= 'N'; ++column) {
      const CellValue value = sheet.Read(std::string(1, column) + std::to_string(row));
      texts += std::holds_alternative<std::u16string>(value);
      numbers += std::holds_alternative<double>(value);
    }
  }
  EXPECT_GT(texts, 10);
  EXPECT_GT(numbers, 10);
}

// Many new strings: the string table grows by new CONTINUE records, strings
// land exactly at and across record boundaries, and a long one spans several.
TEST(XlsEngine, StringTableGrowsOverRecordBoundaries) {
  REQUIRE_FIXTURES();
  std::vector<Cell> cells;
  // Strings of 8,224 bytes each (3 of header, 8,221 of text): one fills a
  // record to its last byte, so the next starts a record of its own.
  for (int i = 0; i < 3; ++i) {
    std::u16string text(8221, static_cast<char16_t>(u'a' + i));
    cells.push_back({"B" + std::to_string(i + 1), std::u16string_view(), text});
  }
  std::u16string wide(9000, u'\u2202');  // 16-bit text over three records
  cells.push_back({"C1", std::u16string_view(), wide});
  for (int i = 0; i < 3000; ++i) {
    std::u16string text = FromUtf8("text " + std::to_string(i));
    cells.push_back({"D" + std::to_string(i + 1), std::u16string_view(), text});
  }
  for (Cell& cell : cells)
    cell.value = std::u16string_view(std::get<std::u16string>(cell.expected));
  for (const char* file :
       {"excel_long_strings_sst_continue.xls", "libreoffice_calc_german_4sheets.xls"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    XlsWorkbooks engine;
    const std::string original = (kFixtures / file).string();
    const std::u16string sheet = std::string(file).rfind("libre", 0) == 0 ? u"Formate" : u"Sheet1";
    const std::string copy = CopyWriteSave(engine, dir, original, sheet, cells);
    CheckCopy(original, copy, sheet, cells);
  }
}

// Writes `file` to the new file `path`.
void WriteNew(const CompoundFile& file, const std::string& path) {
  platform::File out = testing_files::NewFile(path, static_cast<std::filesystem::perms>(0644));
  ASSERT_TRUE(out.IsOpen()) << path;
  WriteCompoundFile(file, out);
}

// A v4 compound file (4,096-byte sectors) stays one. xlrd reads no such
// file, so the copy is compared with its original once both are stored
// with 512-byte sectors again.
TEST(XlsEngine, KeepsFourKilobyteSectors) {
  REQUIRE_FIXTURES();
  TempDir dir;
  const std::string v3 = (kFixtures / "excel2003_3sheets_rk_formula.xls").string();
  CompoundFile file = ReadCompoundFile(v3);
  file.sector_shift = 12;
  const std::string original = dir / "v4.xls";
  WriteNew(file, original);
  XlsWorkbooks engine;
  const std::string copy = CopyWriteSave(engine, dir, original, u"Sheet1", Mixed());
  CompoundFile written = ReadCompoundFile(copy);
  EXPECT_EQ(written.sector_shift, 12);
  written.sector_shift = 9;
  WriteNew(written, dir / "copy-v3.xls");
  CheckCopy(v3, dir / "copy-v3.xls", u"Sheet1", Final(Mixed()));
}

// The largest sheet a run fills: 32,767 rows of 82 slot columns. The
// workbook stream grows past what the header's 109 FAT sector slots hold.
TEST(XlsEngine, LargestRunFillsEveryColumn) {
  TempDir dir;
  const std::string original = (kTestData / "shared_and_array_formulas.xls").string();
  std::filesystem::copy_file(original, dir / "big.xls");
  XlsWorkbooks engine;
  engine.Open(dir / "big.xls", Access::kReadOnly);
  engine.Get("big.xls").SaveAs(dir / "copy.xls");
  engine.Close();
  engine.Open(dir / "copy.xls", Access::kReadWrite);
  Worksheet& sheet = engine.Get("copy.xls").Sheets(u"Codes");
  const char16_t* texts[] = {u"s", u"FG", u"M", u"Check Code"};
  std::string address;
  for (int row = 10; row < 10 + 32767 && row <= 65536; ++row) {
    for (int column = 2; column <= 83; ++column) {
      address.clear();
      for (int c = column; c > 0; c = (c - 1) / 26)
        address.insert(address.begin(), static_cast<char>('A' + (c - 1) % 26));
      address += std::to_string(row);
      if (column % 3 == 0) {
        sheet.Write(address, std::int16_t{10});
      } else {
        sheet.Write(address, std::u16string_view(texts[(row + column) % 4]));
      }
    }
  }
  engine.Get("copy.xls").Save();
  engine.Close();
  EXPECT_GT(std::filesystem::file_size(dir / "copy.xls"), 7u << 20);
  EXPECT_EQ(LintXls(dir / "copy.xls", {"Codes"}), "");
  engine.Open(dir / "copy.xls", Access::kReadOnly);
  Worksheet& back = engine.Get("copy.xls").Sheets(u"Codes");
  EXPECT_EQ(back.Read("B10"), CellValue(std::u16string(u"s")));
  EXPECT_EQ(back.Read("CE32776"), CellValue(std::u16string(u"Check Code")));
  EXPECT_EQ(back.Read("C32776"), CellValue(10.0));
  EXPECT_EQ(back.Read("B1"), CellValue(2.0)) << "the formulas before the written rows stay";
}

// A plain formula at a written cell goes, with its text result; the
// formulas around it stay. Sheet3 holds formulas with number and text
// results in A13:B15 and C22:E25.
TEST(XlsEngine, PlainFormulasAtWrittenCellsAreReplaced) {
  REQUIRE_FIXTURES();
  TempDir dir;
  XlsWorkbooks engine;
  const std::string original = (kFixtures / "excel2003_defined_names_formulas.xls").string();
  std::vector<Cell> cells;
  for (const char* address : {"A13", "B14", "C22", "E23", "A26"}) {
    cells.push_back({address, std::u16string_view(u"slot"), std::u16string(u"slot")});
  }
  cells.push_back({"A15", 12.5, 12.5});
  const std::string copy = CopyWriteSave(engine, dir, original, u"Sheet3", cells);
  CheckCopy(original, copy, u"Sheet3", cells);
}

// Where the data of the first record of `type` in the workbook stream's
// sheet (the one sheet of the bundled workbooks) starts, or 0.
std::size_t FindInSheet(const std::string& stream, std::uint16_t type) {
  xls::RecordReader reader(stream, 0);
  xls::Record record;
  int bofs = 0;
  while (reader.Next(record)) {
    bofs += record.type == xls::rt::kBof;
    if (bofs == 2 && record.type == type) return record.offset + 4;
  }
  return 0;
}

// Writing the first cell of a shared formula (B1:B4 of the bundled workbook
// share =A1+1, anchored at B1) keeps the file in the engine: each other cell
// gets the formula for itself, in rows the run writes (row 3) or not, and
// LibreOffice and Gnumeric read every formula as before, the array C1:C2
// too. A shared formula's other cells are replaced on their own, as before.
TEST(XlsEngine, AWrittenSharedFormulaLeavesItsOtherCellsTheirFormula) {
  XlsWorkbooks engine;
  const std::string original = (kTestData / "shared_and_array_formulas.xls").string();
  using testing_files::WritesAt;
  EXPECT_NO_THROW(engine.Open(original, Access::kReadOnly, WritesAt(u"codes", {"B1", "CE3"})));
  engine.Close();
  for (const std::vector<std::string>& written :
       {std::vector<std::string>{"B1", "CE3"}, std::vector<std::string>{"B3", "B4"}}) {
    TempDir case_dir;
    std::vector<Cell> cells;
    std::vector<std::string> formulas_written;
    for (const std::string& address : written) {
      cells.push_back({address, std::u16string_view(u"slot"), std::u16string(u"slot")});
      formulas_written.push_back("Codes!" + address);
    }
    const std::string copy = CopyWriteSave(engine, case_dir, original, u"Codes", cells);
    CheckCopy(original, copy, u"Codes", cells);
    EXPECT_EQ(xls_testing::CompareFormulas(original, copy, formulas_written), "") << written[0];
    // The copy holds no shared formula any more where its first cell went.
    CompoundFile file = ReadCompoundFile(copy);
    EXPECT_EQ(FindInSheet(file.FindStream("Workbook")->bytes, xls::rt::kShrFmla) == 0,
              written[0] == "B1");
  }
}

namespace syn = xls::testing;

// A FORMULA record at 0-based `row`, `column` with the number `result`,
// options `options` and tokens `tokens`.
std::string FormulaRecord(int row, int column, double result, unsigned options,
                          const std::string& tokens) {
  std::string number(8, '\0');
  std::memcpy(number.data(), &result, 8);
  return syn::Rec(xls::rt::kFormula, syn::U16(row) + syn::U16(column) + syn::U16(15) + number +
                                         syn::U16(options) + syn::U32(0) +
                                         syn::U16(static_cast<unsigned>(tokens.size())) + tokens);
}
// The tokens of a cell of a shared formula, an array or a data table
// (`ptg` 0x01 or 0x02) whose first cell is at `row`, `column`.
std::string PointerTo(int row, int column, char ptg = 0x01) {
  return std::string(1, ptg) + syn::U16(row) + syn::U16(column);
}

// A shared formula over two columns (B1:C2 share =A1+1, as Excel saves a
// formula filled right and down) whose first cell is written: the three
// other cells, one of them in the row written, keep the formula and their
// results, as xlrd, LibreOffice and ssconvert read them.
TEST(XlsEngine, AWrittenSharedFormulaOverTwoColumnsLeavesItsOtherCellsTheirFormula) {
  // A reference to the cell to the left, relative, then + 1.
  const std::string left_plus_one = std::string("\x4C\x00\x00\xFF\xC0\x1E\x01\x00\x03", 9);
  const std::string shared =
      syn::Rec(xls::rt::kShrFmla, syn::U16(0) + syn::U16(1) + std::string("\x01\x02\x00\x04", 4) +
                                      syn::U16(9) + left_plus_one);
  syn::SyntheticBook book;
  book.sst = syn::Sst({"END"});
  book.sheets.push_back({"Codes", syn::Dimensions(0, 2, 0, 2),
                         syn::Row(0, 0, 3) + syn::Number(0, 0, 15, 1) +
                             FormulaRecord(0, 1, 2, 8, PointerTo(0, 1)) + shared +
                             FormulaRecord(0, 2, 3, 8, PointerTo(0, 1)) + syn::Row(1, 0, 3) +
                             syn::Number(1, 0, 15, 2) + FormulaRecord(1, 1, 3, 8, PointerTo(0, 1)) +
                             FormulaRecord(1, 2, 4, 8, PointerTo(0, 1)) + syn::Row(2, 0, 1) +
                             syn::LabelSst(2, 0, 15, 0)});
  TempDir dir;
  const std::string original = dir / "filled.xls";
  syn::WriteXls(original, {{"Workbook", syn::Stream(book)}});
  XlsWorkbooks engine;
  const std::vector<Cell> cells = {{"B1", 7.5, 7.5}, {"A2", 9.0, 9.0}};
  const std::string copy = CopyWriteSave(engine, dir, original, u"Codes", cells);
  CheckCopy(original, copy, u"Codes", cells);
  EXPECT_EQ(xls_testing::CompareFormulas(original, copy, {"Codes!B1", "Codes!A2"}), "");
}

// A shared formula whose tokens its other cells could not each take soundly
// (here a reference in absolute form marked relative, which the format does
// not allow there) is declined at the open, when the run writes its first
// cell, and only then.
TEST(XlsEngine, ASharedFormulaItsCellsCannotTakeIsDeclined) {
  TempDir dir;
  CompoundFile file = ReadCompoundFile((kTestData / "shared_and_array_formulas.xls").string());
  std::string& stream = file.FindStream("Workbook")->bytes;
  const std::size_t shared = FindInSheet(stream, xls::rt::kShrFmla);
  ASSERT_NE(shared, 0u);
  ASSERT_EQ(stream[shared + 10], '\x4C') << "the formula starts with a relative reference";
  stream[shared + 10] = '\x44';
  const std::string path = dir / "odd.xls";
  WriteNew(file, path);
  using testing_files::WritesAt;
  XlsWorkbooks engine;
  try {
    engine.Open(path, Access::kReadOnly, WritesAt(u"Codes", {"C5", "B1"}));
    ADD_FAILURE() << "the open took the file";
  } catch (const XlsDeclined& e) {
    EXPECT_NE(std::string(e.what()).find("Cell B1 "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("(0x44)"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(engine.Open(path, Access::kReadOnly, WritesAt(u"Codes", {"B2", "B4", "C5"})));
}

// A write into an array formula (C1:C2 of the bundled workbook) or a data
// table (E1:E2 of one made here) fails at that write, naming the cell and
// the range, and is no decline: no spreadsheet program changes one cell of
// an array, so the open does not send the file anywhere.
TEST(XlsEngine, AWriteIntoAnArrayFailsNamingTheArray) {
  TempDir dir;
  syn::SyntheticBook book;
  // TABLE: its range, options, and the input cells of its rows and columns.
  const std::string table = syn::Rec(
      xls::rt::kTable, syn::U16(0) + syn::U16(1) + std::string("\x04\x04", 2) + syn::U16(0) +
                           syn::U16(0) + syn::U16(0) + syn::U16(0) + syn::U16(0));
  book.sheets.push_back({"Codes", syn::Dimensions(0, 1, 4, 4),
                         syn::Row(0, 4, 5) + FormulaRecord(0, 4, 1, 0, PointerTo(0, 4, 0x02)) +
                             table + syn::Row(1, 4, 5) +
                             FormulaRecord(1, 4, 2, 0, PointerTo(0, 4, 0x02))});
  const std::string made = dir / "table.xls";
  syn::WriteXls(made, {{"Workbook", syn::Stream(book)}});
  struct Case {
    std::string file;
    const char* address;
    const char* range;
  };
  const std::string bundled = (kTestData / "shared_and_array_formulas.xls").string();
  for (const Case& c : {Case{bundled, "C1", "C1:C2"}, Case{bundled, "C2", "C1:C2"},
                        Case{made, "E1", "E1:E2"}, Case{made, "E2", "E1:E2"}}) {
    XlsWorkbooks engine;
    using testing_files::WritesAt;
    // Planned at the open, the write fails there, before any copy.
    EXPECT_EQ(testing_files::ErrorNumberOf([&] {
                engine.Open(c.file, Access::kReadOnly, WritesAt(u"Codes", {"B1", c.address}));
              }),
              kErrPartOfArray);
    engine.Open(c.file, Access::kReadOnly, WritesAt(u"Codes", {"B1", "D1"}));
    Worksheet& sheet =
        engine.Get(std::filesystem::path(c.file).filename().string()).Sheets(u"Codes");
    try {
      sheet.Write(c.address, std::u16string_view(u"x"));
      ADD_FAILURE() << "wrote " << c.address;
    } catch (const Declined& e) {
      ADD_FAILURE() << "declined " << c.address << ": " << e.what();
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kErrPartOfArray);
      EXPECT_NE(std::string(e.what()).find("Cell " + std::string(c.address) + " "),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.range), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(sheet.Write("D1", std::u16string_view(u"x")));
  }
}

// A formula saved without a result that can be trusted is never read as
// something it does not hold. NoSavedResult, a decline that the office,
// which calculates, can take: a stand-in result from a writer that does not
// calculate, whose options ask for the formula to be calculated when the
// file is opened (as Spreadsheet::WriteExcel saves it, with the number 0); a
// text result without its text; an empty text from a formula that cannot
// give one (as xlwt saves every formula). An empty text from a formula that
// may give one reads as an empty cell: Excel saves such a result so, and
// xlwt's is the same to the byte.
TEST(XlsEngine, AFormulaWithoutASavedResultIsNotRead) {
  // ="E"&"ND", and =A9
  const std::string end = std::string(
      "\x17\x01\x00"
      "E"
      "\x17\x02\x00"
      "ND"
      "\x08",
      10);
  const std::string a9 = std::string("\x44\x08\x00\x00\xC0", 5);
  auto special = [](int kind) {  // a result that is no number
    return std::string(1, static_cast<char>(kind)) + std::string(5, '\0') + syn::U16(0xFFFF);
  };
  const std::string zero(8, '\0');
  auto formula = [](int row, const std::string& result, unsigned options,
                    const std::string& tokens) {
    return syn::Rec(xls::rt::kFormula, syn::U16(row) + syn::U16(0) + syn::U16(15) + result +
                                           syn::U16(options) + syn::U32(0) +
                                           syn::U16(static_cast<unsigned>(tokens.size())) + tokens);
  };
  syn::SyntheticBook book;
  book.sst = syn::Sst({"END"});
  book.sheets.push_back(
      {"Codes", syn::Dimensions(0, 5, 0, 0),
       syn::Row(0, 0, 1) + formula(0, zero, 0x0003, end) + syn::Row(1, 0, 1) +
           formula(1, special(0), 0, end) + syn::Row(2, 0, 1) + formula(2, special(3), 0, end) +
           syn::Row(3, 0, 1) + formula(3, special(3), 0, a9) + syn::Row(4, 0, 1) +
           formula(4, zero, 0x0001, end) + syn::Row(5, 0, 1) + syn::LabelSst(5, 0, 15, 0)});
  TempDir dir;
  const std::string path = dir / "uncalculated.xls";
  syn::WriteXls(path, {{"Workbook", syn::Stream(book)}});
  XlsWorkbooks engine;
  engine.Open(path, Access::kReadOnly);
  Worksheet& sheet = engine.Get("uncalculated.xls").Sheets(u"Codes");
  for (const char* address : {"A1", "A2", "A3"}) {
    try {
      sheet.Read(address);
      ADD_FAILURE() << address << " was read";
    } catch (const Declined& e) {
      EXPECT_NE(std::string(e.what()).find("Cell " + std::string(address) + " "),
                std::string::npos);
      EXPECT_NE(std::string(e.what()).find("without its result"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(sheet.Read("A4"), CellValue()) << "an empty text";
  EXPECT_EQ(sheet.Read("A5"), CellValue(0.0)) << "a volatile formula's result, as Excel saves it";
  EXPECT_EQ(sheet.Read("A6"), CellValue(std::u16string(u"END")));
}

// Every formula of the real workbooks, from Excel and LibreOffice, has a
// result the engine reads.
TEST(XlsEngine, EveryRealFormulaHasASavedResult) {
  REQUIRE_FIXTURES();
  int formulas = 0;
  std::vector<std::filesystem::directory_entry> files;
  for (const auto& folder : {kFixtures, kTestData}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry);
  }
  for (const auto& entry : files) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".xls") continue;
    XlsWorkbooks engine;
    try {
      engine.Open(path, Access::kReadOnly);
    } catch (const Error&) {
      continue;  // encrypted, damaged or older: other tests
    }
    Workbook& book = engine.Get(entry.path().filename().string());
    std::istringstream lines(
        xls_testing::RunChecker({SOLVANE_XLS_TESTING_DIR "/formula_cells.py", "--", path}));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;  // RunChecker's note that the lister printed
      EXPECT_NO_THROW(book.Sheets(FromUtf8(line.substr(0, tab))).Read(line.substr(tab + 1)))
          << path << ": " << line;
      ++formulas;
    }
  }
  EXPECT_GT(formulas, 20);
}

// A record the engine does not know, standing between two cells, is declined
// at the open, before any copy is made, so another engine can take the file.
TEST(XlsEngine, UnknownRecordInsideTheCellsIsDeclinedAtTheOpen) {
  TempDir dir;
  CompoundFile file = ReadCompoundFile((kTestData / "shared_and_array_formulas.xls").string());
  std::string& stream = file.FindStream("Workbook")->bytes;
  // The workbook's one sheet is its last substream: put a MERGEDCELLS
  // record (no ranges) right after the sheet's first cell.
  xls::RecordReader reader(stream, 0);
  xls::Record record;
  std::size_t cell_end = 0;
  int bofs = 0;
  while (reader.Next(record) && cell_end == 0) {
    bofs += record.type == xls::rt::kBof;
    if (bofs == 2 && (record.type == xls::rt::kRk || record.type == xls::rt::kNumber)) {
      cell_end = record.end();
    }
  }
  ASSERT_NE(cell_end, 0u);
  stream.insert(cell_end, std::string("\xE5\x00\x02\x00\x00\x00", 6));
  const std::string path = dir / "odd.xls";
  WriteNew(file, path);
  XlsWorkbooks engine;
  EXPECT_THROW(engine.Open(path, Access::kReadOnly), XlsDeclined);
}

TEST(XlsEngine, RefusesWhatItCannotPatch) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    int number;  // 0: declined for another engine
  };
  const Case cases[] = {
      {"encrypted_rc4_password_is_password.xls", kErrEncrypted},
      {"corrupt_truncated_ole_msat.xls", kErrNotWorkbook},
      {"excel95_biff7_japanese_2sheets.xls", 0},
      {"excel_biff4_raw_worksheet.xls", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    XlsWorkbooks engine;
    try {
      engine.Open((kFixtures / c.file).string(), Access::kReadOnly);
      ADD_FAILURE() << "opened";
    } catch (const XlsDeclined& e) {
      EXPECT_EQ(c.number, 0) << e.what();
      EXPECT_NE(std::string(e.what()).find("LibreOffice"), std::string::npos) << e.what();
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number) << e.what();
    }
  }
}

TEST(XlsEngine, RefusesFilesThatAreNoWorkbook) {
  TempDir dir;
  WriteFile(dir / "empty.xls", "");
  WriteFile(dir / "text.xls", "code\n7sgFGt/Mv-V\nEND\n");
  std::filesystem::create_directory(dir / "folder.xls");
  // A compound file's start, then 300 MB of nothing (a sparse file): more
  // than is read, refused before it is.
  WriteFile(dir / "huge.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  std::filesystem::resize_file(dir / "huge.xls", std::uintmax_t{300} << 20);
  const std::pair<std::string, int> cases[] = {
      {dir / "huge.xls", kErrNotWorkbook},     {dir / "empty.xls", kErrNotWorkbook},
      {dir / "text.xls", kErrNotWorkbook},     {dir / "folder.xls", kErrNotWorkbook},
      {dir / "missing.xls", kErrFileNotFound}, {"", kErrFileNotFound},
  };
  for (const auto& [path, number] : cases) {
    XlsWorkbooks engine;
    try {
      engine.Open(path, Access::kReadOnly);
      ADD_FAILURE() << path << " opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), number) << path << ": " << e.what();
    }
  }
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(XlsEngine, SaveAsNeverOverwritesAndKeepsTheFilesRights) {
  REQUIRE_FIXTURES();
  TempDir dir;
  const std::string picked = dir / "private.xls";
  std::filesystem::copy_file(kFixtures / "excel2000_dates.xls", picked);
  ::chmod(picked.c_str(), 0600);
  WriteFile(dir / "taken.xls", "mine");
  XlsWorkbooks engine;
  engine.Open(picked, Access::kReadOnly);
  Workbook& book = engine.Get("private.xls");
  try {
    book.SaveAs(dir / "taken.xls");
    ADD_FAILURE() << "overwrote";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrFileExists);
  }
  EXPECT_EQ(Bytes(dir / "taken.xls"), "mine");
  book.SaveAs(dir / "copy.xls");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "copy.xls").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A read-only workbook's copy is one its owner can save into.
  ::chmod(picked.c_str(), 0444);
  engine.Close();
  engine.Open(picked, Access::kReadOnly);
  engine.Get("private.xls").SaveAs(dir / "copy2.xls");
  ASSERT_EQ(::stat((dir / "copy2.xls").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~CurrentUmask());
  // Saving the read-only picked file is refused; its copy may be saved.
  engine.Close();
  engine.Open(picked, Access::kReadOnly);
  EXPECT_THROW(engine.Get("private.xls").Save(), Error);
}

// A save that cannot finish leaves the file as it was and no stray file.
TEST(XlsEngine, FailedSaveLeavesTheFileAsItWas) {
  REQUIRE_FIXTURES();
  TempDir dir;
  const std::string copy = dir / "copy.xls";
  std::filesystem::copy_file(kFixtures / "excel2000_dates.xls", copy);
  const std::string before = Bytes(copy);
  XlsWorkbooks engine;
  engine.Open(copy, Access::kReadWrite);
  engine.Get("copy.xls").Sheets(u"DateTest").Write("B2", std::u16string_view(u"x"));
  // Swapped for a link between the open and the save: nothing is written
  // through the link.
  std::filesystem::rename(copy, dir / "moved.xls");
  WriteFile(dir / "target", "keep me");
  std::filesystem::create_symlink(dir / "target", copy);
  EXPECT_THROW(engine.Get("copy.xls").Save(), Error);
  EXPECT_EQ(Bytes(dir / "target"), "keep me");
  EXPECT_EQ(Bytes(dir / "moved.xls"), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy.xls", "moved.xls", "target"}));
}

// The copy is of the file the open read. Swapped for a link to another
// file between the open and SaveAs (another user who owns the folder could),
// the picked path would hand over that file's bytes.
TEST(XlsEngine, CopyIsOfTheFileThatWasRead) {
  TempDir dir;
  const std::string picked = dir / "picked.xls";
  std::filesystem::copy_file(kTestData / "protected_sheet.xls", picked);
  const std::string before = Bytes(picked);
  WriteFile(dir / "secret", "another file's bytes");
  XlsWorkbooks engine;
  engine.Open(picked, Access::kReadOnly);
  std::filesystem::remove(picked);
  std::filesystem::create_symlink(dir / "secret", picked);
  engine.Get("picked.xls").SaveAs(dir / "copy.xls");
  EXPECT_EQ(Bytes(dir / "copy.xls"), before);
}

// A copy the engine made is read again only while it is that file: swapped
// for a link to another workbook before the run opens it to write, it is
// not opened.
TEST(XlsEngine, ACopyReplacedAfterItWasMadeIsNotOpened) {
  TempDir dir;
  std::filesystem::copy_file(kTestData / "protected_sheet.xls", dir / "picked.xls");
  std::filesystem::copy_file(kTestData / "shared_and_array_formulas.xls", dir / "other.xls");
  XlsWorkbooks engine;
  engine.Open(dir / "picked.xls", Access::kReadOnly);
  engine.Get("picked.xls").SaveAs(dir / "copy.xls");
  engine.Close();
  std::filesystem::remove(dir / "copy.xls");
  std::filesystem::create_symlink(dir / "other.xls", dir / "copy.xls");
  EXPECT_EQ(
      testing_files::ErrorNumberOf([&] { engine.Open(dir / "copy.xls", Access::kReadWrite); }),
      kErrCannotWrite);
}

// A save that failed for want of space leaves the engine as it was: the
// next save writes the same, readable workbook.
TEST(XlsEngine, SaveAfterAFailedSaveIsWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  TempDir dir;
  const std::string mount_point = dir / "disk";
  std::filesystem::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const std::string copy = mount_point + "/copy.xls";
  std::filesystem::copy_file(kTestData / "shared_and_array_formulas.xls", copy);
  XlsWorkbooks engine;
  engine.Open(copy, Access::kReadWrite);
  Worksheet& codes = engine.Get("copy.xls").Sheets(u"Codes");
  codes.Write("D2", std::u16string_view(u"a new text"));
  codes.Write("D3", std::u16string_view(u"another"));
  // Fill the disk, so that the save cannot finish.
  const std::string filler = mount_point + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  EXPECT_EQ(testing_files::ErrorNumberOf([&] { engine.Get("copy.xls").Save(); }), kErrCannotWrite);
  std::filesystem::remove(filler);
  engine.Get("copy.xls").Save();
  engine.Close();
  XlsWorkbooks reader;
  reader.Open(copy, Access::kReadOnly);
  Worksheet& saved = reader.Get("copy.xls").Sheets(u"Codes");
  EXPECT_EQ(saved.Read("D2"), CellValue(std::u16string(u"a new text")));
  EXPECT_EQ(saved.Read("D3"), CellValue(std::u16string(u"another")));
  EXPECT_EQ(LintXls(copy, {"Codes"}), "");
  // xlrd reads it as the original with the two writes.
  WriteFile(dir / "cells.json",
            CellsJson({{"D2", true, "a new text", 0}, {"D3", true, "another", 0}}));
  EXPECT_EQ(CompareXls((kTestData / "shared_and_array_formulas.xls").string(), copy, "Codes",
                       dir / "cells.json"),
            "");
}

// A sheet protected in LibreOffice (protected_sheet.fods, stored as .xls):
// its cells are locked but for C2.
TEST(XlsEngine, ProtectedSheetRefusesLockedCells) {
  const std::string path = (kTestData / "protected_sheet.xls").string();
  XlsWorkbooks engine;
  engine.Open(path, Access::kReadOnly);
  Worksheet& sheet = engine.Get("protected_sheet.xls").Sheets(u"Codes");
  try {
    sheet.Write("B2", std::u16string_view(u"x"));
    ADD_FAILURE() << "wrote a locked cell";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("protected"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(sheet.Write("C2", std::u16string_view(u"x")));
}

}  // namespace
}  // namespace solvane::sheet
