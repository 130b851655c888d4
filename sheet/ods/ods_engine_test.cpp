// The ods engine on documents of the shapes it meets: hand-made content
// (written out below, as a flat .fods or zipped into an .ods by python's
// zipfile) with each kind of cell, run and table it must read, keep or
// decline, and the real documents of the fixtures. What it writes is
// checked with readers we did not write (testing/ods_lint.py and
// ods_compare.py: python's zipfile, python3-odf and ssconvert underneath).
#include "sheet/ods/ods_engine.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "interpret/column_map.h"
#include "interpret/utf.h"
#include "platform/path.h"
#include "sheet/declined.h"
#include "sheet/names.h"
#include "sheet/package/package.h"
#include "sheet/testing/planned_writes.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/verify.h"

namespace solvane::sheet {
namespace {

namespace fs = std::filesystem;
using testing_files::Bytes;
using testing_files::ErrorNumberOf;
using testing_files::TempDir;

const fs::path kFixtures = SOLVANE_ODS_FIXTURES_DIR;
const fs::path kTesting = SOLVANE_ODS_TESTING_DIR;

// Fods edits a copy of this text: it shortens the first "document-content" to "document" and puts
// an attribute before the last character. The element's name must therefore stay the first match,
// and the closing ">" the last character.
const char kRoot[] =
    "<office:document-content"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
    " office:version=\"1.3\">";

// A content.xml with `styles` as its automatic styles, `spreadsheet` as the
// body of its spreadsheet.
std::string ContentXml(const std::string& spreadsheet, const std::string& styles = "") {
  // The leading std::string makes each + join strings; two character arrays could not be added.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + kRoot +
         "<office:automatic-styles>" + styles + "</office:automatic-styles><office:body>" +
         "<office:spreadsheet>" + spreadsheet + "</office:spreadsheet></office:body>" +
         "</office:document-content>";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Whatever the file held is replaced, which lets a test read a document, edit its bytes and
  // write them to the same path. Binary mode keeps line ends as they are.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// An .ods at dir/name holding `content` (mimetype first and stored, then
// the manifest, styles.xml and content.xml), with `manifest_extra` inside
// the manifest.
std::string Ods(const TempDir& dir, const std::string& name, const std::string& content,
                const std::string& manifest_extra = "") {
  // The parts are left beside the package under its own name, w.ods.content.xml for w.ods, so that
  // several packages made in one directory do not share them.
  const std::string content_path = dir / (name + ".content.xml");
  WriteFile(content_path, content);
  // `manifest_extra` lands inside the file-entry of content.xml, the place where OpenDocument puts
  // an entry's encryption-data.
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
      "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
      "manifest:version=\"1.3\"><manifest:file-entry manifest:full-path=\"/\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">" +
      manifest_extra +
      "</manifest:file-entry><manifest:file-entry manifest:full-path=\"styles.xml\" "
      "manifest:media-type=\"text/xml\"/></manifest:manifest>";
  const std::string manifest_path = dir / (name + ".manifest.xml");
  WriteFile(manifest_path, manifest);
  const std::string path = dir / name;
  // Mode 'x' fails on a path that exists, so a name can be used once per directory. A bare ZipInfo
  // is stored, not deflated, which with its place as the first entry gives the mimetype a package
  // must begin with. The style "Open" written here, with cell-protect "none", is what the test of
  // locked cells builds on.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'x')\n"
      "z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')\n"
      "z.write(sys.argv[2], 'META-INF/manifest.xml', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('styles.xml', '<?xml version=\"1.0\"?><office:document-styles "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"><office:styles>"
      "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
      "<style:style style:name=\"Open\" style:family=\"table-cell\"><style:table-cell-properties "
      "style:cell-protect=\"none\"/></style:style></office:styles></office:document-styles>', "
      "zipfile.ZIP_DEFLATED)\n"
      "z.write(sys.argv[3], 'content.xml', zipfile.ZIP_DEFLATED)\n"
      "z.close()\n";
  // With -c, python puts "-c" itself at sys.argv[0], so the package, the manifest and the content
  // are arguments 1, 2 and 3, in the order the script uses them.
  const testing_files::Ran ran =
      testing_files::RunProgram(SOLVANE_PYTHON3, {"-c", script, path, manifest_path, content_path});
  EXPECT_TRUE(ran.ok) << ran.output;
  return path;
}

// A flat document at dir/name holding the same as ContentXml.
std::string Fods(const TempDir& dir, const std::string& name, const std::string& spreadsheet,
                 const std::string& styles = "") {
  std::string root = kRoot;
  root.replace(root.find("document-content"), 16, "document");
  root.insert(root.size() - 1,
              " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"");
  const std::string path = dir / name;
  WriteFile(path, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + root +
                      "<office:automatic-styles>" + styles + "</office:automatic-styles>" +
                      "<office:body><office:spreadsheet>" + spreadsheet +
                      "</office:spreadsheet></office:body></office:document>\n");
  return path;
}

// Runs one of the checkers of testing/ with `args`; its output when it fails.
testing_files::Ran Check(const char* script, std::vector<std::string> args) {
  // The script's path has to come before its arguments; `args` is a copy, so the caller's list is
  // unchanged.
  args.insert(args.begin(), (kTesting / script).string());
  return testing_files::RunProgram(SOLVANE_PYTHON3, args);
}

CellValue Text(const char16_t* text) { return std::u16string(text); }

// Every kind of cell, and the runs and groups rows and cells come in.
const char kCells[] =
    "<table:calculation-settings><table:null-date table:date-value=\"1899-12-30\"/>"
    "</table:calculation-settings>"
    "<table:table table:name=\"Codes\">"
    "<table:table-column table:number-columns-repeated=\"3\" "
    "table:default-cell-style-name=\"Default\"/>"
    "<table:table-header-rows><table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>Terrain "
    "Code</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"float\" "
    "office:value=\"1.5\"><text:p>1.5</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"boolean\" "
    "office:boolean-value=\"true\"><text:p>TRUE</text:p></table:table-cell>"
    "</table:table-row></table:table-header-rows>"
    "<table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>  two  <text:s "
    "text:c=\"2\"/>x<text:tab/>y<text:line-break/>"
    "<text:span>z</text:span> </text:p><text:p>second</text:p></table:table-cell>"
    "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" office:value=\"0\" "
    "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
    "<table:table-cell table:formula=\"of:=&quot;a&quot;\" office:value-type=\"string\" "
    "office:string-value=\"cached\"><text:p>shown</text:p></table:table-cell>"
    "</table:table-row>"
    "<table:table-row-group><table:table-row table:number-rows-repeated=\"3\">"
    "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"percentage\" "
    "office:value=\"0.25\"/>"
    "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-31T12:00:00\"/>"
    "</table:table-row></table:table-row-group>"
    "<table:table-row>"
    "<table:table-cell office:value-type=\"time\" office:time-value=\"PT36H00M00S\"/>"
    "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"-2\"/>"
    "<table:table-cell><office:annotation><text:p>a "
    "note</text:p></office:annotation></table:table-cell>"
    "</table:table-row>"
    "<table:table-row>"
    "<table:table-cell table:number-columns-spanned=\"2\" "
    "office:value-type=\"string\"><text:p>merged</text:p></table:table-cell>"
    "<table:covered-table-cell office:value-type=\"float\" office:value=\"9\"/>"
    "<table:table-cell table:formula=\"of:=Err\" office:value-type=\"float\" office:value=\"0\" "
    "calcext:value-type=\"error\"><text:p>Err:502</text:p></table:table-cell>"
    "</table:table-row>"
    "<table:table-row table:number-rows-repeated=\"1048568\"><table:table-cell "
    "table:number-columns-repeated=\"16384\"/></table:table-row>"
    "</table:table>"
    "<table:table table:name=\"Other\"><table:table-row><table:table-cell "
    "office:value-type=\"float\" "
    "office:value=\"3\"/></table:table-row></table:table>";

TEST(OdsEngine, ReadsEveryKindOfCell) {
  TempDir dir;
  for (const std::string& path :
       {Ods(dir, "cells.ods", ContentXml(kCells)), Fods(dir, "cells.fods", kCells)}) {
    SCOPED_TRACE(path);
    OdsWorkbooks books;
    books.Open(path, Access::kReadOnly);
    Worksheet& codes = books.Get(FileNameOf(path)).Sheets(u"codes");
    const std::pair<const char*, CellValue> kExpected[] = {
        {"A1", Text(u"Terrain Code")},
        {"B1", 1.5},
        {"C1", Text(u"True")},
        // Runs of white space collapse, leading ones go; text:s, tabs and
        // line breaks stand; paragraphs are lines.
        {"A2", Text(u"two   x\ty\nz \nsecond")},
        {"B2", CellError{kExcelDiv0}},
        {"C2", Text(u"cached")},
        {"A3", 0.25},
        {"B5", 0.25},
        {"C4", 45322.5},
        {"A6", 1.5},
        {"B6", -2.0},
        {"C6", CellValue()},  // an annotation is no content
        {"A7", Text(u"merged")},
        {"B7", 9.0},  // a covered cell reads as what it holds
        {"C7", CellError{502}},
        {"D7", CellValue()},
        {"XFD1048576", CellValue()},
    };
    for (const auto& [address, value] : kExpected) EXPECT_EQ(codes.Read(address), value) << address;
    EXPECT_EQ(books.Get(FileNameOf(path)).Sheets(u"Other").Read("A1"), CellValue(3.0));
  }
}

TEST(OdsEngine, ReadsDatesFromTheDocumentsNullDate) {
  TempDir dir;
  const std::string path =
      Fods(dir, "1904.fods",
           "<table:calculation-settings><table:null-date table:date-value=\"1904-01-01\"/>"
           "</table:calculation-settings><table:table table:name=\"Codes\"><table:table-row>"
           "<table:table-cell office:value-type=\"date\" office:date-value=\"1904-01-02\"/>"
           "</table:table-row></table:table>");
  OdsWorkbooks books;
  books.Open(path, Access::kReadOnly);
  EXPECT_EQ(books.Get("1904.fods").Sheets(u"Codes").Read("A1"), CellValue(1.0));
}

// Makes `copy` of `original` as a run does (SaveAs, then the writes into
// table "Codes" of the copy, saved).
void WriteCopy(const std::string& original, const std::string& copy,
               const std::vector<std::pair<std::string, WriteValue>>& writes) {
  OdsWorkbooks books;
  books.Open(original, Access::kReadOnly);
  books.Get(FileNameOf(original)).SaveAs(copy);
  books.Open(copy, Access::kReadWrite);
  Workbook& book = books.Get(FileNameOf(copy));
  Worksheet& codes = book.Sheets(u"Codes");
  for (const auto& [address, value] : writes) codes.Write(address, value);
  book.Save();
}

// A written document, read again by a new engine: each written cell as
// written, every other as before.
void ExpectWritten(const std::string& original, const std::string& copy,
                   const std::vector<std::pair<std::string, WriteValue>>& writes) {
  OdsWorkbooks before, after;
  before.Open(original, Access::kReadOnly);
  after.Open(copy, Access::kReadOnly);
  Worksheet& old_codes = before.Get(FileNameOf(original)).Sheets(u"Codes");
  Worksheet& codes = after.Get(FileNameOf(copy)).Sheets(u"Codes");
  for (const auto& [address, value] : writes) {
    CellValue expected;
    if (const auto* text = std::get_if<std::u16string_view>(&value)) {
      if (!text->empty()) expected = ReplaceLoneSurrogates(*text);
    } else if (const auto* number = std::get_if<double>(&value)) {
      expected = *number;
    } else {
      expected = static_cast<double>(std::get<std::int16_t>(value));
    }
    const CellValue got = codes.Read(address);
    EXPECT_EQ(got, expected) << address;
    if (const double* n = std::get_if<double>(&got);
        n != nullptr && std::get_if<double>(&expected)) {
      EXPECT_EQ(std::signbit(*n), std::signbit(std::get<double>(expected))) << address;
    }
  }
  for (int row = 1; row <= 12; ++row) {
    for (const char* column : {"A", "B", "C", "D", "E", "F"}) {
      const std::string address = column + std::to_string(row);
      bool written = false;
      for (const auto& [a, v] : writes) written = written || a == address;
      if (!written) {
        EXPECT_EQ(codes.Read(address), old_codes.Read(address)) << address;
      }
    }
  }
}

// ods_compare.py on a copy written with `writes` (its written cells file
// in `dir`): the written cells read back, every other cell and entry as it was.
testing_files::Ran Compared(const std::string& original, const std::string& copy,
                            const std::vector<std::pair<std::string, WriteValue>>& writes,
                            const TempDir& dir) {
  std::vector<xls_testing::WrittenCell> cells;
  for (const auto& [address, value] : writes) {
    if (const auto* text = std::get_if<std::u16string_view>(&value)) {
      cells.push_back({address, true, ToUtf8(ReplaceLoneSurrogates(*text))});
    } else if (const auto* small = std::get_if<std::int16_t>(&value)) {
      cells.push_back({address, false, "", static_cast<double>(*small)});
    } else {
      cells.push_back({address, false, "", std::get<double>(value)});
    }
  }
  const std::string json = dir / (FileNameOf(copy) + ".cells.json");
  WriteFile(json, xls_testing::CellsJson(cells));
  return Check("ods_compare.py", {"--written=" + json, "--", original, copy});
}

TEST(OdsEngine, WritesSplitRunsAndKeepStylesNotesAndEveryOtherByte) {
  TempDir dir;
  const std::string spreadsheet =
      "<table:table table:name=\"Codes\">"
      "<table:table-column table:number-columns-repeated=\"2\"/>"
      "<table:table-column table:default-cell-style-name=\"ce9\"/>"
      "<table:table-row table:style-name=\"ro1\">"
      "<table:table-cell table:style-name=\"ce1\" "
      "office:value-type=\"string\"><text:p>7sg</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"ce2\" table:number-columns-repeated=\"5\"/>"
      "</table:table-row>"
      "<table:table-row table:style-name=\"ro2\" table:number-rows-repeated=\"4\">"
      "<table:table-cell table:style-name=\"ce3\" office:value-type=\"float\" office:value=\"4\"/>"
      "<table:table-cell table:formula=\"of:=[.A2]*2\" office:value-type=\"float\" "
      "office:value=\"8\">"
      "<office:annotation><dc:creator>ann</dc:creator><text:p>keep me</text:p></office:annotation>"
      "<text:p>8</text:p></table:table-cell>"
      "</table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" "
      "office:value-type=\"string\">"
      "<text:p>merged</text:p></table:table-cell><table:covered-table-cell/></table:table-row>"
      "</table:table>"
      "<table:table "
      "table:name=\"Other\"><table:table-row><table:table-cell/></table:table-row></table:table>";
  const std::vector<std::pair<std::string, WriteValue>> writes = {
      {"D1", std::u16string_view(u"Check Code")},  // inside a run of five
      {"B3", 12.5},                                // a formula with its note, in a run of rows
      {"A4", std::int16_t{-3}},
      {"B6", std::u16string_view(u"covered")},  // a covered cell stays covered
      {"H1", std::u16string_view(u"past the row")},
      {"C10", std::u16string_view(u"past the table")},
      {"A1", std::u16string_view(u"")},  // emptied, keeps its style
  };
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "fods" : "ods");
    const std::string original =
        flat ? Fods(dir, "w.fods", spreadsheet) : Ods(dir, "w.ods", ContentXml(spreadsheet));
    const std::string copy = dir / (flat ? "copy.fods" : "copy.ods");
    WriteCopy(original, copy, writes);
    ExpectWritten(original, copy, writes);
    const std::string xml =
        flat ? Bytes(copy) : package::Package(Bytes(copy), copy).Read("content.xml");
    // The run of five split 2 + 1 + 2, each with its style; the run of rows
    // 1 + 1 + 2; the note and the cell's style stay, the formula goes.
    EXPECT_NE(
        xml.find(
            "<table:table-cell table:style-name=\"ce2\" table:number-columns-repeated=\"2\"/>"
            "<table:table-cell table:style-name=\"ce2\" office:value-type=\"string\">"
            "<text:p>Check Code</text:p></table:table-cell>"
            "<table:table-cell table:style-name=\"ce2\" table:number-columns-repeated=\"2\"/>"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<table:table-cell office:value-type=\"float\" office:value=\"12.5\">"
                       "<office:annotation><dc:creator>ann</dc:creator><text:p>keep me</text:p>"
                       "</office:annotation><text:p>12.5</text:p></table:table-cell>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<table:table-cell table:style-name=\"ce1\"/>"), std::string::npos);
    EXPECT_NE(
        xml.find("<table:covered-table-cell office:value-type=\"string\"><text:p>covered</text:p>"
                 "</table:covered-table-cell>"),
        std::string::npos);
    EXPECT_EQ(
        xml.find("of:=[.A2]*2\" office:value-type=\"float\" office:value=\"8\"><office:annotation"),
        xml.find("of:=[.A2]*2"));  // the unwritten rows of the run keep their formula
    const testing_files::Ran lint = Check("ods_lint.py", {copy});
    EXPECT_TRUE(lint.ok) << lint.output;
    const testing_files::Ran compare = Compared(original, copy, writes, dir);
    EXPECT_TRUE(compare.ok) << compare.output;
  }
}

TEST(OdsEngine, TextsAndNumbersReadBackExactly) {
  const std::u16string lone = std::u16string(u"a") + char16_t(0xD800) + u"b";
  const std::vector<std::pair<std::string, WriteValue>> writes = {
      {"B2", std::u16string_view(u" leading")},
      {"C2", std::u16string_view(u"trailing ")},
      {"D2", std::u16string_view(u"two  three   spaces")},
      {"E2", std::u16string_view(u"tab\there\t")},
      {"F2", std::u16string_view(u"line\nbreak\n\nand empty")},
      {"B3", std::u16string_view(u"\n")},
      {"C3", std::u16string_view(u"<&>\"' \U0001F600")},
      {"D3", std::u16string_view(lone)},
      {"E3", std::u16string_view(u" \t \n ")},
      {"B4", 0.1},
      {"C4", 1.0 / 3},
      {"D4", 5e-324},
      {"E4", DBL_MAX},
      {"F4", -0.0},
      {"B5", 9007199254740993.0},
      {"C5", -123456.789e-200},
  };
  TempDir dir;
  const std::string original = Ods(dir, "t.ods",
                                   ContentXml("<table:table table:name=\"Codes\">"
                                              "<table:table-row><table:table-cell/>"
                                              "</table:table-row></table:table>"));
  const std::string copy = dir / "t_copy.ods";
  WriteCopy(original, copy, writes);
  ExpectWritten(original, copy, writes);
  // python3-odf reads them so too.
  const testing_files::Ran compare = Compared(original, copy, writes, dir);
  EXPECT_TRUE(compare.ok) << compare.output;
}

// A rewrite of thousands of rows, which is made in two halves at once, reads
// back as written, and the independent readers see the same.
TEST(OdsEngine, LargeRewritesReadBackAsWritten) {
  TempDir dir;
  std::string rows;
  for (int r = 1; r <= 3000; ++r) {
    rows += "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>c" +
            std::to_string(r) +
            "</text:p></table:table-cell><table:table-cell "
            "table:number-columns-repeated=\"20\"/></table:table-row>";
  }
  rows +=
      "<table:table-row table:number-rows-repeated=\"5000\"><table:table-cell "
      "table:style-name=\"ce1\" table:number-columns-repeated=\"30\"/></table:table-row>";
  const std::string original = Ods(
      dir, "large.ods", ContentXml("<table:table table:name=\"Codes\">" + rows + "</table:table>"));
  const std::string copy = dir / "large_copy.ods";
  std::vector<xls_testing::WrittenCell> cells;
  {
    OdsWorkbooks books;
    books.Open(original, Access::kReadOnly);
    books.Get("large.ods").SaveAs(copy);
    books.Open(copy, Access::kReadWrite);
    Worksheet& codes = books.Get("large_copy.ods").Sheets(u"Codes");
    for (int r = 2; r <= 8200; r += 1) {
      const std::string b = "B" + std::to_string(r), e = "E" + std::to_string(r);
      codes.Write(b, static_cast<double>(r));
      codes.Write(e, std::u16string_view(u"x y"));
      cells.push_back({b, false, "", static_cast<double>(r)});
      cells.push_back({e, true, "x y"});
    }
    books.Get("large_copy.ods").Save();
  }
  OdsWorkbooks books;
  books.Open(copy, Access::kReadOnly);
  Worksheet& codes = books.Get("large_copy.ods").Sheets(u"Codes");
  for (int r : {1, 2, 2999, 3000, 3001, 4100, 8200, 8201}) {
    const std::string row = std::to_string(r);
    EXPECT_EQ(codes.Read("A" + row), r <= 3000 ? Text((u"c" + FromUtf8(row)).c_str()) : CellValue())
        << r;
    EXPECT_EQ(codes.Read("B" + row), r >= 2 && r <= 8200 ? CellValue(double(r)) : CellValue()) << r;
    EXPECT_EQ(codes.Read("E" + row), r >= 2 && r <= 8200 ? Text(u"x y") : CellValue()) << r;
    EXPECT_EQ(codes.Read("C" + row), CellValue()) << r;
  }
  WriteFile(dir / "cells.json", xls_testing::CellsJson(cells));
  const testing_files::Ran lint = Check("ods_lint.py", {copy});
  EXPECT_TRUE(lint.ok) << lint.output;
  const testing_files::Ran compare =
      Check("ods_compare.py",
            {"--written=" + (dir / "cells.json"), "--no-ssconvert", "--", original, copy});
  EXPECT_TRUE(compare.ok) << compare.output;
}

// A table larger than the open reads whole, before the one written: in the
// package and in a flat document, its bytes are copied as they stand (as
// python reads both parts), and read when a sheet of it is asked for.
TEST(OdsEngine, LargeTablesNotWrittenAreCopiedAsTheyStand) {
  TempDir dir;
  std::string data = "<table:table table:name=\"Data\"><!-- > </table:table> -->";
  for (int r = 1; data.size() <= ods::kWholeTableBytes; ++r) {
    const std::string n = std::to_string(r);
    data += "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"" + n +
            "\"><text:p>" + n + "</text:p></table:table-cell></table:table-row>";
  }
  data += "</table:table>";
  const std::string codes =
      "<table:table table:name=\"Codes\"><table:table-row><table:table-cell "
      "office:value-type=\"string\"><text:p>7sg</text:p></table:table-cell></table:table-row>"
      "</table:table>";
  const std::string tail = "<table:table table:name=\"Tail\"><table:table-row/></table:table>";
  const std::vector<std::pair<std::string, WriteValue>> writes = {
      {"B1", std::u16string_view(u"7")}, {"C1", u"sg"}, {"B3", 2.5}};
  // The copy's part is the original's but for the table "Codes", whose
  // cells read as written.
  const std::string compare =
      "import re, sys, zipfile, xml.etree.ElementTree as ET\n"
      "def part(path):\n"
      "    if not zipfile.is_zipfile(path): return open(path, 'rb').read()\n"
      "    return zipfile.ZipFile(path).read('content.xml')\n"
      "old, new = part(sys.argv[1]), part(sys.argv[2])\n"
      "def around(xml):\n"
      "    begin = xml.index(b'<table:table table:name=\"Codes\"')\n"
      "    end = xml.index(b'</table:table>', begin) + 14\n"
      "    return xml[:begin], xml[begin:end], xml[end:]\n"
      "(a, _, b), (c, written, d) = around(old), around(new)\n"
      "assert a == c and b == d, 'bytes outside Codes differ'\n"
      "ns = {'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0'}\n"
      "root = ET.fromstring(new)\n"
      "names = [t.get('{%s}name' % ns['table']) for t in root.iter('{%s}table' % ns['table'])]\n"
      "assert names == ['Data', 'Codes', 'Tail'], names\n"
      "assert b'>7</text:p>' in written and b'>sg</text:p>' in written, written\n";
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "package");
    const std::string original = flat ? Fods(dir, "large.fods", data + codes + tail)
                                      : Ods(dir, "large.ods", ContentXml(data + codes + tail));
    const std::string copy = dir / (flat ? "large_copy.fods" : "large_copy.ods");
    WriteCopy(original, copy, writes);
    ExpectWritten(original, copy, writes);
    const testing_files::Ran compared =
        testing_files::RunProgram(SOLVANE_PYTHON3, {"-c", compare, original, copy});
    EXPECT_TRUE(compared.ok) << compared.output;
    OdsWorkbooks books;
    books.Open(copy, Access::kReadOnly);
    Worksheet& sheet = books.Get(FileNameOf(copy)).Sheets(u"Data");
    EXPECT_EQ(sheet.Read("A5"), CellValue(5.0));
  }
}

