// The contract of sheet.h, one table of cases run against every engine: the
// memory engine on its in-memory disk, the xls, xlsx, ods and office engines
// on a copy of the bundled example (as .xls, .xlsx and .ods), and a format
// of the tests' own, plugged in through a table of engines of its own as
// every engine is (sheet/testing/fake_format.h). A fake that drifts from
// the real engines fails here, not in a run.
#include "sheet/sheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "sheet/engine.h"
#include "sheet/engines.h"
#include "sheet/memory/memory_engine.h"
#include "sheet/office/office_module.h"
#include "sheet/testing/fake_format.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/xls_engine.h"

namespace solvane::sheet {
namespace {

namespace fs = std::filesystem;
using testing_files::ErrorNumberOf;
using testing_files::TempDir;

// One engine with a folder to work in. `Place` puts a workbook with a sheet
// "Codes" at a path of that folder, as the engine's disk has it.
class Bench {
 public:
  virtual ~Bench() = default;
  virtual Workbooks& engine() = 0;
  virtual void Place(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  const TempDir& dir() const { return dir_; }

 private:
  // Belongs to the base so that it outlives the engine in the derived benches: derived members are
  // destroyed first, the folder after them.
  TempDir dir_;
};

class MemoryBench : public Bench {
 public:
  Workbooks& engine() override { return books_; }
  void Place(const std::string& path) override {
    disk_.files[path].sheets[u"Codes"].Set("A1", std::u16string(u"Terrain Code"));
  }
  bool Exists(const std::string& path) override { return disk_.Exists(path); }

 private:
  MemoryDisk disk_;
  // Built on disk_, so it must stay declared after it: members are constructed in order of
  // declaration.
  MemoryWorkbooks books_{disk_};
};

class FileBench : public Bench {
 public:
  explicit FileBench(EngineChoice choice, const char* example = SOLVANE_EXAMPLE)
      : books_(MakeWorkbooks(choice)), example_(example) {}
  FileBench(std::unique_ptr<Workbooks> books, std::string contents)
      : books_(std::move(books)), contents_(std::move(contents)) {}
  Workbooks& engine() override { return *books_; }
  void Place(const std::string& path) override {
    fs::create_directories(fs::path(path).parent_path());
    if (example_ != nullptr) {
      fs::copy_file(example_, path);
    } else {
      testing_files::WriteFile(path, contents_);
    }
  }
  bool Exists(const std::string& path) override { return fs::exists(path); }

