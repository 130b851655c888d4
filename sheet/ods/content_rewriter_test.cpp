// The content rewrite's contract on literal tables: a table's XML in, the
// cells written, the table's XML out. Every byte outside the rows written
// stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/ods/content.h"
#include "sheet/ods/content_test_support.h"

namespace solvane::sheet::ods {
namespace {

using testing::ContentOf;
using testing::Pending;
using testing::Read;
using testing::Write;

// Checks the rewrite of a table by comparing whole parts as strings. The rows of a case are read
// into a content object, the writes are turned into pending rows and applied to table 0, and the
// result must equal the expected rows put in the same surroundings. The first test runs a list of
// such cases under one loop, and the second covers how the text prefix is declared, which needs
// the part to be read in another way. No state passes from one case to the next.
struct Case {
  const char* what;
  std::string in;  // the rows of table "Codes"
  // Addresses count from the first row and column of the table, so C2 is the third cell of the
  // second row. A number comes out as a float cell and a text as a string cell, but an empty text
  // leaves a cell with neither value nor paragraph.
  std::vector<Write> writes;
  // Compared as text, so the order of attributes and the way runs are cut matter: a run of one
  // cell or row must carry no repeat attribute.
  std::string out;
};

TEST(ContentRewriter, WritesOnlyTheRowsWritten) {
  // Worked numbers for the runs: C2 in three rows of four cells leaves one row before and one
  // after, and cuts its own row into 2 + 1 + 1 cells. B4 after a single row needs 4 - 1 - 1 = 2
  // empty rows between, and D1 after A1 needs two empty cells, B1 and C1. Emptying C1 beside a run
  // of two makes one run of three.
  const std::vector<Case> cases = {
      {"a written cell keeps its style and loses its value and formula",
       R"(<table:table-row><table:table-cell table:style-name="ce1" table:formula="of:=1" office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell></table:table-row>)",
       {{"A1", 2.5}},
       R"(<table:table-row><table:table-cell table:style-name="ce1" office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell></table:table-row>)"},
      {"a write inside a run splits it, each piece with the run's style",
       R"(<table:table-row table:number-rows-repeated="3"><table:table-cell table:style-name="ce2" table:number-columns-repeated="4"/></table:table-row>)",
       {{"C2", u"x"}},
       R"(<table:table-row><table:table-cell table:style-name="ce2" table:number-columns-repeated="4"/></table:table-row>)"
       R"(<table:table-row><table:table-cell table:style-name="ce2" table:number-columns-repeated="2"/><table:table-cell table:style-name="ce2" office:value-type="string"><text:p>x</text:p></table:table-cell><table:table-cell table:style-name="ce2"/></table:table-row>)"
       R"(<table:table-row><table:table-cell table:style-name="ce2" table:number-columns-repeated="4"/></table:table-row>)"},
      {"spaces a reader would collapse go in as text:s, tabs as text:tab, lines as paragraphs",
       R"(<table:table-row><table:table-cell/></table:table-row>)",
       {{"A1", u" a b  c\td\n\ne<&"}},
       R"(<table:table-row><table:table-cell office:value-type="string"><text:p><text:s/>a b<text:s text:c="2"/>c<text:tab/>d</text:p><text:p/><text:p>e&lt;&amp;</text:p></table:table-cell></table:table-row>)"},
      {"rows past the last come after it, empty rows between them as one run",
       R"(<table:table-row><table:table-cell/></table:table-row>)",
       {{"B4", 1.0}},
       R"(<table:table-row><table:table-cell/></table:table-row><table:table-row table:number-rows-repeated="2"><table:table-cell/></table:table-row><table:table-row><table:table-cell/><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell></table:table-row>)"},
      {"a cell past the last of its row comes after an empty run",
       R"(<table:table-row><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell></table:table-row>)",
       {{"D1", 5.0}},
       R"(<table:table-row><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell></table:table-row>)"},
      {"an empty text empties a cell, which joins the empty run beside it",
       R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell></table:table-row>)",
       {{"C1", u""}},
       R"(<table:table-row><table:table-cell table:number-columns-repeated="3"/></table:table-row>)"},
      {"a covered cell keeps what is written and stays covered",
       R"(<table:table-row><table:table-cell table:number-columns-spanned="2"/><table:covered-table-cell/></table:table-row>)",
       {{"B1", 3.0}},
       R"(<table:table-row><table:table-cell table:number-columns-spanned="2"/><table:covered-table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:covered-table-cell></table:table-row>)"},
      {"a written cell keeps its note",
       R"(<table:table-row><table:table-cell office:value-type="string"><office:annotation><text:p>n</text:p></office:annotation><text:p>old</text:p></table:table-cell></table:table-row>)",
       {{"A1", u"new"}},
       R"(<table:table-row><table:table-cell office:value-type="string"><office:annotation><text:p>n</text:p></office:annotation><text:p>new</text:p></table:table-cell></table:table-row>)"},
  };
  for (const Case& c : cases) {
    // A failed case is reported by its description and the loop goes on, so one run shows every
    // case that breaks.
    EXPECT_EQ(Read(c.in).Rewritten(0, Pending(c.writes)), ContentOf(c.out)) << c.what;
  }
}

// The list above writes text into the same empty cell and expects a bare text:p; the false passed
// here is what changes the outcome. It goes to both Read and ContentOf, so that input and expected
// part are built alike. The declaration sits on the paragraph itself, which makes its prefix hold
// whatever the elements around it bind.
TEST(ContentRewriter, AParagraphDeclaresTheTextPrefixWhereTheRootsBindingIsNotSure) {
  // No text element is read, so nothing says the root's text prefix is the
  // one in force where the paragraph goes.
  EXPECT_EQ(
      Read("<table:table-row><table:table-cell/></table:table-row>", false)
          .Rewritten(0, Pending({{"A1", u"a"}})),
      ContentOf(
          R"(<table:table-row><table:table-cell office:value-type="string"><text:p xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">a</text:p></table:table-cell></table:table-row>)",
          false));
}

}  // namespace
}  // namespace solvane::sheet::ods
