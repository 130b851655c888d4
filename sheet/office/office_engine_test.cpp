#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "interpret/error.h"
#include "sheet/office/office_testing.h"
#include "sheet/testing/content_diff.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

using testing_files::Bytes;
using testing_files::LockFiles;
using testing_files::TempDir;
using testing_files::WriteFile;

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }
bool GroupExists(pid_t group) { return ::killpg(group, 0) == 0 || errno != ESRCH; }

// Runs `body`, expecting solvane::Error with `number` and a description
// that holds `words`.
template <typename Body>
void ExpectError(int number, const std::string& words, Body body) {
  try {
    body();
    ADD_FAILURE() << "no error; expected " << number;
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), number) << e.description();
    EXPECT_NE(e.description().find(words), std::string::npos) << e.description();
  }
}

// The workbook the round trips start from, in flat ODF so that a test can
// spell it out. Sheet "Codes": a header, texts, numbers, a formula that
// depends on C1, a note, an error cell and "END".
constexpr char kFlatWorkbook[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Codes">
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>TERRAIN CODE</text:p></table:table-cell>
 <table:table-cell/>
 <table:table-cell office:value-type="float" office:value="12.5"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>2a/b-c</text:p></table:table-cell>
 <table:table-cell/>
 <table:table-cell table:formula="of:=[.C1]*2" office:value-type="float" office:value="25"/>
 <table:table-cell/>
 <table:table-cell office:value-type="string"><text:p>keep</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="float" office:value="12"/>
 <table:table-cell/>
 <table:table-cell/>
 <table:table-cell><office:annotation><text:p>a note</text:p></office:annotation></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell table:formula="of:=1/0"/>
</table:table-row>
<table:table-row><table:table-cell/></table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>END</text:p></table:table-cell>
</table:table-row>
</table:table>
<table:table table:name="Other">
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>other</text:p></table:table-cell>
</table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

struct Format {
  const char* extension;
  const char* filter;  // as the engine reports it after loading
};

const Format kFormats[] = {
    {"xls", "MS Excel 97"},
    {"xlsx", "Calc MS Excel 2007 XML"},
    {"ods", "calc8"},
};

// The base workbooks, one of each format, made from the flat one.
void MakeBaseWorkbooks(OfficeWorkbooks& office, const TempDir& dir) {
  WriteFile(dir / "base.fods", kFlatWorkbook);
  for (const Format& format : kFormats) {
    office.Convert(dir / "base.fods", dir / ("base."s + format.extension));
  }
}

CellValue Text(const char16_t* text) { return std::u16string(text); }

// One office for the suite: each start costs over a second.
class OfficeEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bases_ = new TempDir;
    office_ = new OfficeWorkbooks;
    MakeBaseWorkbooks(*office_, *bases_);
  }
  static void TearDownTestSuite() {
    delete office_;
    delete bases_;
  }
  void TearDown() override { office_->Close(); }

  // A copy of a base workbook in this test's folder, as a user's file.
  std::string Base(const std::string& extension) {
    std::string path = dir_ / ("survey." + extension);
    fs::copy_file(*bases_ / ("base." + extension), path);
    return path;
  }

  static TempDir* bases_;
  static OfficeWorkbooks* office_;
  TempDir dir_;
};

TempDir* OfficeEngineTest::bases_ = nullptr;
OfficeWorkbooks* OfficeEngineTest::office_ = nullptr;

TEST_F(OfficeEngineTest, RoundTripKeepsFormatAndEveryUnwrittenCell) {
  OfficeWorkbooks fresh;  // reads the copies back from their files alone
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.extension);
    std::string picked = Base(format.extension);
    std::string before = Bytes(picked);
    std::string copy_name = "surveyp1."s + format.extension;

    // The run's sequence: copy the picked workbook, reopen the copy, write.
    office_->Open(picked, Access::kReadOnly);
    office_->Get("survey."s + format.extension).SaveAs(dir_ / copy_name);
    office_->Close();
    office_->Open(dir_ / copy_name, Access::kReadWrite);
    EXPECT_EQ(LockFiles(dir_.path()), std::vector<std::string>{});
    Worksheet& codes = office_->Get(copy_name).Sheets(u"Codes");
    EXPECT_EQ(codes.Read("A2"), Text(u"2a/b-c"));
    codes.Write("B2", u"first");
    codes.Write("B2", u"2");  // the later write wins, and stays text
    codes.Write("D2", std::int16_t{7});
    codes.Write("F2", 0.25);
    codes.Write("C3", std::int16_t{-5});
    codes.Write("E3", u"x");  // D3, between C3 and E3, keeps its note
    codes.Write("B7", u"");
    codes.Write("C7", 1e300);
    EXPECT_EQ(codes.Read("B2"), Text(u"2"));
    EXPECT_EQ(codes.Read("C7"), CellValue(1e300));
    office_->Get(copy_name).Save();
    office_->Close();

    EXPECT_EQ(Bytes(picked), before);
    EXPECT_EQ(LockFiles(dir_.path()), std::vector<std::string>{});
    // The note on D3 is still there: an Excel 97 file holds its text as it
    // stands (the flat form would not show it: its export drops notes).
    std::string notes = dir_ / (copy_name + ".notes.xls");
    fresh.Convert(dir_ / copy_name, notes);
    EXPECT_NE(Bytes(notes).find("a note"), std::string::npos);

    fresh.Open(dir_ / copy_name, Access::kReadWrite);
    WorkbookContent content = OfficeTesting::Contents(fresh, copy_name);
    EXPECT_EQ(content.filter, format.filter);
    ASSERT_EQ(content.sheets.size(), 2u);
    EXPECT_EQ(content.sheets[1].name, u"Other");
    const auto& rows = content.sheets[0].rows;
    ASSERT_GE(rows.size(), 7u);
    ASSERT_GE(rows[1].size(), 6u);
    EXPECT_EQ(rows[0][0], Text(u"TERRAIN CODE"));
    EXPECT_EQ(rows[1][1], Text(u"2"));
    EXPECT_EQ(rows[1][2], CellValue(25.0));  // the formula, unwritten
    EXPECT_EQ(rows[1][3], CellValue(7.0));
    EXPECT_EQ(rows[1][4], Text(u"keep"));
    EXPECT_EQ(rows[1][5], CellValue(0.25));
    EXPECT_EQ(rows[2][0], CellValue(12.0));
    EXPECT_EQ(rows[2][2], CellValue(-5.0));
    EXPECT_EQ(rows[2][3], CellValue());
    EXPECT_EQ(rows[2][4], Text(u"x"));
    EXPECT_EQ(rows[3][0], CellValue(CellError{2007}));
    EXPECT_EQ(rows[5][0], Text(u"END"));
    EXPECT_EQ(rows[6][1], CellValue());
    EXPECT_EQ(rows[6][2], CellValue(1e300));
    // C2 is still a formula: it follows C1.
    Worksheet& again = fresh.Get(copy_name).Sheets(u"Codes");
    EXPECT_EQ(again.Read("C2"), CellValue(25.0));
    again.Write("C1", std::int16_t{100});
    EXPECT_EQ(again.Read("C2"), CellValue(200.0));
    fresh.Close();
  }
}

