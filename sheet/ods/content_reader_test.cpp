// The content reader's contract on literal tables: a table's XML in, the
// value each cell reads as out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "interpret/utf.h"
#include "sheet/ods/content.h"
#include "sheet/ods/content_test_support.h"

namespace solvane::sheet::ods {
namespace {

using testing::Read;

// A value as a failing case shows it.
std::string Shown(const std::optional<CellValue>& value) {
  // A missing value and an empty cell stay apart here: nullopt is what a formula without a saved
  // result reads as, monostate a cell that holds nothing.
  if (!value) return "no saved result";
  if (std::holds_alternative<std::monostate>(*value)) return "empty";
  // std::to_string prints six decimals, so 2.5 must be expected as "number 2.500000", and a
  // difference below the sixth decimal goes unnoticed.
  if (const auto* number = std::get_if<double>(&*value)) return "number " + std::to_string(*number);
  if (const auto* text = std::get_if<std::u16string>(&*value)) return "text " + ToUtf8(*text);
  // The remaining alternative has to be CellError; std::get throws std::bad_variant_access for
  // another one.
  return "error " + std::to_string(std::get<CellError>(*value).code);
}

// One table body with the cells looked up in it; a cell not listed goes unchecked.
struct Case {
  const char* what;
  std::string rows;
  std::vector<std::pair<const char*, std::string>> cells;  // address, value as Shown
};

TEST(ContentReader, ReadsEachCellAsTheOtherEnginesDo) {
  // The saved value wins over the paragraph shown: 2.5, not "2,5". Two paragraphs join with a
  // newline, and a truth value reads as text. In "  a " the leading spaces go and one trailing
  // space stays, which with the two of text:s makes three before b. The row repeated twice fills
  // rows 1 and 2, so the covered cell after it is B3, and it still gives its value. 1900-01-01
  // reads as 2, which puts day 0 at 1899-12-30.
  const std::vector<Case> cases = {
      {"numbers, texts and truth values",
       R"(<table:table-row><table:table-cell office:value-type="float" office:value="2.5"><text:p>2,5</text:p></table:table-cell>)"
       R"(<table:table-cell office:value-type="string"><text:p>a</text:p><text:p>b</text:p></table:table-cell>)"
       R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>)",
       {{"A1", "number 2.500000"}, {"B1", "text a\nb"}, {"C1", "text True"}, {"D1", "empty"}}},
      {"the spaces and tabs of a text, as the elements say",
       R"(<table:table-row><table:table-cell office:value-type="string"><text:p>  a <text:s text:c="2"/>b<text:tab/>c</text:p></table:table-cell></table:table-row>)",
       {{"A1", "text a   b\tc"}}},
      {"repeated rows and cells count",
       R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="3" office:value-type="float" office:value="7"/></table:table-row>)"
       R"(<table:table-row><table:table-cell/><table:covered-table-cell office:value-type="float" office:value="8"/></table:table-row>)",
       {{"A1", "number 7.000000"},
        {"C2", "number 7.000000"},
        {"D2", "empty"},
        {"B3", "number 8.000000"}}},
      {"a date counts days from the null date, a time a fraction of one",
       R"(<table:table-row><table:table-cell office:value-type="date" office:date-value="1900-01-01"/>)"
       R"(<table:table-cell office:value-type="time" office:time-value="PT12H"/>)"
       R"(<table:table-cell office:value-type="percentage" office:value="0.25"/></table:table-row>)",
       {{"A1", "number 2.000000"}, {"B1", "number 0.500000"}, {"C1", "number 0.250000"}}},
      {"a formula without its saved result has none",
       R"(<table:table-row><table:table-cell table:formula="of:=1+1"/><table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="3"/></table:table-row>)",
       {{"A1", "no saved result"}, {"B1", "number 3.000000"}}},
  };
  for (const Case& c : cases) {
    // Parsed once for each case, so the cells of a case are read from the same Content.
    const Content content = Read(c.rows);
    for (const auto& [at, shown] : c.cells) {
      EXPECT_EQ(Shown(content.Read(0, ParseAddress(at))), shown) << c.what << ": " << at;
    }
  }
}

TEST(ContentReader, FindsArraysAndStyles) {
  // The only column declared is A, and each row has a single cell element, so B1, B2 and C1 are
  // addresses without an element of their own.
  const Content content = Read(
      R"(<table:table-column table:default-cell-style-name="colstyle"/>)"
      R"(<table:table-row table:default-cell-style-name="rowstyle"><table:table-cell table:style-name="own" table:number-matrix-columns-spanned="2" table:number-matrix-rows-spanned="2" table:formula="of:={1;2}" office:value-type="float" office:value="1"/></table:table-row>)"
      R"(<table:table-row><table:table-cell/></table:table-row>)");
  // The array starts at A1 and spans two by two, so B2 belongs to it although the second row's
  // element stops at A2.
  EXPECT_EQ(content.ArrayAt(0, ParseAddress("B2")), "A1:B2");
  EXPECT_EQ(content.ArrayAt(0, ParseAddress("C1")), std::nullopt);
  // A1 has a style from its cell, its row and its column; the cell's own comes first.
  EXPECT_EQ(content.StyleFor(0, ParseAddress("A1")), "own");
  EXPECT_EQ(content.StyleFor(0, ParseAddress("B1")), "rowstyle");
  // The second row names no default style, so the column's applies.
  EXPECT_EQ(content.StyleFor(0, ParseAddress("A2")), "colstyle");
  EXPECT_TRUE(content.HasFormula(0, ParseAddress("A1")));
}

// What lets the open pass a table's planned writes without replaying them.
TEST(ContentReader, NothingRefusedOnlyWithoutWhatTheChecksRefuse) {
  // The array formula has a saved result, so its matrix span alone must cause the refusal; in the
  // other table it is the missing result in B1.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"an array formula",
       R"(<table:table-row><table:table-cell table:number-matrix-columns-spanned="1" table:number-matrix-rows-spanned="2" table:formula="of:={1;2}" office:value-type="float" office:value="1"/></table:table-row>)"},
      {"a formula saved without its result",
       R"(<table:table-row><table:table-cell/><table:table-cell table:formula="of:=1+1"/></table:table-row>)"},
  };
  for (const auto& [what, rows] : refused) EXPECT_FALSE(Read(rows).NothingRefused(0)) << what;
  // A formula as such is no reason to refuse, as long as its result is saved.
  const std::string plain =
      R"(<table:table-row><table:table-cell table:formula="of:=1+1" office:value-type="float" office:value="2"/></table:table-row>)";
  EXPECT_TRUE(Read(plain).NothingRefused(0));
  std::string table = testing::ContentOf(plain);
  // Were kTable not in the text, find would give npos and replace would throw std::out_of_range,
  // so the test cannot pass on an unchanged table.
  table.replace(table.find(testing::kTable), testing::kTable.size(),
                R"(<table:table table:name="Codes" table:protected="true">)");
  // The rows are those accepted just above, so the new start tag is what turns the answer to
  // false.
  EXPECT_FALSE(Content(table, "The document \"t.ods\"", "content.xml", false).NothingRefused(0));
}

}  // namespace
}  // namespace solvane::sheet::ods