 private:
  std::unique_ptr<Workbooks> books_;
  const char* example_ = nullptr;
  std::string contents_;  // of the workbook placed, without an example
};

// The engines' table with the fake format before the real ones.
const EngineDescriptor* const kWithFake[] = {&fake::kFakeEngine, &kXlsEngine, &kOfficeEngine};

// One rule of the contract with the code that checks it. The checks capture nothing and get the
// bench, its engine and the path of a.xls, so the same table serves each engine.
struct Case {
  const char* rule;
  std::function<void(Bench& bench, Workbooks& books, const std::string& a)> check;
};

// Each case starts with /a.xls placed in the bench's folder and nothing open.
const Case kCases[] = {
    {"a sheet name matches exactly, else ignoring case",
     [](Bench&, Workbooks& books, const std::string& a) {
       books.Open(a, Access::kReadOnly);
       Workbook& book = books.Get("a.xls");
       Worksheet& codes = book.Sheets(u"Codes");
       // Compares addresses, not contents: each spelling has to give the very same Worksheet. The
       // trailing space below is not trimmed, so "Codes " is no match.
       EXPECT_EQ(&book.Sheets(u"CODES"), &codes);
       EXPECT_EQ(&book.Sheets(u"cOdEs"), &codes);
       EXPECT_EQ(ErrorNumberOf([&] { book.Sheets(u"Code"); }), kErrNoSuchSheet);
       EXPECT_EQ(ErrorNumberOf([&] { book.Sheets(u"Codes "); }), kErrNoSuchSheet);
     }},
    {"a workbook's name is its file name, matched exactly",
     [](Bench&, Workbooks& books, const std::string& a) {
       books.Open(a, Access::kReadOnly);
       books.Get("a.xls");
       // Other case, no extension, a trailing space and the empty name: none may be matched
       // loosely.
       for (const char* other : {"A.XLS", "a", "a.xls ", ""}) {
         EXPECT_EQ(ErrorNumberOf([&] { books.Get(other); }), kErrNoSuchWorkbook) << other;
       }
     }},
    {"opening an open file again keeps the open workbook and its writes",
     [](Bench&, Workbooks& books, const std::string& a) {
       books.Open(a, Access::kReadWrite);
       // CF is column 3 * 26 + 6 = 84. The last check of this case needs that cell to be empty in
       // a freshly placed workbook.
       books.Get("a.xls").Sheets(u"Codes").Write("CF1", std::u16string_view(u"kept"));
       books.Open(a, Access::kReadWrite);
       EXPECT_EQ(books.Get("a.xls").Sheets(u"Codes").Read("CF1"),
                 CellValue(std::u16string(u"kept")));
       books.Close();
       books.Open(a, Access::kReadOnly);  // closed without saving
       EXPECT_EQ(books.Get("a.xls").Sheets(u"Codes").Read("CF1"), CellValue());
     }},
    {"another file of an open workbook's name is refused",
     [](Bench& bench, Workbooks& books, const std::string& a) {
       const std::string twin = bench.dir() / "sub/a.xls";
       bench.Place(twin);
       books.Open(a, Access::kReadOnly);
       EXPECT_EQ(ErrorNumberOf([&] { books.Open(twin, Access::kReadOnly); }), kErrEngine);
       // Throws if the refused open had disturbed the first workbook.
       books.Get("a.xls").Sheets(u"Codes");
     }},
    {"written values read back as numbers and texts, the later write winning",
     [](Bench&, Workbooks& books, const std::string& a) {
       books.Open(a, Access::kReadWrite);
       Worksheet& codes = books.Get("a.xls").Sheets(u"Codes");
       codes.Write("CF1", std::int16_t{10});
       codes.Write("CG1", 0.5);
       codes.Write("CH1", std::u16string_view(u"2"));
       // A number and then a text in one cell: the later write has to change the kind as well as
       // the value.
       codes.Write("CI1", 1.0);
       codes.Write("CI1", std::u16string_view(u"later"));
       books.Get("a.xls").Save();
       // Closing and opening again makes the reads below come from what Save stored, not from
       // writes still held in memory.
       books.Close();
       books.Open(a, Access::kReadOnly);
       Worksheet& saved = books.Get("a.xls").Sheets(u"Codes");
       EXPECT_EQ(saved.Read("CF1"), CellValue(10.0));
       EXPECT_EQ(saved.Read("CG1"), CellValue(0.5));
       EXPECT_EQ(saved.Read("CH1"), CellValue(std::u16string(u"2")));
       EXPECT_EQ(saved.Read("CI1"), CellValue(std::u16string(u"later")));
     }},
    {"SaveAs never overwrites, and the workbook then stands for the new file",
     [](Bench& bench, Workbooks& books, const std::string& a) {
       const std::string taken = bench.dir() / "taken.xls";
       bench.Place(taken);
       books.Open(a, Access::kReadOnly);
       EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls").SaveAs(taken); }), kErrFileExists);
       // Works under the old name because the failed SaveAs left the workbook standing for a.xls.
       books.Get("a.xls").SaveAs(bench.dir() / "b.xls");
       EXPECT_TRUE(bench.Exists(bench.dir() / "b.xls"));
       EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls"); }), kErrNoSuchWorkbook);
       // The copy is written and saved, though a.xls was opened read-only.
       books.Get("b.xls").Sheets(u"Codes").Write("CF1", std::u16string_view(u"copy"));
       books.Get("b.xls").Save();
       books.Close();
       books.Open(bench.dir() / "b.xls", Access::kReadOnly);
       EXPECT_EQ(books.Get("b.xls").Sheets(u"Codes").Read("CF1"),
                 CellValue(std::u16string(u"copy")));
     }},
    {"a workbook opened read-only does not save",
     [](Bench&, Workbooks& books, const std::string& a) {
       books.Open(a, Access::kReadOnly);
       EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls").Save(); }), kErrCannotWrite);
     }},
    {"a missing file fails the open, and Close forgets every workbook",
     [](Bench& bench, Workbooks& books, const std::string& a) {
       EXPECT_EQ(ErrorNumberOf([&] { books.Open(bench.dir() / "none.xls", Access::kReadOnly); }),
                 kErrFileNotFound);
       // An empty path gives the same error number as a missing file.
       EXPECT_EQ(ErrorNumberOf([&] { books.Open("", Access::kReadOnly); }), kErrFileNotFound);
       books.Open(a, Access::kReadOnly);
       books.Close();
       EXPECT_EQ(ErrorNumberOf([&] { books.Get("a.xls"); }), kErrNoSuchWorkbook);
     }},
};

// Builds a new bench for each case, so that no file or open workbook carries over. The trace puts
// the rule's text into a failure message. The EXPECT macros let a case run on after a mismatch,
// but an exception that escapes a check ends the whole test, with the cases after it.
void RunCases(const std::function<std::unique_ptr<Bench>()>& make) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rule);
    std::unique_ptr<Bench> bench = make();
    const std::string a = bench->dir() / "a.xls";
    bench->Place(a);
    c.check(*bench, bench->engine(), a);
    bench->engine().Close();
  }
}