TEST_F(OfficeEngineTest, ReadsEachKindOfCell) {
  std::string picked = Base("xls");
  office_->Open(picked, Access::kReadOnly);
  Worksheet& codes = office_->Get("survey.xls").Sheets(u"Codes");
  EXPECT_EQ(codes.Read("A1"), Text(u"TERRAIN CODE"));
  EXPECT_EQ(codes.Read("A3"), CellValue(12.0));
  EXPECT_EQ(codes.Read("A4"), CellValue(CellError{2007}));
  EXPECT_EQ(codes.Read("A5"), CellValue());
  EXPECT_EQ(codes.Read("C1"), CellValue(12.5));
  EXPECT_EQ(codes.Read("XFD1048576"), CellValue());
  ExpectError(kErrBadAddress, "a1", [&] { codes.Read("a1"); });
  // Sheet names match ignoring case, as in Excel.
  EXPECT_EQ(office_->Get("survey.xls").Sheets(u"codes").Read("A6"), Text(u"END"));
}

TEST_F(OfficeEngineTest, BadPicksFailClearlyAndLeaveTheFileAlone) {
  std::string text_file = dir_ / "notes.xls";
  WriteFile(text_file, "just some text\nover two lines\n");
  std::string encrypted = dir_ / "locked.xls";
  fs::path fixture = fs::path(SOLVANE_FIXTURES_DIR) / "encrypted_rc4_password_is_password.xls";
  bool have_fixture = fs::exists(fixture);
  if (have_fixture) fs::copy_file(fixture, encrypted);
  fs::create_directory(dir_ / "folder.xls");

  struct Case {
    std::string path;
    int number;
    std::string words;
  };
  std::vector<Case> cases = {
      {"", kErrFileNotFound, "No workbook was picked"},
      {dir_ / "missing.xls", kErrFileNotFound, "does not exist"},
      {text_file, kErrNotWorkbook, "is not a workbook"},
      {dir_ / "folder.xls", kErrNotWorkbook, "is a folder"},
  };
  if (have_fixture) cases.push_back({encrypted, kErrEncrypted, "password"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string before = c.path.empty() || fs::is_directory(c.path) ? "" : Bytes(c.path);
    for (Access access : {Access::kReadOnly, Access::kReadWrite}) {
      ExpectError(c.number, c.words, [&] { office_->Open(c.path, access); });
    }
    if (!c.path.empty() && fs::is_regular_file(c.path)) {
      EXPECT_EQ(Bytes(c.path), before);
    }
    EXPECT_EQ(LockFiles(dir_.path()), std::vector<std::string>{});
  }
  ExpectError(kErrNoSuchWorkbook, "notes.xls", [&] { office_->Get("notes.xls"); });
  // The other picks were checked; a missing fixture is said, not passed over.
  SOLVANE_REQUIRE_FIXTURES(have_fixture, "no encrypted workbook at " << fixture << " to check");
}

TEST_F(OfficeEngineTest, MissingSheetAndReadOnlySaveFail) {
  std::string picked = Base("xls");
  std::string before = Bytes(picked);
  office_->Open(picked, Access::kReadOnly);
  Workbook& book = office_->Get("survey.xls");
  ExpectError(kErrNoSuchSheet, "has no sheet \"Terrain\"", [&] { book.Sheets(u"Terrain"); });
  book.Sheets(u"Codes").Write("B1", u"changed");
  ExpectError(kErrCannotWrite, "read-only", [&] { book.Save(); });
  office_->Close();
  EXPECT_EQ(Bytes(picked), before);
  EXPECT_EQ(LockFiles(dir_.path()), std::vector<std::string>{});

  // A file this user may not write opens for reading even when asked for
  // writing, and refuses Save.
  fs::permissions(picked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (::access(picked.c_str(), W_OK) == 0) return;  // file rights do not stop this user
  office_->Open(picked, Access::kReadWrite);
  office_->Get("survey.xls").Sheets(u"Codes").Write("B1", u"changed");
  ExpectError(kErrCannotWrite, "its file is read-only", [&] { office_->Get("survey.xls").Save(); });
  office_->Close();
  EXPECT_EQ(Bytes(picked), before);
}

TEST_F(OfficeEngineTest, SaveAsNeverOverwritesAndNeedsAWritableFolder) {
  std::string picked = Base("xls");
  std::string before = Bytes(picked);
  std::string taken = dir_ / "taken.xls";
  WriteFile(taken, "someone else's file");
  fs::create_directory(dir_ / "shut");
  fs::permissions(dir_ / "shut", fs::perms::owner_read | fs::perms::owner_exec);
  bool folders_stop_us = ::access((dir_ / "shut").c_str(), W_OK) != 0;

  office_->Open(picked, Access::kReadOnly);
  Workbook& book = office_->Get("survey.xls");
  ExpectError(kErrFileExists, "already exists", [&] { book.SaveAs(taken); });
  ExpectError(kErrFileExists, "already exists", [&] { book.SaveAs(picked); });
  ExpectError(kErrFileExists, "already exists", [&] { office_->Convert(picked, taken); });
  ExpectError(kErrCannotWrite, ".xls, .xlsx", [&] { office_->Convert(picked, dir_ / "c.txt"); });
  EXPECT_EQ(Bytes(taken), "someone else's file");
  ExpectError(kErrCannotWrite, "does not exist", [&] { book.SaveAs(dir_ / "no/such.xls"); });
  if (folders_stop_us) {
    // Worded as every engine words a copy that cannot be made.
    ExpectError(kErrCannotWrite,
                "The copy \"" + dir_ / "shut/c.xls" + "\" could not be made: Permission denied.",
                [&] { book.SaveAs(dir_ / "shut/c.xls"); });
    EXPECT_FALSE(fs::exists(dir_ / "shut/c.xls"));
  } else if (fs::is_directory("/proc")) {
    // Folder rights do not stop this user; a folder that takes no files
    // makes the office's own store fail instead.
    ExpectError(kErrCannotWrite, "could not be made", [&] { book.SaveAs("/proc/c.xls"); });
  }
  office_->Close();
  EXPECT_EQ(Bytes(picked), before);
  EXPECT_EQ(LockFiles(dir_.path()), std::vector<std::string>{});
}

// A folder and file names that are not UTF-8 (Latin-1 here): the picked
// workbook opens, its copy lands under the very bytes it was given, and the
// copy takes writes and saves, in every format.
TEST_F(OfficeEngineTest, NamesThatAreNotUtf8OpenCopyAndSave) {
  const std::string folder = dir_ / "f\xfcr";
  fs::create_directory(folder);
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.extension);
    const std::string picked_name = "caf\xe9."s + format.extension;
    const std::string copy_name = "caf\xe9p1."s + format.extension;
    const std::string picked = folder + "/" + picked_name;
    fs::copy_file(*bases_ / ("base."s + format.extension), picked);
    const std::string before = Bytes(picked);

    office_->Open(picked, Access::kReadOnly);
    EXPECT_EQ(office_->Get(picked_name).Sheets(u"Codes").Read("A2"), Text(u"2a/b-c"));
    office_->Get(picked_name).SaveAs(folder + "/" + copy_name);
    office_->Close();
    office_->Open(folder + "/" + copy_name, Access::kReadWrite);
    office_->Get(copy_name).Sheets(u"Codes").Write("B2", u"written");
    office_->Get(copy_name).Save();
    office_->Close();

    office_->Open(folder + "/" + copy_name, Access::kReadOnly);
    Worksheet& codes = office_->Get(copy_name).Sheets(u"Codes");
    EXPECT_EQ(codes.Read("A2"), Text(u"2a/b-c"));
    EXPECT_EQ(codes.Read("B2"), Text(u"written"));
    EXPECT_EQ(OfficeTesting::Contents(*office_, copy_name).filter, format.filter);
    office_->Close();
    EXPECT_EQ(Bytes(picked), before);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xe9.ods", "caf\xe9.xls", "caf\xe9.xlsx",
                                             "caf\xe9p1.ods", "caf\xe9p1.xls", "caf\xe9p1.xlsx"}));
}