TEST(OdsEngine, RefusesWritesIntoArraysAndLockedCells) {
  TempDir dir;
  const std::string array =
      Fods(dir, "array.fods",
           "<table:table table:name=\"Codes\"><table:table-row><table:table-cell/>"
           "<table:table-cell table:number-matrix-columns-spanned=\"2\" "
           "table:number-matrix-rows-spanned=\"2\" "
           "table:formula=\"of:={1;2|3;4}\" office:value-type=\"float\" office:value=\"1\"/>"
           "</table:table-row></table:table>");
  {
    // A write into the array's result (B1:C2) is never declined: it fails,
    // naming the cell and the array, as a spreadsheet program refuses it
    // too; at the open already when the run plans it, before any copy.
    OdsWorkbooks books;
    EXPECT_EQ(
        ErrorNumberOf([&] {
          books.Open(array, Access::kReadOnly, testing_files::WritesAt(u"Codes", {"A1", "C2"}));
        }),
        kErrPartOfArray);
    books.Open(array, Access::kReadOnly, testing_files::WritesAt(u"Codes", {"A1", "D2"}));
    Worksheet& codes = books.Get("array.fods").Sheets(u"Codes");
    for (const char* cell : {"C2", "B1"}) {
      try {
        codes.Write(cell, 1.0);
        ADD_FAILURE() << cell << " was written";
      } catch (const Error& e) {
        EXPECT_EQ(e.number(), kErrPartOfArray) << e.what();
        EXPECT_EQ(dynamic_cast<const Declined*>(&e), nullptr) << e.what();
        const std::string message = e.what();
        EXPECT_NE(message.find(std::string("Cell ") + cell + " of sheet"), std::string::npos)
            << message;
        EXPECT_NE(message.find("B1:C2"), std::string::npos) << message;
      }
    }
    codes.Write("D2", 1.0);
    codes.Write("A1", 1.0);
    EXPECT_EQ(codes.Read("C2"), CellValue());  // the refused write left nothing
  }
  const std::string locked = Ods(
      dir, "locked.ods",
      ContentXml("<table:table table:name=\"Codes\" table:protected=\"true\">"
                 "<table:table-row><table:table-cell table:style-name=\"ce1\"/><table:table-cell "
                 "table:style-name=\"ce2\"/><table:table-cell "
                 "table:style-name=\"Open\"/></table:table-row>"
                 "</table:table>",
                 "<style:style style:name=\"ce1\" style:family=\"table-cell\" "
                 "style:parent-style-name=\"Default\"/>"
                 "<style:style style:name=\"ce2\" style:family=\"table-cell\" "
                 "style:parent-style-name=\"Open\"/>"));
  OdsWorkbooks books;
  books.Open(locked, Access::kReadWrite);
  Worksheet& codes = books.Get("locked.ods").Sheets(u"Codes");
  EXPECT_EQ(ErrorNumberOf([&] { codes.Write("A1", 1.0); }), kErrSheetProtected);
  EXPECT_EQ(ErrorNumberOf([&] { codes.Write("D1", 1.0); }), kErrSheetProtected);
  codes.Write("B1", 1.0);  // its parent style unlocks it
  codes.Write("C1", 1.0);
}

