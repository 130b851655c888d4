/*
 * Runs the memory engine on a hand-built MemoryDisk, and checks the address functions on their
 * own. Each engine test fills the disk first; MemoryWorkbooks holds it by reference, so what a
 * save did can be looked up in disk.files afterwards. Failing calls are compared by error number,
 * through ErrorNumberOf.
 */
#include "sheet/memory/memory_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "sheet/testing/test_files.h"

namespace solvane::sheet {
namespace {

using testing_files::ErrorNumberOf;

TEST(MemoryEngine, CopyIsIndependentOfThePickedFile) {
  MemoryDisk disk;
  disk.files["/m/a.xls"].sheets[u"Codes"].Set("A1", u"sM");
  MemoryWorkbooks books(disk);
  books.Open("/m/a.xls", Access::kReadOnly);
  books.Get("a.xls").SaveAs("/m/b.xls");
  books.Close();
  books.Open("/m/b.xls", Access::kReadWrite);
  Worksheet& sheet = books.Get("b.xls").Sheets(u"Codes");
  EXPECT_EQ(sheet.Read("A1"), CellValue(std::u16string(u"sM")));
  sheet.Write("B1", std::int16_t{10});
  sheet.Write("C1", u"2");
  sheet.Write("C1", 7.0);  // the later write wins
  // Saved before the books close, since the checks below read the disk and not the open workbook.
  books.Get("b.xls").Save();
  books.Close();
  const MemorySheet& saved = disk.files["/m/b.xls"].sheets[u"Codes"];
  // StoredValue keeps int16_t and double as separate alternatives, so a B1 stored as 10.0 would
  // fail here.
  EXPECT_EQ(saved.Get("B1"), StoredValue(std::int16_t{10}));
  EXPECT_EQ(saved.Get("C1"), StoredValue(7.0));
  EXPECT_EQ(disk.files["/m/a.xls"].sheets[u"Codes"].Cells().size(), 1u);
}

TEST(MemoryEngine, Failures) {
  MemoryDisk disk;
  // Naming the key is enough: operator[] adds a workbook without sheets, which is why asking it
  // for "Codes" fails below.
  disk.files["/m/a.xls"];
  disk.files["/m/exists.xls"];
  disk.not_workbooks.push_back("/m/text.xls");
  disk.readonly_folders.push_back("/ro/");
  MemoryWorkbooks books(disk);
  EXPECT_EQ(ErrorNumberOf([&] { books.Open("", Access::kReadOnly); }), kErrFileNotFound);
  EXPECT_EQ(ErrorNumberOf([&] { books.Open("/m/none.xls", Access::kReadOnly); }), kErrFileNotFound);
  EXPECT_EQ(ErrorNumberOf([&] { books.Open("/m/text.xls", Access::kReadOnly); }), kErrNotWorkbook);
  books.Open("/m/a.xls", Access::kReadOnly);
  EXPECT_EQ(ErrorNumberOf([&] { books.Get("b.xls"); }), kErrNoSuchWorkbook);
  EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls").Sheets(u"Codes"); }), kErrNoSuchSheet);
  EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls").SaveAs("/m/exists.xls"); }), kErrFileExists);
  EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls").SaveAs("/ro/x.xls"); }), kErrCannotWrite);
  // Here the read-only access is what fails the save, as /m/ is not among the read-only folders.
  EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls").Save(); }), kErrCannotWrite);
}

TEST(Address, ParsesOnlyCellAddresses) {
  EXPECT_EQ(ParseAddress("A1"), (CellRef{1, 1}));
  // Column letters count in base 26 with A as 1: CE is 3 * 26 + 5 = 83.
  EXPECT_EQ(ParseAddress("CE32767"), (CellRef{83, 32767}));
  EXPECT_EQ(ParseAddress("XFD1048576"), (CellRef{16384, 1048576}));
  // XFE1 and A1048577 lie one column and one row past the last cell, XFD1048576.
  for (const char* bad : {"", "A", "1", "a1", "A0", "A01", "A-1", "XFE1", "A1048577", "A1B"}) {
    EXPECT_EQ(ErrorNumberOf([&] { ParseAddress(bad); }), kErrBadAddress) << bad;
    EXPECT_EQ(ParseCell(bad), std::nullopt) << bad;
  }
}

TEST(Address, NamesWhatItParses) {
  for (const char* name : {"A1", "Z9", "AA10", "CE32767", "XFD1048576"}) {
    EXPECT_EQ(CellName(ParseAddress(name)), name);
  }
  // A CellRef is column first, so {2, 12} is B12.
  EXPECT_EQ(RangeName({2, 12}, {4, 14}), "B12:D14");
  EXPECT_EQ(RangeName({2, 12}, {2, 12}), "B12");
}

}  // namespace
}  // namespace solvane::sheet