// A text with a lone surrogate cannot cross the bridge, and every format but
// Excel 97-2003 would store it changed ("7s\uD83DgF" as "7s?F"). Such a cell
// fails the read, named, with the office still running, and the cells
// around it read as they are; a copy that would change it is not made; an
// .xls copy keeps it as it is. A pair of surrogates (one character) reads
// and copies as it is.
TEST_F(OfficeEngineTest, ALoneSurrogateIsNeverReadOrCopiedChanged) {
  const std::string xlsx = dir_ / "codes.xlsx";
  fs::copy_file(fs::path(SOLVANE_OFFICE_TESTDATA_DIR) / "lone_surrogate.xlsx", xlsx);
  const std::string xls = dir_ / "codes.xls";
  office_->Convert(xlsx, xls);  // LibreOffice's .xls, holding the text in UTF-16
  const std::string lone_utf16le("7\0s\0\x3d\xd8g\0F\0", 10);
  EXPECT_NE(Bytes(xls).find(lone_utf16le), std::string::npos);
  ExpectError(kErrCannotWrite, "cell A2 of sheet \"Codes\"",
              [&] { office_->Convert(xlsx, dir_ / "codes.ods"); });

  for (const std::string& name : {"codes.xlsx"s, "codes.xls"s}) {
    SCOPED_TRACE(name);
    office_->Open(dir_ / name, Access::kReadOnly);
    const pid_t office = OfficeTesting::ProcessId(*office_);
    Worksheet& codes = office_->Get(name).Sheets(u"Codes");
    ExpectError(kErrEngine,
                "The workbook \"" + name +
                    "\" could not be read: the cell A2 of sheet \"Codes\" holds a text with a "
                    "lone surrogate",
                [&] { codes.Read("A2"); });
    EXPECT_EQ(codes.Read("A1"), Text(u"TERRAIN CODE"));
    EXPECT_EQ(codes.Read("A3"), Text(u"END"));
    EXPECT_EQ(OfficeTesting::ProcessId(*office_), office);
    const std::string copy = dir_ / ("copy." + fs::path(name).extension().string().substr(1));
    if (name == "codes.xlsx") {
      ExpectError(kErrCannotWrite, "cell A2 of sheet \"Codes\"",
                  [&] { office_->Get(name).SaveAs(copy); });
      EXPECT_FALSE(fs::exists(copy));
    } else {
      office_->Get(name).SaveAs(copy);
      EXPECT_NE(Bytes(copy).find(lone_utf16le), std::string::npos);
    }
    office_->Close();
  }

  std::string flat = kFlatWorkbook;
  flat.replace(flat.find("2a/b-c"), 6, "7s\xf0\x9f\x98\x80gF");
  WriteFile(dir_ / "pair.fods", flat);
  office_->Convert(dir_ / "pair.fods", dir_ / "pair.xlsx");
  office_->Open(dir_ / "pair.xlsx", Access::kReadOnly);
  EXPECT_EQ(office_->Get("pair.xlsx").Sheets(u"Codes").Read("A2"), Text(u"7s\U0001F600gF"));
  office_->Get("pair.xlsx").SaveAs(dir_ / "pair2.xlsx");
  office_->Close();
  office_->Open(dir_ / "pair2.xlsx", Access::kReadOnly);
  EXPECT_EQ(office_->Get("pair2.xlsx").Sheets(u"Codes").Read("A2"), Text(u"7s\U0001F600gF"));
}