// A formula saved without its result (python3-odf writes table:formula
// alone) is never read as what the cell shows: a read of it is
// NoSavedResult, a Declined, so that a program that calculates can take the
// workbook, and at the open that reads it the workbook is declined. Every
// formula whose result is saved reads as before.
TEST(OdsEngine, AFormulaSavedWithoutItsResultIsNeverReadAsAnything) {
  TempDir dir;
  const std::string odfpy = dir / "odfpy.ods";
  const std::string script =
      "import sys\n"
      "from odf.opendocument import OpenDocumentSpreadsheet\n"
      "from odf.table import Table, TableRow, TableCell\n"
      "from odf.text import P\n"
      "doc = OpenDocumentSpreadsheet()\n"
      "t = Table(name='Codes')\n"
      "def row(cell):\n"
      "    r = TableRow(); r.addElement(cell); t.addElement(r)\n"
      "def shown(text, **kw):\n"
      "    c = TableCell(**kw); c.addElement(P(text=text)); return c\n"
      "row(shown('7sg', valuetype='string'))\n"
      "row(TableCell(formula='of:=\"E\"&\"ND\"'))\n"
      "row(shown('#DIV/0!', formula='of:=1/0'))\n"
      "row(TableCell(formula='of:=1+1', valuetype='float', value='2'))\n"
      "doc.spreadsheet.addElement(t)\n"
      "doc.save(sys.argv[1])\n";
  const testing_files::Ran made = testing_files::RunProgram(SOLVANE_PYTHON3, {"-c", script, odfpy});
  ASSERT_TRUE(made.ok) << made.output;

  const std::string hand = Fods(
      dir, "hand.fods",
      "<table:table table:name=\"Codes\">"
      // Saved without a result: a value type without its value.
      "<table:table-row><table:table-cell table:formula=\"of:=1+1\" "
      "office:value-type=\"float\"/></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=TODAY()\" "
      "office:value-type=\"date\"><text:p>01/02/24</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=NOW()-TODAY()\" "
      "office:value-type=\"time\"/></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=1=1\" "
      "office:value-type=\"boolean\"/></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=NA()\" "
      "calcext:value-type=\"error\"><text:p>#N/A</text:p></table:table-cell></table:table-row>"
      // Saved with their results, as LibreOffice writes them.
      "<table:table-row><table:table-cell table:formula=\"of:=&quot;E&quot;&amp;&quot;ND&quot;\" "
      "office:value-type=\"string\" "
      "calcext:value-type=\"string\"><text:p>END</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=&quot;a&quot;\" "
      "office:value-type=\"string\" "
      "office:string-value=\"cached\"><text:p>shown</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=&quot;&quot;\" "
      "office:value-type=\"string\" calcext:value-type=\"string\"/></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" "
      "office:value=\"0\" "
      "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=1=1\" office:value-type=\"boolean\" "
      "office:boolean-value=\"true\"><text:p>TRUE</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell table:formula=\"of:=DATE(1900;1;1)\" "
      "office:value-type=\"date\" office:date-value=\"1900-01-01\"/></table:table-row>"
      // No formula: the text it shows is what it holds.
      "<table:table-row><table:table-cell><text:p>#DIV/0!</text:p></table:table-cell>"
      "</table:table-row>"
      "</table:table>");
  const std::optional<CellValue> kNoResult;
  struct Case {
    std::string path;
    const char* address;
    std::optional<CellValue> reads;  // nothing: NoSavedResult
  };
  const Case kCases[] = {
      {odfpy, "A1", Text(u"7sg")},     {odfpy, "A2", kNoResult},
      {odfpy, "A3", kNoResult},        {odfpy, "A4", 2.0},
      {odfpy, "B2", CellValue()},      {hand, "A1", kNoResult},
      {hand, "A2", kNoResult},         {hand, "A3", kNoResult},
      {hand, "A4", kNoResult},         {hand, "A5", kNoResult},
      {hand, "A6", Text(u"END")},      {hand, "A7", Text(u"cached")},
      {hand, "A8", CellValue()},       {hand, "A9", CellError{kExcelDiv0}},
      {hand, "A10", Text(u"True")},    {hand, "A11", 2.0},
      {hand, "A12", Text(u"#DIV/0!")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(fs::path(c.path).filename().string() + " " + c.address);
    const std::string name = FileNameOf(c.path);
    OdsWorkbooks books;
    // The open reads the cell as a run would: the workbook is declined there.
    const WriteScope reads{u"Codes", [&](Worksheet& sheet, CellWriter&) { sheet.Read(c.address); }};
    if (!c.reads) {
      EXPECT_THROW(books.Open(c.path, Access::kReadOnly, reads), Declined);
      books.Open(c.path, Access::kReadOnly);
      try {
        const CellValue got = books.Get(name).Sheets(u"Codes").Read(c.address);
        ADD_FAILURE() << "read as a value of kind " << got.index();
      } catch (const Declined& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.number(), kErrNotWorkbook);
        EXPECT_NE(message.find(std::string("Cell ") + c.address + " of sheet \"Codes\""),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("saved without its result"), std::string::npos) << message;
      }
    } else {
      books.Open(c.path, Access::kReadOnly, reads);
      EXPECT_EQ(books.Get(name).Sheets(u"Codes").Read(c.address), *c.reads);
    }
  }

  // A write replaces such a cell, formula and all; python3-odf and ssconvert
  // read the copy with every other cell as it was.
  const std::string copy = dir / "odfpy_copy.ods";
  const std::vector<std::pair<std::string, WriteValue>> writes = {
      {"A2", std::u16string_view(u"END")}, {"B3", 1.5}};
  WriteCopy(odfpy, copy, writes);
  OdsWorkbooks books;
  books.Open(copy, Access::kReadOnly);
  Worksheet& codes = books.Get("odfpy_copy.ods").Sheets(u"Codes");
  EXPECT_EQ(codes.Read("A2"), Text(u"END"));
  EXPECT_EQ(codes.Read("B3"), CellValue(1.5));
  EXPECT_THROW(codes.Read("A3"), Declined);
  const testing_files::Ran lint = Check("ods_lint.py", {copy});
  EXPECT_TRUE(lint.ok) << lint.output;
  const testing_files::Ran compare = Compared(odfpy, copy, writes, dir);
  EXPECT_TRUE(compare.ok) << compare.output;
}

