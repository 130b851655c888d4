// The worksheet rewrite's contract on literal parts: a worksheet's XML in,
// the cells written, the part's XML out. Every byte outside the rows
// written and the dimension stays as it was.
#include "sheet/xlsx/worksheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/testing/pending_writes.h"

namespace solvane::sheet::xlsx {
namespace {

using testing_files::Pending;
using testing_files::Write;

// Binds the main SpreadsheetML namespace as the default, so the unprefixed elements of each case
// belong to it. Both table tests put this in front of a case's children and close the element
// themselves, so a case must not hold the worksheet tags.
constexpr char kRoot[] =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

// One rewrite: `in` is parsed, `writes` are made pending, and the result must equal `out` exactly.
// Both XML texts are std::string because kRoot, a char array, can be joined with + only to a
// string object.
struct Case {
  const char* what;
  std::string in;  // the worksheet's children
  std::vector<Write> writes;
  // The whole expected content, with the parts no write touches, so a changed byte anywhere fails
  // the case.
  std::string out;
};

TEST(WorksheetRewrite, WritesOnlyTheRowsWrittenAndTheDimension) {
  // Where `in` has no dimension, `out` gains one ahead of cols and sheetData, covering cells read
  // and written: A1 kept with D1 and B2 written gives A1:D2. Under spans 1:2, D1 is column 4 and
  // drops the attribute, while B2 is column 2 and keeps it. When A1 of the shared group A1:A3 is
  // written, A2 becomes master one row down, so B1*2 turns into B2*2 and the range into A2:A3; A3
  // needs no edit. The text x_x005F_y would read back as x_y, so its first underscore is itself
  // written as _x005F_.
  const std::vector<Case> cases = {
      {"a new cell goes between the cells of its row",
       R"(<dimension ref="A1:C1"/><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row></sheetData>)",
       {{"B1", 2.5}},
       R"(<dimension ref="A1:C1"/><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2.5</v></c><c r="C1"><v>3</v></c></row></sheetData>)"},
      {"a written cell keeps its style and loses its formula and type",
       R"(<sheetData><row r="1"><c r="A1" s="4" t="str" cm="1"><f>B9</f><v>x</v></c></row></sheetData>)",
       {{"A1", u"hi"}},
       R"(<dimension ref="A1"/><sheetData><row r="1"><c r="A1" s="4" t="inlineStr"><is><t>hi</t></is></c></row></sheetData>)"},
      {"a text is escaped, its edge spaces kept, its underscores escaped as SpreadsheetML does",
       R"(<sheetData/>)",
       {{"B2", u" a<b&'\" "}, {"C2", u"x_x005F_y"}},
       R"(<dimension ref="B2:C2"/><sheetData><row r="2"><c r="B2" t="inlineStr"><is><t xml:space="preserve"> a&lt;b&amp;&apos;&quot; </t></is></c><c r="C2" t="inlineStr"><is><t>x_x005F_x005F_y</t></is></c></row></sheetData>)"},
      {"a new row goes in its place, and the rows after it without r get one",
       R"(<dimension ref="A1:A4"/><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="3"><c><v>3</v></c></row><row><c><v>4</v></c></row></sheetData>)",
       {{"A2", 2.0}},
       R"(<dimension ref="A1:A4"/><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row><row r="3"><c><v>3</v></c></row><row r="4"><c><v>4</v></c></row></sheetData>)"},
      {"a new cell takes its row's style where the row has one, else its column's",
       R"(<cols><col min="2" max="3" style="7"/></cols><sheetData><row r="1" s="5" customFormat="1"/></sheetData>)",
       {{"B1", 1.0}, {"C2", 2.0}},
       R"(<dimension ref="B1:C2"/><cols><col min="2" max="3" style="7"/></cols><sheetData><row r="1" s="5" customFormat="1"><c r="B1" s="5"><v>1</v></c></row><row r="2"><c r="C2" s="7"><v>2</v></c></row></sheetData>)"},
      {"a span a new cell falls outside of goes; one it falls in stays",
       R"(<sheetData><row r="1" spans="1:2"><c r="A1"><v>1</v></c></row><row r="2" spans="1:2"/></sheetData>)",
       {{"D1", 4.0}, {"B2", 2.0}},
       R"(<dimension ref="A1:D2"/><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="D1"><v>4</v></c></row><row r="2" spans="1:2"><c r="B2"><v>2</v></c></row></sheetData>)"},
      {"a cell without r in a rewritten row gets one",
       R"(<sheetData><row r="1"><c><v>1</v></c><c><v>2</v></c></row></sheetData>)",
       {{"C1", 3.0}},
       R"(<dimension ref="A1:C1"/><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><v>3</v></c></row></sheetData>)"},
      {"a written shared formula master passes to the next member",
       R"(<sheetData><row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>2</v></c></row><row r="2"><c r="A2"><f t="shared" si="0"/><v>4</v></c></row><row r="3"><c r="A3"><f t="shared" si="0"/><v>6</v></c></row></sheetData>)",
       {{"A1", 9.0}},
       R"(<dimension ref="A1:A3"/><sheetData><row r="1"><c r="A1"><v>9</v></c></row><row r="2"><c r="A2"><f t="shared" si="0" ref="A2:A3">B2*2</f><v>4</v></c></row><row r="3"><c r="A3"><f t="shared" si="0"/><v>6</v></c></row></sheetData>)"},
      {"numbers go in the shortest form that reads back as the same double",
       R"(<sheetData/>)",
       {{"A1", 0.1}, {"B1", 1e21}, {"C1", -0.0}},
       R"(<dimension ref="A1:C1"/><sheetData><row r="1"><c r="A1"><v>0.1</v></c><c r="B1"><v>1e+21</v></c><c r="C1"><v>-0</v></c></row></sheetData>)"},
  };
  for (const Case& c : cases) {
    const std::string in = kRoot + c.in + "</worksheet>";
    // The count of 0 means no case may hold a t="s" cell, as any index would lie past the shared
    // strings.
    const WorksheetPart part(in, "The workbook \"t.xlsx\"", "xl/worksheets/sheet1.xml", 0);
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and `what` tells
    // which one failed.
    EXPECT_EQ(part.Rewritten(Pending(c.writes)), kRoot + c.out + "</worksheet>") << c.what;
  }
}

TEST(WorksheetRewrite, WritesWithThePrefixOfSheetData) {
  // Only x is bound here and there is no default namespace, so an element written without the
  // prefix would fall outside SpreadsheetML.
  const std::string in =
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData><x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
  const WorksheetPart part(in, "The workbook \"t.xlsx\"", "xl/worksheets/sheet1.xml", 0);
  // B1 extends the existing row and A2 needs a new one, so two writes bring out the prefix on the
  // row, cell, value, inline text and dimension elements. Attributes such as r stay unprefixed.
  EXPECT_EQ(
      part.Rewritten(Pending({{"B1", u"t"}, {"A2", 2.0}})),
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:dimension ref="A1:B2"/><x:sheetData><x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c><x:c r="B1" t="inlineStr"><x:is><x:t>t</x:t></x:is></x:c></x:row><x:row r="2"><x:c r="A2"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>)");
}

// What lets the open pass a sheet's planned writes without replaying them:
// each thing a check refuses, anywhere in the part, keeps the replay.
TEST(WorksheetPart, NothingRefusedOnlyWithoutWhatTheChecksRefuse) {
  // A wrong true is the costly direction: on a sheet without tables the engine then skips checking
  // the planned writes, while a false only makes it replay them.
  struct Refusal {
    const char* what;
    std::string in;  // the worksheet's children
    bool nothing_refused;
  };
  // Each refused case holds a single cause. The array formula has its <v>, so it fails for being
  // an array and not for a lost result; the row and column formats are refused though no cell uses
  // them.
  const std::vector<Refusal> cases = {
      {"plain cells, styles among the 3 defined",
       R"(<cols><col min="2" max="2" style="2"/></cols><sheetData><row r="1" s="1" customFormat="1"><c r="A1" s="2"><v>1</v></c></row></sheetData>)",
       true},
      {"an array formula",
       R"(<sheetData><row r="1"><c r="A1"><f t="array" ref="A1:A2">B1:B2</f><v>1</v></c></row></sheetData>)",
       false},
      {"a formula saved without its result",
       R"(<sheetData><row r="9"><c r="C9"><f>1+1</f></c></row></sheetData>)", false},
      {"a protected sheet", R"(<sheetData/><sheetProtection sheet="1"/>)", false},
      {"a cell format past those defined",
       R"(<sheetData><row r="1"><c r="A1" s="3"><v>1</v></c></row></sheetData>)", false},
      {"a row format past those defined",
       R"(<sheetData><row r="1" s="5" customFormat="1"/></sheetData>)", false},
      {"a column format past those defined",
       R"(<cols><col min="1" max="1" style="7"/></cols><sheetData/>)", false},
  };
  for (const Refusal& c : cases) {
    const std::string in = kRoot + c.in + "</worksheet>";
    const WorksheetPart part(in, "The workbook \"t.xlsx\"", "xl/worksheets/sheet1.xml", 0);
    // The 3 is a count, so formats 0 to 2 are defined: s="2" passes and s="3" is the first
    // refused.
    EXPECT_EQ(part.NothingRefused(3), c.nothing_refused) << c.what;
  }
}

}  // namespace
}  // namespace solvane::sheet::xlsx