// Reads a copy with a reader we did not write: the first cell of each of
// the first rows of sheet "Codes", as Python spells it ("'7s\\tgF'"),
// and for an OpenDocument one the text of each note of that sheet.
std::string ColumnAOf(const std::string& path, int rows) {
  static constexpr char kOds[] = R"(
import sys
from odf import teletype
from odf.office import Annotation
from odf.opendocument import load
from odf.table import Table, TableCell, TableRow
from odf.text import P
table = [t for t in load(sys.argv[1]).spreadsheet.getElementsByType(Table)
         if t.getAttribute("name") == "Codes"][0]
def text(element):
    return "".join(teletype.extractText(p) for p in element.childNodes if p.qname == P().qname)
for row in table.getElementsByType(TableRow)[:int(sys.argv[2])]:
    print(repr(text(row.getElementsByType(TableCell)[0])))
for note in table.getElementsByType(Annotation):
    print("note", repr(text(note)))
)";
  static constexpr char kXls[] = R"(
import sys
import xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_name("Codes")
for row in range(int(sys.argv[2])):
    cell = sheet.cell(row, 0)
    print(xlrd.sheet.ctype_text[cell.ctype], repr(cell.value))
)";
  const testing_files::Ran ran = testing_files::RunProgram(
      SOLVANE_PYTHON3,
      {"-c", fs::path(path).extension() == ".xls" ? kXls : kOds, path, std::to_string(rows)});
  EXPECT_TRUE(ran.ok) << ran.output;
  return ran.output;
}

