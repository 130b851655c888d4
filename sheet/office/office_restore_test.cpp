// What the office engine reads from a workbook's own file about what
// LibreOffice drops or stores otherwise (office_restore.h): no office runs.
#include "sheet/office/office_restore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "sheet/compound/compound_file.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet::office {
namespace {

// A flat OpenDocument spreadsheet whose table holds `rows`.
std::string Flat(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body>
<office:spreadsheet><table:table table:name="Codes">)" +
         rows + "</table:table></office:spreadsheet></office:body></office:document>";
}

std::string Cell(const std::string& content, const std::string& attributes = "") {
  return "<table:table-row><table:table-cell" + attributes + ">" + content +
         "</table:table-cell></table:table-row>";
}

// Only the tabs of a cell's own paragraphs are marked, each with a
// character the document holds nowhere; the marked document is the rest
// byte for byte.
TEST(MarkTabs, MarksTheTabsOfCellsWithACharacterTheDocumentLacks) {
  const std::string tab = "<text:tab/>";
  struct Case {
    const char* name;
    std::string rows;
    std::size_t tabs;  // 0: nothing to mark
    char16_t marker;
  } const cases[] = {
      {"none", Cell("<text:p>END</text:p>"), 0, 0},
      {"cell",
       Cell("<text:p>END" + tab + "</text:p>") +
           Cell("<text:p>a<text:span>" + tab + "</text:span>" + tab + "</text:p>"),
       3, u'\uE01A'},
      {"note", Cell("<office:annotation><text:p>a" + tab + "</text:p></office:annotation>"), 0, 0},
      {"shape", Cell("<draw:frame><text:p>a" + tab + "</text:p></draw:frame>"), 0, 0},
      {"formula", Cell("<text:p>a" + tab + "</text:p>", " table:formula=\"of:=1\""), 0, 0},
      {"marker held", Cell("<text:p>\uE01A" + tab + "</text:p>"), 1, u'\uF8E7'},
      {"marker in a value", Cell("<text:p>" + tab + "</text:p>", " office:string-value=\"\uE01A\""),
       1, u'\uF8E7'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flat = Flat(c.rows);
    const std::optional<MarkedTabs> marked = MarkTabs(flat, true, "the test");
    ASSERT_EQ(marked.has_value(), c.tabs != 0);
    if (!marked) continue;
    EXPECT_EQ(marked->cell_tabs, c.tabs);
    EXPECT_EQ(marked->marker, c.marker);
    std::string expected = flat;
    std::string marker = c.marker == u'\uE01A' ? "\uE01A" : "\uF8E7";
    for (std::size_t at; (at = expected.find(tab)) != std::string::npos;) {
      expected.replace(at, tab.size(), marker);
    }
    EXPECT_EQ(marked->content, expected);
  }
  EXPECT_FALSE(MarkTabs("<not/xml", true, "the test"));
  EXPECT_FALSE(MarkTabs("PK\3\4 no zip", false, "the test"));
}

// A package's text counts as holding a CR for a character reference or
// OOXML's escape of it, not for an escaped escape; a truth value is a cell
// of type "b" without a formula.
TEST(OpenXmlChangesOf, CountsCarriageReturnsAndTruthValues) {
  testing_files::TempDir dir;
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1">)"
      R"(<c r="A1" t="inlineStr"><is><t>a&#13;&#10;b</t></is></c>)"
      R"(<c r="B1" t="inlineStr"><is><r><t>a_x000d_</t></r></is></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>a_x005F_x000D_b</t></is></c>)"
      R"(<c r="D1" t="b"><v>1</v></c><c r="E1" t="b"><f>1=1</f><v>1</v></c><c r="F1" t="b"><v>0</v></c>)"
      R"(</row></sheetData></worksheet>)";
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('xl/worksheets/sheet1.xml', sys.argv[2])\n"
      "    z.writestr('xl/styles.xml', '<t>a&#13;</t>')\n";
  const testing_files::Ran made =
      testing_files::RunProgram(SOLVANE_PYTHON3, {"-c", script, dir / "book.xlsx", sheet});
  ASSERT_TRUE(made.ok) << made.output;
  const OpenXmlChanges changes =
      OpenXmlChangesOf(testing_files::Bytes(dir / "book.xlsx"), "the test");
  EXPECT_EQ(changes.cr_lf_texts, 2u);
  EXPECT_EQ(changes.truth_values, 2u);
  EXPECT_FALSE(OpenXmlChangesOf("no zip", "the test").Any());
}

std::string Record(std::uint16_t id, const std::string& data) {
  return std::string{static_cast<char>(id & 0xFF), static_cast<char>(id >> 8),
                     static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)} +
         data;
}

// The texts of an Excel 97-2003 workbook stream: shared strings, one of
// them going on in a CONTINUE record as two-byte characters, and a cell's
// own text.
TEST(CarriageReturnTextsOfXls, ReadsSharedStringsAcrossRecordsAndCellTexts) {
  using namespace std::string_literals;
  const std::string sst = "\5\0\0\0\5\0\0\0"s                // five strings
                          + "\3\0\0a\rb"s                    // CR
                          + "\2\0\0ab"s                      // none
                          + "\2\0\x08\1\0ab"s + "\0\r\0\r"s  // a run (not a text), no CR
                          + "\4\0\0xy"s;                     // goes on...
  // ... as wide characters, then one more with a CR, which is found only
  // where the wide characters were read as such.
  const std::string rest = "\1z\0w\0"s + "\3\0\0c\rd"s;
  const std::string label = "\0\0\0\0\0\0"s + "\3\0\0c\rd"s;
  const std::string stream = Record(0x0809, std::string(16, '\0')) + Record(0x00FC, sst) +
                             Record(0x003C, rest) + Record(0x0204, label) +
                             Record(0x0204, "\0\0\0\0\0\0\2\0\0ok"s) + Record(0x000A, "");
  CompoundFile file;
  file.root.is_storage = true;
  CfbEntry workbook;
  workbook.name = "Workbook";
  workbook.bytes = stream;
  file.root.children.push_back(workbook);
  testing_files::TempDir dir;
  {
    platform::File out = testing_files::NewFile(dir / "book.xls");
    ASSERT_TRUE(out.IsOpen());
    WriteCompoundFile(file, out);
  }
  EXPECT_EQ(CarriageReturnTextsOfXls(testing_files::Bytes(dir / "book.xls")), 3u);
  EXPECT_EQ(CarriageReturnTextsOfXls("no compound file"), 0u);
}

}  // namespace
}  // namespace solvane::sheet::office