// A table with a row repeated `rows` times and, in the row after, a cell
// repeated `cells` times, each run followed by a cell "after" (A1 holds "a").
std::string RepeatedRuns(const std::string& rows, const std::string& cells) {
  return "<table:table table:name=\"Codes\">"
         "<table:table-row><table:table-cell "
         "office:value-type=\"string\"><text:p>a</text:p></table:table-cell></table:table-row>"
         "<table:table-row table:number-rows-repeated=\"" +
         rows +
         "\"><table:table-cell "
         "office:value-type=\"string\"><text:p>r</text:p></table:table-cell></table:table-row>"
         "<table:table-row><table:table-cell table:number-columns-repeated=\"" +
         cells +
         "\" "
         "office:value-type=\"string\"><text:p>c</text:p></table:table-cell>"
         "<table:table-cell "
         "office:value-type=\"string\"><text:p>after</text:p></table:table-cell></table:table-row>"
         "<table:table-row><table:table-cell "
         "office:value-type=\"string\"><text:p>after</text:p></table:table-cell></table:table-row>"
         "</table:table>";
}

// Counts are positive whole numbers in XML Schema's form, which a conforming
// reader takes with white space around them, a "+" and leading zeros, and
// so do python3-odf and LibreOffice. One that is no positive whole number,
// which each program reads its own way (LibreOffice takes "0" or "1e9" as
// 1 and "3.0" as 3), is declined to a program that reads it; one of 2^31 or
// more, which LibreOffice takes as 1, is refused.
TEST(OdsEngine, ReadsCountsAsTheFormatTypesThem) {
  TempDir dir;
  const std::pair<const char*, int> kRead[] = {{"05", 5},         {"+3", 3},    {" 3 ", 3},
                                               {"&#10;3&#9;", 3}, {"+0002", 2}, {"1", 1}};
  int made = 0;
  for (const auto& [form, count] : kRead) {
    SCOPED_TRACE(form);
    const std::string name = "read" + std::to_string(made++) + ".fods";
    const std::string path = Fods(dir, name, RepeatedRuns(form, form));
    OdsWorkbooks books;
    books.Open(path, Access::kReadOnly);
    Worksheet& codes = books.Get(name).Sheets(u"Codes");
    const std::string run_row = std::to_string(count + 2);
    EXPECT_EQ(codes.Read("A" + std::to_string(count + 1)), Text(u"r"));
    EXPECT_EQ(codes.Read("A" + run_row), Text(u"c"));
    EXPECT_EQ(codes.Read(ColumnLetters(count) + run_row), Text(u"c"));
    EXPECT_EQ(codes.Read(ColumnLetters(count + 1) + run_row), Text(u"after"));
    EXPECT_EQ(codes.Read("A" + std::to_string(count + 3)), Text(u"after"));
  }

  // A write inside such runs splits them; the readers we did not write read
  // the copy as the original but for the written cells.
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "package");
    const std::string table = RepeatedRuns("+3", " 05");
    const std::string original =
        flat ? Fods(dir, "odd.fods", table) : Ods(dir, "odd.ods", ContentXml(table));
    const std::string copy = dir / (flat ? "odd_copy.fods" : "odd_copy.ods");
    const std::vector<std::pair<std::string, WriteValue>> writes = {
        {"A3", std::u16string_view(u"in the rows")}, {"C6", 2.5}, {"B3", 1.0}};
    WriteCopy(original, copy, writes);
    ExpectWritten(original, copy, writes);
    const testing_files::Ran lint = Check("ods_lint.py", {copy});
    EXPECT_TRUE(lint.ok) << lint.output;
    const testing_files::Ran compare = Compared(original, copy, writes, dir);
    EXPECT_TRUE(compare.ok) << compare.output;
  }

  // No positive whole number: declined, saying which count; 2^31 or more:
  // refused, saying why and what to do.
  struct Odd {
    const char* what;
    std::string table;
    bool declined = true;
  };
  const Odd kOdd[] = {
      {"a row is repeated \"0\" times", RepeatedRuns("0", "1")},
      {"a cell is repeated \"-1\" times", RepeatedRuns("1", "-1")},
      {"a row is repeated \"1e9\" times", RepeatedRuns("1e9", "1")},
      {"a cell is repeated \"3.0\" times", RepeatedRuns("1", "3.0")},
      {"a row is repeated \"\" times", RepeatedRuns("", "1")},
      {"a cell is repeated \"+-3\" times", RepeatedRuns("1", "+-3")},
      {"a column is repeated \"0x3\" times",
       "<table:table table:name=\"Codes\"><table:table-column "
       "table:number-columns-repeated=\"0x3\"/>"
       "<table:table-row><table:table-cell/></table:table-row></table:table>"},
      {"a run of spaces has the count \"two\"",
       "<table:table table:name=\"Codes\"><table:table-row><table:table-cell "
       "office:value-type=\"string\"><text:p>a<text:s text:c=\"two\"/>b</text:p>"
       "</table:table-cell></table:table-row></table:table>"},
      {"an array formula spans \"0\" rows",
       "<table:table table:name=\"Codes\"><table:table-row><table:table-cell "
       "table:formula=\"of:={1}\" "
       "table:number-matrix-columns-spanned=\"1\" table:number-matrix-rows-spanned=\"0\" "
       "office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"},
      {"a row is repeated \"2147483648\" times", RepeatedRuns("2147483648", "1"), false},
      {"a cell is repeated \"+0099999999999\" times", RepeatedRuns("1", "+0099999999999"), false},
  };
  for (const Odd& odd : kOdd) {
    SCOPED_TRACE(odd.what);
    const std::string path = Fods(dir, "odd" + std::to_string(made++) + ".fods", odd.table);
    OdsWorkbooks books;
    try {
      books.Open(path, Access::kReadOnly);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(e.number(), kErrNotWorkbook);
      EXPECT_EQ(dynamic_cast<const Declined*>(&e) != nullptr, odd.declined) << message;
      EXPECT_NE(message.find(odd.what), std::string::npos) << message;
      EXPECT_NE(message.find(odd.declined ? "which is no positive whole number"
                                          : "2^31 or more, which spreadsheet programs do not read"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find(odd.declined ? "save the document again" : "save it there"),
                std::string::npos)
          << message;
    }
  }
}