// What LibreOffice's import drops is put back where it can be, and what its
// export would store otherwise is mended or said: a tab of an OpenDocument
// cell reads and is copied as a tab ("END<tab>" is no END); a text result
// of an Excel 97-2003 formula is copied as text; a CR LF and a truth value
// of an Office Open XML workbook, and a CR LF of an Excel 97-2003 one,
// which the office cannot keep, are named in what the workbook reports as
// unkept.
TEST_F(OfficeEngineTest, TextsTheOfficeWouldChangeAreKeptOrSaidToChange) {
  const std::string tabs = dir_ / "tabs.ods";
  fs::copy_file(SOLVANE_OFFICE_TESTDATA_DIR "/tabs.ods", tabs);
  office_->Open(tabs, Access::kReadOnly);
  {
    Workbook& book = office_->Get("tabs.ods");
    Worksheet& codes = book.Sheets(u"Codes");
    EXPECT_EQ(codes.Read("A1"), Text(u"7s\tgF"));
    EXPECT_EQ(codes.Read("A2"), Text(u"END\t"));
    EXPECT_EQ(codes.Read("A3"), Text(u"END"));
    book.SaveAs(dir_ / "tabsp1.ods");
    EXPECT_EQ(book.Unkept(), std::vector<std::string>{});
  }
  office_->Close();
  // The note's tab, which the office keeps, is no marker.
  EXPECT_EQ(ColumnAOf(dir_ / "tabsp1.ods", 3), "'7s\\tgF'\n'END\\t'\n'END'\nnote 'a\\tnote'\n");
  office_->Open(dir_ / "tabsp1.ods", Access::kReadWrite);
  EXPECT_EQ(office_->Get("tabsp1.ods").Sheets(u"Codes").Read("A2"), Text(u"END\t"));
  office_->Close();

  // The flat workbook's formula has its text result saved, as the office's
  // own Excel 97-2003 file of it has.
  std::string flat = kFlatWorkbook;
  const std::string header = "<table:table-cell office:value-type=\"string\"><text:p>TERRAIN CODE";
  flat.replace(flat.find(header), header.size(),
               "<table:table-cell table:formula=\"of:=&quot;7s&quot;&amp;&quot;gF&quot;\" "
               "office:value-type=\"string\" office:string-value=\"7sgF\"><text:p>7sgF");
  WriteFile(dir_ / "formula.fods", flat);
  office_->Convert(dir_ / "formula.fods", dir_ / "formula.xls");
  office_->Open(dir_ / "formula.xls", Access::kReadOnly);
  EXPECT_EQ(office_->Get("formula.xls").Sheets(u"Codes").Read("A1"), Text(u"7sgF"));
  office_->Get("formula.xls").SaveAs(dir_ / "formulap1.xls");
  EXPECT_EQ(office_->Get("formulap1.xls").Unkept(), std::vector<std::string>{});
  office_->Close();
  EXPECT_EQ(ColumnAOf(dir_ / "formulap1.xls", 2), "text '7sgF'\ntext '2a/b-c'\n");

  const std::string open_xml = dir_ / "crlf_truth.xlsx";
  fs::copy_file(SOLVANE_OFFICE_TESTDATA_DIR "/crlf_truth.xlsx", open_xml);
  office_->Open(open_xml, Access::kReadOnly);
  office_->Get("crlf_truth.xlsx").SaveAs(dir_ / "crlf_truthp1.xlsx");
  const std::vector<std::string> unkept = office_->Get("crlf_truthp1.xlsx").Unkept();
  office_->Close();
  ASSERT_EQ(unkept.size(), 2u);
  EXPECT_NE(unkept[0].find("CR LF as LF alone, so in the copy, its rewrite of "
                           "\"crlf_truth.xlsx\", 1 text ends its lines with LF only"),
            std::string::npos)
      << unkept[0];
  EXPECT_NE(unkept[1].find("stores 1 truth value (TRUE, FALSE) of \"crlf_truth.xlsx\" as the "
                           "formulas =TRUE() and =FALSE()"),
            std::string::npos)
      << unkept[1];
  // An Excel 97-2003 workbook keeps CR LF in its texts as it was typed;
  // Gnumeric makes one from a CSV file whose quoted text holds it.
  WriteFile(dir_ / "crlf.csv", "TERRAIN CODE\n\"7s\r\ngF\"\nEND\n");
  const testing_files::Ran made =
      testing_files::RunProgram("/usr/bin/ssconvert", {dir_ / "crlf.csv", dir_ / "crlf.xls"});
  ASSERT_TRUE(made.ok) << made.output;
  office_->Open(dir_ / "crlf.xls", Access::kReadOnly);
  office_->Get("crlf.xls").SaveAs(dir_ / "crlfp1.xls");
  ASSERT_EQ(office_->Get("crlfp1.xls").Unkept().size(), 1u);
  EXPECT_NE(office_->Get("crlfp1.xls").Unkept()[0].find("1 text ends its lines with LF only"),
            std::string::npos);
  office_->Close();

  // Without what LibreOffice changes, nothing is said.
  for (const Format& format : kFormats) {
    office_->Open(Base(format.extension), Access::kReadOnly);
    EXPECT_EQ(office_->Get("survey."s + format.extension).Unkept(), std::vector<std::string>{});
  }
}

// The run's pattern on a long sheet: read a row's code, write its elements,
// read the next row. The copy must hold what one write per cell gives.
TEST_F(OfficeEngineTest, ManyRowsOfWritesArriveWhole) {
  constexpr int kRows = 20000;
  std::string picked = Base("xls");
  office_->Open(picked, Access::kReadOnly);
  office_->Get("survey.xls").SaveAs(dir_ / "long.xls");
  office_->Close();
  office_->Open(dir_ / "long.xls", Access::kReadWrite);
  Worksheet& codes = office_->Get("long.xls").Sheets(u"Codes");
  for (int row = 1; row <= kRows; ++row) {
    std::string r = std::to_string(row);
    codes.Read("A" + r);
    if (row % 5 == 2) continue;  // a blank row
    codes.Write("B" + r, u"a");
    codes.Write("G" + r, static_cast<std::int16_t>(row % 1000));
    if (row % 3 == 0) codes.Write("CE" + r, u"Check Code");
  }
  office_->Get("long.xls").Save();
  office_->Close();

  office_->Open(dir_ / "long.xls", Access::kReadOnly);
  WorkbookContent content = OfficeTesting::Contents(*office_, "long.xls");
  const auto& rows = content.sheets[0].rows;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  for (int row = 1; row <= kRows; ++row) {
    const auto& cells = rows[row - 1];
    bool blank = row % 5 == 2;
    ASSERT_EQ(cells[1], blank ? CellValue() : Text(u"a")) << row;
    ASSERT_EQ(cells[6], blank ? CellValue() : CellValue(static_cast<double>(row % 1000))) << row;
    ASSERT_EQ(cells[82], !blank && row % 3 == 0 ? Text(u"Check Code") : CellValue()) << row;
  }
  EXPECT_EQ(rows[1][4], Text(u"keep"));
  EXPECT_EQ(rows[1][2], CellValue(25.0));
}

std::vector<pid_t> GroupOf(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    long parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group) members.push_back(std::stoi(entry.path().filename().string()));
  }
  return members;
}

// The pipes that engines of process `owner` named.
std::vector<std::string> PipesOf(pid_t owner) {
  std::vector<std::string> pipes;
  std::string mark = "solvane-" + std::to_string(owner) + "-";
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    std::string name = entry.path().filename().string();
    if (name.find(mark) != std::string::npos) pipes.push_back(name);
  }
  return pipes;
}