TEST(SheetContract, Memory) {
  RunCases([] { return std::make_unique<MemoryBench>(); });
}

TEST(SheetContract, Xls) {
  RunCases([] { return std::make_unique<FileBench>(EngineChoice{"xls"}); });
}

TEST(SheetContract, Xlsx) {
  RunCases([] { return std::make_unique<FileBench>(EngineChoice{"xlsx"}, SOLVANE_EXAMPLE_XLSX); });
}

TEST(SheetContract, Ods) {
  RunCases([] { return std::make_unique<FileBench>(EngineChoice{"ods"}, SOLVANE_EXAMPLE_ODS); });
}

// A format added as one row of the table: the contract holds for it under
// the automatic choice, which finds it by its probe, and asked for by name.
TEST(SheetContract, FormatOfItsOwnRow) {
  for (const char* choice : {"auto", "fake"}) {
    SCOPED_TRACE(choice);
    RunCases([&] {
      return std::make_unique<FileBench>(MakeWorkbooks(EngineChoice{choice}, kWithFake),
                                         fake::FakeWorkbook());
    });
  }
}

// The table routes by the probes alone: beside the fake format, an .xls
// still goes to the xls engine, and the fake format's own refusal comes
// before any copy, also when another engine is asked for.
TEST(SheetContract, TheTableRoutesByItsProbes) {
  TempDir dir;
  const std::string xls = dir / "survey.xls";
  fs::copy_file(SOLVANE_EXAMPLE, xls);
  std::unique_ptr<Workbooks> books = MakeWorkbooks({}, kWithFake);
  books->Open(xls, Access::kReadOnly);
  EXPECT_EQ(books->Get("survey.xls").Sheets(u"Codes").Read("A1"),
            CellValue(std::u16string(u"Terrain Code")));
  const std::string locked = dir / "locked.fake";
  testing_files::WriteFile(locked, "FAKEBOOK\tlocked\nCodes\n");
  for (const char* choice : {"auto", "xls", "office"}) {
    std::unique_ptr<Workbooks> chosen = MakeWorkbooks(EngineChoice{choice}, kWithFake);
    EXPECT_EQ(ErrorNumberOf([&] { chosen->Open(locked, Access::kReadOnly); }), kErrEncrypted)
        << choice;
  }
  EXPECT_FALSE(fs::exists(dir / "locked.fake.copy"));
}

TEST(SheetContract, Office) {
  if (!OfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  RunCases([] { return std::make_unique<FileBench>(EngineChoice{"office"}); });
}

}  // namespace
}  // namespace solvane::sheet