TEST(OdsEngine, RefusesWhatIsNoSoundSpreadsheet) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    ErrorNumber number;
  };
  const std::string table =
      "<table:table "
      "table:name=\"Codes\"><table:table-row%s><table:table-cell%s/></table:table-row></"
      "table:table>";
  auto with = [&](const char* row, const char* cell) {
    std::string t = table;
    t.replace(t.find("%s"), 2, row);
    t.replace(t.find("%s"), 2, cell);
    return t;
  };
  std::string doctype = ContentXml(with("", ""));
  doctype.insert(doctype.find("<office:document-content"), "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>");
  std::string text_document = Bytes(Fods(dir, "text.fods", with("", "")));
  text_document.replace(text_document.find("opendocument.spreadsheet"), 24, "opendocument.text");
  WriteFile(dir / "text.fods", text_document);
  std::string truncated = Bytes(Ods(dir, "whole.ods", ContentXml(with("", ""))));
  truncated.resize(truncated.size() * 2 / 3);
  WriteFile(dir / "truncated.ods", truncated);
  const Case kCases[] = {
      {"no repeat", Fods(dir, "zero.fods", with(" table:number-rows-repeated=\"0\"", "")),
       kErrNotWorkbook},
      {"negative", Fods(dir, "neg.fods", with("", " table:number-columns-repeated=\"-1\"")),
       kErrNotWorkbook},
      {"billions", Fods(dir, "big.fods", with(" table:number-rows-repeated=\"99999999999\"", "")),
       kErrNotWorkbook},
      {"doctype", Ods(dir, "doctype.ods", doctype), kErrNotWorkbook},
      {"truncated", dir / "truncated.ods", kErrNotWorkbook},
      {"encrypted",
       Ods(dir, "secret.ods", ContentXml(with("", "")),
           "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\"/>"),
       kErrEncrypted},
  };
  for (const Case& c : kCases) {
    OdsWorkbooks books;
    EXPECT_EQ(ErrorNumberOf([&] { books.Open(c.path, Access::kReadOnly); }), c.number) << c.name;
  }
  OdsWorkbooks books;
  EXPECT_THROW(books.Open(dir / "text.fods", Access::kReadOnly), NotOpenDocument);
  // The largest runs a sheet can hold cost one entry each.
  const std::string huge = Fods(dir, "huge.fods",
                                with(" table:number-rows-repeated=\"2147483647\"",
                                     " table:number-columns-repeated=\"2147483647\""));
  books.Open(huge, Access::kReadWrite);
  Worksheet& codes = books.Get("huge.fods").Sheets(u"Codes");
  EXPECT_EQ(codes.Read("XFD1048576"), CellValue());
  codes.Write("XFD1048576", 1.0);
  books.Get("huge.fods").Save();
  books.Close();
  books.Open(huge, Access::kReadOnly);
  EXPECT_EQ(books.Get("huge.fods").Sheets(u"Codes").Read("XFD1048576"), CellValue(1.0));
  EXPECT_EQ(books.Get("huge.fods").Sheets(u"Codes").Read("XFC1048576"), CellValue());
}