// What an ended engine must leave: no process of its group, no profile, no
// pipe.
void ExpectGone(pid_t office, const std::string& profile, pid_t owner = ::getpid()) {
  EXPECT_FALSE(ProcessExists(office));
  EXPECT_FALSE(GroupExists(office));
  EXPECT_FALSE(fs::exists(profile)) << profile;
  EXPECT_EQ(PipesOf(owner), std::vector<std::string>{});
}

// Run as a process of its own by CrashedProgramLeavesNoOffice: starts an
// office, reports it and dies without any clean-up.
constexpr char kCrashHelper[] = "SOLVANE_OFFICE_CRASH_HELPER";
const bool kRunningAsCrashHelper = [] {
  const char* picked = std::getenv(kCrashHelper);
  if (picked == nullptr) return false;
  auto* office = new OfficeWorkbooks;
  try {
    office->Open(picked, Access::kReadOnly);  // not a workbook, but the office runs
  } catch (const Error&) {
  }
  std::printf("%d %s\n", static_cast<int>(OfficeTesting::ProcessId(*office)),
              OfficeTesting::ProfileDir(*office).c_str());
  std::fflush(stdout);
  ::raise(SIGKILL);
  return true;
}();

TEST(OfficeProcessTest, StartsOnFirstUseAndLeavesNothingBehind) {
  TempDir dir;
  WriteFile(dir / "plain.txt", "x");
  pid_t pid = -1;
  std::string profile;
  {
    OfficeWorkbooks office;
    EXPECT_EQ(OfficeTesting::ProcessId(office), -1);
    ExpectError(kErrNotWorkbook, "is not a workbook",
                [&] { office.Open(dir / "plain.txt", Access::kReadOnly); });
    pid = OfficeTesting::ProcessId(office);
    profile = OfficeTesting::ProfileDir(office);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(fs::exists(profile + "/user/registrymodifications.xcu"));
    EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(GroupOf(pid).empty());
  }
  ExpectGone(pid, profile);
}

std::vector<std::string> ProfilesOf(pid_t owner) {
  std::vector<std::string> profiles;
  std::string prefix = "solvane-office-" + std::to_string(owner) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) profiles.push_back(name);
  }
  return profiles;
}

