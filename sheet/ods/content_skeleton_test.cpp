// The content part read with its large tables left out: what the scan takes
// for a table's end, and a rewrite over what it leaves that is the same,
// byte for byte, as over the whole part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpret/utf.h"
#include "sheet/ods/content.h"
#include "sheet/ods/content_test_support.h"

namespace solvane::sheet::ods {
namespace {

using testing::kHead;
using testing::Pending;

const std::string kEnd = "</office:spreadsheet></office:body></office:document-content>";
// Tables of more content than this are left out in these tests.
constexpr std::size_t kLarger = 200;

// A table `name` whose rows `rows` are, with some 300 bytes of rows more.
std::string TableOf(const std::string& name, const std::string& rows) {
  std::string filler;
  for (int r = 0; r < 4; ++r) {
    filler += R"(<table:table-row><table:table-cell office:value-type="float" office:value="7">)"
              R"(<text:p>7</text:p></table:table-cell></table:table-row>)";
  }
  return R"(<table:table table:name=")" + name + R"(">)" + rows + filler + "</table:table>";
}

const std::string kCodes =
    R"(<table:table table:name="Codes"><table:table-row><table:table-cell office:value-type="string">)"
    R"(<text:p>7sg</text:p></table:table-cell></table:table-row></table:table>)";

// The part given in pieces of 7 bytes, so that tokens run across them.
package::ContentSource InPieces(const std::string& xml) {
  return [&xml](const package::ContentSink& sink) {
    for (std::size_t at = 0; at < xml.size(); at += 7) sink(std::string_view(xml).substr(at, 7));
  };
}

struct Case {
  const char* what;
  std::string xml;
  std::vector<std::string> left_out;  // the tables left out, by name
};

TEST(ContentSkeleton, LeavesOutLargeTablesWhereTheScanIsSure) {
  const std::string comment = "<!-- > </table:table> --><?pi > </table:table>?>";
  const std::vector<Case> cases = {
      {"an end tag in a comment, a processing instruction and a CDATA section",
       kHead +
           TableOf("Data", comment + R"(<table:table-row><table:table-cell><text:p>)"
                                     R"(<![CDATA[</table:table>]]></text:p></table:table-cell>)"
                                     R"(</table:table-row>)") +
           kCodes + kEnd,
       {"Data"}},
      {"a > in attribute values, in either quotes",
       kHead +
           TableOf("Data", R"(<table:table-row><table:table-cell table:formula="of:=[.A1]>1" )"
                           R"(table:style-name='a>b'/></table:table-row>)") +
           kCodes + kEnd,
       {"Data"}},
      {"a table in a cell, of the same name, nested",
       kHead +
           TableOf("Data", R"(<table:table-row><table:table-cell><table:table table:name="in">)"
                           R"(<table:table-row/></table:table><table:table/></table:table-cell>)"
                           R"(</table:table-row>)") +
           kCodes + kEnd,
       {"Data"}},
      {"two large tables about a small one; a table with no content",
       kHead + TableOf("One", "") + kCodes + R"(<table:table table:name="None"/>)" +
           TableOf("Two", "") + kEnd,
       {"One", "Two"}},
      {"a namespace declared early in a table keeps it whole",
       kHead +
           TableOf("Data",
                   R"(<table:table-row xmlns:x="urn:x"><table:table-cell/></table:table-row>)") +
           kCodes + kEnd,
       {}},
      {"a namespace declared past what is held: the table is read again whole",
       kHead +
           TableOf("Data", std::string(300, ' ') +
                               R"(<table:table-row xmlns:x="urn:x"><table:table-cell/>)"
                               R"(</table:table-row>)") +
           TableOf("Kept", "") + kCodes + kEnd,
       {"Kept"}},
      {"a document type declaration: nothing is left out",
       "<!DOCTYPE office:document-content>" + kHead + TableOf("Data", "") + kCodes + kEnd,
       {}},
      {"an element named table in another namespace is no table: read whole",
       kHead + R"(<x:table xmlns:x="urn:x">)" + std::string(300, ' ') + "</x:table>" + kCodes +
           kEnd,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Content whole(c.xml, "The document \"t.ods\"", "content.xml", false);
    const Content read =
        Content::Read(InPieces(c.xml), "The document \"t.ods\"", "content.xml", false, {}, kLarger);
    ASSERT_EQ(read.table_count(), whole.table_count());
    std::vector<std::string> left_out;
    std::size_t codes = 0;
    for (std::size_t i = 0; i < read.table_count(); ++i) {
      EXPECT_EQ(read.table_name(i), whole.table_name(i));
      if (!read.table_whole(i)) left_out.push_back(ToUtf8(read.table_name(i)));
      if (read.table_name(i) == u"Codes") codes = i;
    }
    EXPECT_EQ(left_out, c.left_out);
    // Unwritten, the part comes out as it was; written, as the whole part's
    // rewrite.
    std::string kept;
    read.WriteRewritten({}, InPieces(c.xml), [&](std::string_view piece) { kept.append(piece); });
    EXPECT_EQ(kept, c.xml);
    const PendingRows pending = Pending({{"B1", u"x"}, {"A3", 2.5}});
    std::string rewritten;
    read.WriteRewritten({{codes, &pending}}, InPieces(c.xml),
                        [&](std::string_view piece) { rewritten.append(piece); });
    EXPECT_EQ(rewritten, whole.Rewritten(codes, pending));
    // A table left out, asked for whole, reads as in the whole part.
    for (std::size_t i = 0; i < read.table_count(); ++i) {
      if (read.table_whole(i)) continue;
      const Content again = Content::Read(InPieces(c.xml), "The document \"t.ods\"", "content.xml",
                                          false, {read.table_start(i)}, kLarger);
      EXPECT_TRUE(again.table_whole(i));
      EXPECT_EQ(again.Read(i, {1, 4}), whole.Read(i, {1, 4}));
      EXPECT_EQ(again.Read(i, {1, 4}), std::optional<CellValue>(7.0));
    }
  }
}

}  // namespace
}  // namespace solvane::sheet::ods