// Writes into every table of `original`, each in a copy of its own, and
// checks each copy with the readers we did not write: the written cells read
// back, every other cell, style, note, merge and table is unchanged, and
// every other table and entry keeps its bytes.
void WriteEveryTable(const std::string& original, const TempDir& dir) {
  std::vector<std::u16string> tables;
  {
    OdsWorkbooks books;
    books.Open(original, Access::kReadOnly);
    std::string bytes = Bytes(original);
    const bool flat = !bytes.starts_with("PK");
    ods::Content content(
        flat ? std::move(bytes) : package::Package(std::move(bytes), original).Read("content.xml"),
        original, "content.xml", flat);
    for (std::size_t i = 0; i < content.table_count(); ++i) tables.push_back(content.table_name(i));
  }
  ASSERT_FALSE(tables.empty()) << original;
  const std::string name = FileNameOf(original);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE(name + " table " + ToUtf8(tables[t]));
    const std::string copy = dir / ("copy" + std::to_string(t) + "_" + name);
    std::vector<xls_testing::WrittenCell> written;
    {
      OdsWorkbooks books;
      books.Open(original, Access::kReadOnly);
      books.Get(name).SaveAs(copy);
      books.Open(copy, Access::kReadWrite);
      Workbook& book = books.Get(FileNameOf(copy));
      Worksheet& sheet = book.Sheets(tables[t]);
      const std::vector<xls_testing::WrittenCell> wanted = {
          {"A1", true, "Check Code"},  {"B2", true, "  two  spaces\tand a tab"},
          {"C3", false, "", 12.5},     {"D5", true, "line\nbreak"},
          {"E2", false, "", 0.1},      {"CE40", false, "", -3},
          {"B300", true, "far below"}, {"AA7", true, "<&>"},
      };
      for (const auto& cell : wanted) {
        try {
          if (cell.is_text) {
            const std::u16string text = FromUtf8(cell.text);
            sheet.Write(cell.address, std::u16string_view(text));
          } else {
            sheet.Write(cell.address, cell.number);
          }
          written.push_back(cell);
        } catch (const Error& error) {
          // A cell of an array's result, or locked in a protected table.
          EXPECT_TRUE(error.number() == kErrSheetProtected || error.number() == kErrPartOfArray)
              << error.description();
        }
      }
      book.Save();
    }
    const testing_files::Ran lint = Check("ods_lint.py", {copy});
    EXPECT_TRUE(lint.ok) << lint.output;
    const std::string cells = dir / "cells.json";
    WriteFile(cells, xls_testing::CellsJson(written));
    const testing_files::Ran compare =
        Check("ods_compare.py",
              {"--sheet=" + ToUtf8(tables[t]), "--written=" + cells, "--", original, copy});
    EXPECT_TRUE(compare.ok) << compare.output;
  }
}