// Offices that cannot start: each fails the first Open with kErrEngineStart
// within its bound, and leaves no process, profile or pipe.
TEST(OfficeProcessTest, AnOfficeThatCannotStartFailsClearly) {
  TempDir dir;
  WriteFile(dir / "plain.txt", "x");
  struct Case {
    const char* name;
    std::string script;  // the office program; empty: none
    const char* words;
    int runs;  // how often the program is to have been started
  };
  std::string runs = dir / "runs";
  std::vector<Case> cases = {
      {"missing", "", "was not found", 0},
      {"failing", "echo run >> " + runs + "\nexit 3\n", "with status 3", 1},
      // An office that keeps asking to be started again is given up.
      {"restarting", "echo run >> " + runs + "\nexit 81\n", "with status 81", 3},
      {"silent", "echo run >> " + runs + "\nexec sleep 30\n", "within 1 s", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string program = dir / c.name;
    fs::create_directory(program);
    if (!c.script.empty()) {
      WriteFile(program + "/soffice.bin", "#!/bin/sh\n" + c.script);
      fs::permissions(program + "/soffice.bin", fs::perms::owner_all);
    }
    fs::remove(runs);
    OfficeOptions options;
    options.program_dir = program;
    options.start_timeout = 1s;
    OfficeWorkbooks office(options);
    auto started = std::chrono::steady_clock::now();
    ExpectError(kErrEngineStart, c.words,
                [&] { office.Open(dir / "plain.txt", Access::kReadOnly); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(OfficeTesting::ProcessId(office), -1);
    std::ifstream started_runs(runs);
    int count = 0;
    for (std::string line; std::getline(started_runs, line);) ++count;
    EXPECT_EQ(count, c.runs);
    EXPECT_EQ(ProfilesOf(::getpid()), std::vector<std::string>{});
    EXPECT_EQ(PipesOf(::getpid()), std::vector<std::string>{});
  }
}

// The office asks to be started again (status 81) at its first start on a
// fresh profile, and now and then at the start after that too; it is
// started again, with the same profile, each time.
TEST(OfficeProcessTest, AnOfficeThatAsksToBeStartedAgainIsStartedAgain) {
  TempDir dir;
  const std::string runs = dir / "runs";
  const std::string program = dir / "program";
  fs::create_directory(program);
  const std::string real = SOLVANE_OFFICE_PROGRAM_DIR "/soffice.bin";
  // The first start is the real one, which asks to be started again on the
  // fresh profile; the second asks once more; the third is the real one.
  WriteFile(program + "/soffice.bin", "#!/bin/sh\necho run >> " + runs + "\n[ \"$(wc -l < " + runs +
                                          ")\" = 2 ] && exit 81\nexec " + real + " \"$@\"\n");
  fs::permissions(program + "/soffice.bin", fs::perms::owner_all);
  OfficeOptions options;
  options.program_dir = program;
  OfficeWorkbooks office(options);
  WriteFile(dir / "codes.fods", kFlatWorkbook);
  office.Open(dir / "codes.fods", Access::kReadOnly);
  EXPECT_EQ(office.Get("codes.fods").Sheets(u"Codes").Read("A6"), Text(u"END"));
  std::ifstream started(runs);
  int count = 0;
  for (std::string line; std::getline(started, line);) ++count;
  EXPECT_EQ(count, 3);
}

// Sets environment variables (a null value unsets one) for as long as it
// lives.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, const char*>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      if (value != nullptr) {
        ::setenv(name.c_str(), value, 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<std::string> Tree(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    found.push_back(entry.path().string());
  }
  return found;
}

// What the office and its libraries keep in a home folder (dconf's cache,
// config folders) goes to its private profile: the user's home and runtime
// folder stay as they were.
TEST(OfficeProcessTest, TheUsersHomeIsNeverWritten) {
  TempDir home;
  TempDir runtime;
  TempDir dir;
  {
    ScopedEnvironment environment({{"HOME", home.path().c_str()},
                                   {"XDG_RUNTIME_DIR", runtime.path().c_str()},
                                   {"XDG_CACHE_HOME", nullptr},
                                   {"XDG_CONFIG_HOME", nullptr},
                                   {"XDG_DATA_HOME", nullptr},
                                   {"XDG_STATE_HOME", nullptr}});
    OfficeWorkbooks office;
    WriteFile(dir / "codes.fods", kFlatWorkbook);
    office.Convert(dir / "codes.fods", dir / "codes.xls");
    office.Open(dir / "codes.xls", Access::kReadOnly);
    EXPECT_EQ(office.Get("codes.xls").Sheets(u"Codes").Read("A6"), Text(u"END"));
    office.Get("codes.xls").SaveAs(dir / "copy.xls");
  }
  EXPECT_EQ(Tree(home.path()), std::vector<std::string>{});
  EXPECT_EQ(Tree(runtime.path()), std::vector<std::string>{});
}

// A batch goes on when the office's private folder is taken away between
// its files (a sweep of the temporary folder): the next file gets an office
// with a new folder, and the run's own sequence (copy, reopen, save) works;
// taken away while a workbook is open, the folder is made again for its
// save.
TEST(OfficeProcessTest, APrivateFolderTakenAwayIsMadeAgainForTheNextFile) {
  TempDir dir;
  WriteFile(dir / "codes.fods", kFlatWorkbook);
  OfficeWorkbooks office;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string copy = "copy" + std::to_string(i) + ".fods";
    office.Open(dir / "codes.fods", Access::kReadOnly);
    office.Get("codes.fods").SaveAs(dir / copy);
    office.Close();
    fs::remove_all(OfficeTesting::ProfileDir(office));  // after the copy, as a script may
    office.Open(dir / copy, Access::kReadWrite);
    office.Get(copy).Sheets(u"Codes").Write("B2", u"written");
    if (i == 1) fs::remove_all(OfficeTesting::ProfileDir(office));  // even while it is open
    office.Get(copy).Save();
    office.Close();
    EXPECT_TRUE(fs::is_directory(OfficeTesting::ProfileDir(office)));
    fs::remove_all(OfficeTesting::ProfileDir(office));  // and between files
  }
  OfficeWorkbooks fresh;
  for (const char* copy : {"copy0.fods", "copy1.fods", "copy2.fods"}) {
    fresh.Open(dir / copy, Access::kReadOnly);
    EXPECT_EQ(fresh.Get(copy).Sheets(u"Codes").Read("B2"), Text(u"written")) << copy;
  }
}

// LibreOffice is looked for on PATH only through absolute entries: a "."
// or other relative entry names whatever folder the program runs in.
TEST(OfficeProcessTest, ARelativePathEntryIsNoPlaceToFindTheOffice) {
  TempDir dir;
  for (const char* name : {"soffice", "soffice.bin"}) {
    WriteFile(dir / name, "#!/bin/sh\n");
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const std::string missing = dir / "no-office";
  for (const char* path : {".", "./", "..:.", "", "bin:."}) {
    SCOPED_TRACE(path);
    ExpectError(kErrEngineStart, "LibreOffice was not found",
                [&] { OfficeTesting::FindProgramDir(missing, path); });
  }
  EXPECT_EQ(OfficeTesting::FindProgramDir(missing, "/nowhere:" + dir.path().string()),
            fs::canonical(dir.path()).string());
  fs::current_path(before);
}

TEST(OfficeProcessTest, KilledOfficeFailsThatOperationAndTheNextOpenStartsAnew) {
  TempDir dir;
  TempDir bases;
  OfficeWorkbooks office;
  MakeBaseWorkbooks(office, bases);
  std::string copy = dir / "copy.xls";
  fs::copy_file(bases / "base.xls", copy);
  std::string before = Bytes(copy);

  office.Open(copy, Access::kReadWrite);
  Worksheet& codes = office.Get("copy.xls").Sheets(u"Codes");
  codes.Write("B2", u"lost");
  pid_t first = OfficeTesting::ProcessId(office);
  std::string first_profile = OfficeTesting::ProfileDir(office);
  ASSERT_EQ(::killpg(first, SIGKILL), 0);
  ExpectError(kErrEngineLost, "ended unexpectedly", [&] { office.Get("copy.xls").Save(); });
  ExpectError(kErrEngineLost, "open it again", [&] { office.Get("copy.xls"); });
  ExpectError(kErrEngineLost, "", [&] { codes.Read("A1"); });
  ExpectGone(first, first_profile);
  office.Close();
  EXPECT_EQ(Bytes(copy), before);
  EXPECT_EQ(LockFiles(dir.path()), std::vector<std::string>{});

  office.Open(copy, Access::kReadOnly);
  EXPECT_NE(OfficeTesting::ProcessId(office), first);
  EXPECT_EQ(office.Get("copy.xls").Sheets(u"Codes").Read("A2"), Text(u"2a/b-c"));
}

TEST(OfficeProcessTest, CrashedProgramLeavesNoOfficeAndItsLeftoversGoAtTheNextStart) {
  TempDir dir;
  WriteFile(dir / "plain.txt", "x");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::string env = std::string(kCrashHelper) + "=" + (dir / "plain.txt");
  pid_t program = ::fork();
  if (program == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    char* const argv[] = {const_cast<char*>("/proc/self/exe"), nullptr};
    char* const envp[] = {env.data(), nullptr};
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(program, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << report;
  std::istringstream fields(report);
  pid_t office = -1;
  std::string profile;
  fields >> office >> profile;
  ASSERT_GT(office, 0) << report;
  std::vector<std::string> pipes;
  {
    std::ifstream list(profile + "/pipes");
    for (std::string line; std::getline(list, line);) pipes.push_back(line);
  }
  EXPECT_FALSE(pipes.empty());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (GroupExists(office) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(GroupExists(office));

  OfficeWorkbooks next;
  ExpectError(kErrNotWorkbook, "", [&] { next.Open(dir / "plain.txt", Access::kReadOnly); });
  EXPECT_FALSE(fs::exists(profile)) << profile;
  for (const std::string& pipe : pipes) EXPECT_FALSE(fs::exists(pipe)) << pipe;
  EXPECT_EQ(PipesOf(program), std::vector<std::string>{});
}

TEST(OfficeProcessTest, AnOfficeThatStopsAnsweringIsStoppedAtTheDeadline) {
  TempDir bases;
  OfficeOptions options;
  options.call_timeout = 2s;
  OfficeWorkbooks office(options);
  MakeBaseWorkbooks(office, bases);
  office.Open(bases / "base.xls", Access::kReadOnly);
  pid_t pid = OfficeTesting::ProcessId(office);
  std::string profile = OfficeTesting::ProfileDir(office);
  ASSERT_EQ(::killpg(pid, SIGSTOP), 0);
  ExpectError(kErrEngineLost, "did not answer within 2 s",
              [&] { office.Get("base.xls").Sheets(u"Codes").Read("A1"); });
  ExpectGone(pid, profile);
  office.Open(bases / "base.xls", Access::kReadOnly);
  EXPECT_EQ(office.Get("base.xls").Sheets(u"Codes").Read("A6"), Text(u"END"));
}

// The real workbooks: each readable one copies with every sheet and value;
// the others fail at the open, clearly and at once.
class FixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { office_ = new OfficeWorkbooks; }
  static void TearDownTestSuite() { delete office_; }
  static OfficeWorkbooks* office_;
};

OfficeWorkbooks* FixtureTest::office_ = nullptr;

TEST_F(FixtureTest, RealWorkbooksCopyWholeOrFailClearly) {
  fs::path fixtures = SOLVANE_FIXTURES_DIR;
  SOLVANE_REQUIRE_FIXTURES(fs::is_directory(fixtures), "no fixtures at " << fixtures);
  struct Expected {
    const char* file;
    int error;  // 0: opens and copies
    const char* copy_filter;
  };
  const Expected kExpected[] = {
      {"excel2003_3sheets_rk_formula.xls", 0, "MS Excel 97"},
      {"excel2000_chinese_4sheets_sst_continue.xls", 0, "MS Excel 97"},
      {"excel_long_strings_sst_continue.xls", 0, "MS Excel 97"},
      {"excel2003_defined_names_formulas.xls", 0, "MS Excel 97"},
      {"excel95_biff7_japanese_2sheets.xls", 0, "MS Excel 97"},
      {"excel2000_dates.xls", 0, "MS Excel 97"},
      {"excel97_formatting_fonts_colours.xls", 0, "MS Excel 97"},
      {"encrypted_rc4_password_is_password.xls", kErrEncrypted, nullptr},
      {"vba_macro_module1.xls", 0, "MS Excel 97"},
      {"nonascii_sheet_names_1904_dates.xls", 0, "MS Excel 97"},
      {"libreoffice_calc_german_4sheets.xls", 0, "MS Excel 97"},
      {"excel_biff4_raw_worksheet.xls", 0, "MS Excel 97"},
      {"dual_stream_book_and_workbook.xls", 0, "MS Excel 97"},
      {"corrupt_truncated_ole_msat.xls", kErrNotWorkbook, nullptr},
  };
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(expected.file);
    TempDir dir;
    std::string picked = dir / expected.file;
    fs::copy_file(fixtures / expected.file, picked);
    std::string before = Bytes(picked);
    auto started = std::chrono::steady_clock::now();
    if (expected.error != 0) {
      ExpectError(expected.error, expected.file, [&] { office_->Open(picked, Access::kReadOnly); });
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    } else {
      office_->Open(picked, Access::kReadOnly);
      WorkbookContent original = OfficeTesting::Contents(*office_, expected.file);
      office_->Get(expected.file).SaveAs(dir / "copy.xls");
      office_->Close();
      office_->Open(dir / "copy.xls", Access::kReadOnly);
      WorkbookContent copy = OfficeTesting::Contents(*office_, "copy.xls");
      office_->Close();
      EXPECT_EQ(copy.filter, expected.copy_filter);
      EXPECT_EQ(FirstDifference(original, copy), "");
      EXPECT_FALSE(original.sheets.empty());
    }
    EXPECT_EQ(Bytes(picked), before);
    EXPECT_EQ(LockFiles(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace solvane::sheet