TEST(OdsEngine, CopiesOfRealDocumentsDifferOnlyInTheWrittenCells) {
  SOLVANE_REQUIRE_FIXTURES(fs::exists(kFixtures / "MANIFEST.md"), "no fixtures at " << kFixtures);
  TempDir dir;
  int documents = 0;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    const std::string extension = platform::PathText(entry.path().extension());
    if (extension != ".ods" && extension != ".fods") continue;
    WriteEveryTable(platform::PathText(entry.path()), dir);
    ++documents;
  }
  EXPECT_GT(documents, 0);
}

TEST(OdsEngine, CopiesOfDocumentsOtherProgramsWriteDifferOnlyInTheWrittenCells) {
  TempDir dir;
  // LibreOffice's, bundled, and Gnumeric's, made here from the same workbook.
  WriteEveryTable(SOLVANE_EXAMPLES_DIR "/survey.ods", dir);
  const std::string gnumeric = dir / "gnumeric.ods";
  const testing_files::Ran made = testing_files::RunProgram(
      "/usr/bin/ssconvert", {SOLVANE_EXAMPLES_DIR "/survey.xls", gnumeric});
  if (!made.ok) GTEST_SKIP() << "ssconvert made no .ods: " << made.output;
  WriteEveryTable(gnumeric, dir);
}

}  // namespace
}  // namespace solvane::sheet
