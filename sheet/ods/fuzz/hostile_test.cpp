// Hostile documents, each made here from the example spreadsheet: the
// engine must refuse every one with kErrNotWorkbook, at the open or at a
// table's first read, in bounded time and memory and with a message of
// bounded size; and the fuzz target must end cleanly on it. What a
// spreadsheet program reads its own way, though the engine does not (a
// count that is no positive whole number, a namespace under two prefixes),
// is declined, so that such a program can take it. Repeat counts
// in the billions that the format allows are no hostile input: such a
// document opens, and its last cell is written in bounded time and memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/declined.h"
#include "sheet/ods/content.h"
#include "sheet/ods/fuzz/fuzz_one.h"
#include "sheet/ods/ods_engine.h"
#include "sheet/package/package.h"
#include "sheet/sheet.h"
#include "sheet/testing/hostile_zip.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet::ods {
namespace {

using testing_files::Deflated;
using testing_files::Member;
using testing_files::PeakSinceLastMiB;
using testing_files::Stored;
using testing_files::Zip;

// ---- The example and what is made of it ---------------------------------------

const std::string& ExampleBytes() {
  static const std::string bytes = testing_files::Bytes(SOLVANE_EXAMPLE_ODS);
  return bytes;
}

// The example's entries, in order, by name and content.
const std::vector<std::pair<std::string, std::string>>& ExampleParts() {
  static const auto parts = testing_files::EntriesOf(ExampleBytes());
  return parts;
}

const std::string kContent = "content.xml";

const std::string& Content() {
  for (const auto& [entry, content] : ExampleParts()) {
    if (entry == kContent) return content;
  }
  ADD_FAILURE() << "the example has no content.xml";
  static const std::string none;
  return none;
}

// The example's entries (mimetype first and stored, the rest deflated
// again), with `replaced` in the place of the entry of its name and
// `dropped` left out.
std::vector<Member> ExampleMembers(const std::vector<Member>& replaced = {},
                                   const std::string& dropped = {}) {
  std::vector<Member> members;
  for (const auto& [name, content] : ExampleParts()) {
    if (name == dropped) continue;
    bool done = false;
    for (const Member& m : replaced) {
      if (m.name == name) {
        members.push_back(m);
        done = true;
      }
    }
    if (!done)
      members.push_back(name == "mimetype" ? Stored(name, content) : Deflated(name, content));
  }
  return members;
}

// content.xml with the text `from` replaced by `to`.
std::string ContentWith(const std::string& from, const std::string& to) {
  std::string content = Content();
  const std::size_t at = content.find(from);
  EXPECT_NE(at, std::string::npos) << from << " is not in content.xml";
  if (at != std::string::npos) content.replace(at, from.size(), to);
  return content;
}

std::string WithContent(const std::string& content) {
  return Zip(ExampleMembers({Deflated(kContent, content)}));
}

// The first table's last rows, which the edits below replace.
const std::string kLastRows =
    "<table:table-row table:style-name=\"ro1\" table:number-rows-repeated=\"1048573\">"
    "<table:table-cell table:number-columns-repeated=\"257\"/></table:table-row>";

// The example with a row repeated `rows` times, of a cell repeated
// `cells` times, in the place of the first table's last rows.
std::string WithRepeats(const std::string& rows, const std::string& cells) {
  return WithContent(
      ContentWith(kLastRows, "<table:table-row table:number-rows-repeated=\"" + rows +
                                 "\"><table:table-cell table:number-columns-repeated=\"" + cells +
                                 "\"/></table:table-row>"));
}

// content.xml split around its root's end tag, so that bytes go in before it.
std::pair<std::string, std::string> AroundEnd(const std::string& xml) {
  const std::size_t end = xml.rfind("</office:document-content>");
  return {xml.substr(0, end), xml.substr(end)};
}

// A DOCTYPE whose entities expand a billion times, put before the root
// element of `xml`, and used in it.
std::string WithLaughs(const std::string& xml) {
  std::string doctype = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    doctype += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doctype += "&lol" + std::to_string(i - 1) + ";";
    doctype += "\">";
  }
  doctype += "]>";
  const std::size_t root = xml.find('<', xml.find("?>"));
  std::string out = xml.substr(0, root) + doctype + xml.substr(root);
  out.insert(out.find("<text:p>") + 8, "&lol9;");
  return out;
}

// Bigger than the bound on one entry, inflated.
constexpr std::size_t kBombMiB = 600;
static_assert(kBombMiB << 20 > package::kMaxEntryBytes);

// `stated_size`, when not 0, is the size the headers state, whatever it
// inflates to.
std::string Bomb(std::size_t mib, std::uint32_t stated_size = 0) {
  const auto [head, tail] = AroundEnd(Content());
  Member bomb = Deflated(kContent, head, std::string(1 << 20, ' '), mib, tail);
  if (stated_size != 0) bomb.size = stated_size;
  return Zip(ExampleMembers({bomb}));
}

std::string NestedDeep(int depth) {
  const auto [head, tail] = AroundEnd(Content());
  std::string nested;
  nested.reserve(std::size_t(depth) * 7);
  for (int i = 0; i < depth; ++i) nested += "<a>";
  for (int i = 0; i < depth; ++i) nested += "</a>";
  // Stored, so that no bound on inflation stops it before the XML is read.
  return Zip(ExampleMembers({Stored(kContent, head + nested + tail)}));
}

std::string Truncated(std::size_t size) { return ExampleBytes().substr(0, size); }

// A flat document of the example's content: its root renamed, with the
// spreadsheet's type.
std::string Flat(std::string content) {
  const std::string root = "office:document-content";
  for (std::size_t at = content.find(root); at != std::string::npos; at = content.find(root, at)) {
    content.replace(at, root.size(), "office:document");
  }
  const std::size_t end = content.find('>', content.find("<office:document "));
  content.insert(end, " office:mimetype=\"" + std::string(kSpreadsheetType) + "\"");
  return content;
}

struct Hostile {
  enum Kind : std::uint8_t {
    kRefused,
    kOtherType,  // NotOpenDocument, another engine's
    kDeclined,   // Declined, for an engine that reads it
  };
  const char* name;
  const char* refusal;  // what the message says, in part
  std::function<std::string()> make;
  Kind kind = kRefused;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

const Hostile kHostile[] = {
    {"BombBeyondTheEntryBound", "would inflate to", [] { return Bomb(kBombMiB); }},
    {"BombBeyondTheInflationRatio", "would inflate more than", [] { return Bomb(100); }},
    {"BombUnderstatingItsSize", "holds more bytes than its stated size",
     [] { return Bomb(kBombMiB, 5000); }},
    {"DuplicateContent", "two entries named",
     [] {
       std::vector<Member> members = ExampleMembers();
       members.push_back(Deflated(kContent, Content()));
       return Zip(members);
     }},
    {"EntitiesInTheContent", "document type declaration",
     [] { return WithContent(WithLaughs(Content())); }},
    {"EntitiesInAFlatDocument", "document type declaration",
     [] { return Flat(WithLaughs(Content())); }},
    // Content whose bytes are no UTF-8, which the rewrite would splice
    // into: other readers take it, the engine declines it.
    {"ContentInUtf16WithoutAMark", "in UTF-16 without a byte-order mark",
     [] { return WithContent(testing_files::Utf16Part(Content(), false, true)); },
     Hostile::kDeclined},
    {"FlatInUtf16WithAMark", "in UTF-16 with a byte-order mark",
     [] { return testing_files::Utf16Part(Flat(Content()), true, false); }, Hostile::kDeclined},
    // UTF-16 that says so neither by a mark nor by a declaration, which XML
    // does not allow (LibreOffice does not read such a document).
    {"ContentInUtf16WithoutAMarkOrDeclaration", "without a byte-order mark or an XML declaration",
     [] { return WithContent(testing_files::Utf16Part(Content(), false, false)); }},
    {"ContentInLatin1BeyondAscii", "with characters beyond ASCII",
     [] {
       return WithContent(ContentWith("encoding=\"UTF-8\"?>", "encoding=\"ISO-8859-1\"?>") +
                          "<!-- \xE9 -->");
     },
     Hostile::kDeclined},
    {"NestedAMillionDeep", "nests elements more than", [] { return NestedDeep(1000000); }},
    {"FlatNestedAMillionDeep", "nests elements more than",
     [] {
       const auto [head, tail] = AroundEnd(Content());
       std::string nested;
       for (int i = 0; i < 1000000; ++i) nested += "<a>";
       for (int i = 0; i < 1000000; ++i) nested += "</a>";
       return Flat(head + nested + tail);
     }},
    // Repeat counts that are no positive whole number, declined; and those
    // of 2^31 or more, which spreadsheet programs do not read as they
    // stand, refused.
    {"RowsRepeatedZeroTimes", "a row is repeated", [] { return WithRepeats("0", "1"); },
     Hostile::kDeclined},
    {"RowsRepeatedNegatively", "a row is repeated", [] { return WithRepeats("-1", "1"); },
     Hostile::kDeclined},
    {"RowsRepeatedInExponentForm", "a row is repeated", [] { return WithRepeats("1e9", "1"); },
     Hostile::kDeclined},
    {"RowsRepeatedPast32Bits", "a row is repeated", [] { return WithRepeats("99999999999", "1"); }},
    {"RowsRepeated2To31Times", "a row is repeated", [] { return WithRepeats("2147483648", "1"); }},
    {"CellsRepeatedZeroTimes", "a cell is repeated", [] { return WithRepeats("1", "0"); },
     Hostile::kDeclined},
    {"CellsRepeatedNegatively", "a cell is repeated", [] { return WithRepeats("1", "-5"); },
     Hostile::kDeclined},
    {"CellsRepeatedInExponentForm", "a cell is repeated", [] { return WithRepeats("1", "1e9"); },
     Hostile::kDeclined},
    {"CellsRepeatedPast32Bits", "a cell is repeated",
     [] { return WithRepeats("1", "99999999999"); }},
    {"ColumnsRepeatedZeroTimes", "a column is repeated",
     [] {
       return WithContent(ContentWith("table:number-columns-repeated=\"16127\"",
                                      "table:number-columns-repeated=\"0\""));
     },
     Hostile::kDeclined},
    {"SpacesRepeatedNegatively", "a run of spaces",
     [] {
       return WithContent(ContentWith("<text:p>Terrain Code", "<text:p><text:s text:c=\"-1\"/>"));
     },
     Hostile::kDeclined},
    // A rewrite names what it writes by one prefix per namespace.
    {"TableNamespaceUnderTwoPrefixes", "under more than one prefix",
     [] {
       return WithContent(ContentWith("<table:table-cell table:number-columns-repeated=\"256\"/>",
                                      "<t:table-cell xmlns:t=\"" + std::string(kTableNs) +
                                          "\" t:number-columns-repeated=\"256\"/>"));
     },
     Hostile::kDeclined},
    {"TruncatedInTheFirstHeader", "damaged or cut short", [] { return Truncated(20); }},
    {"TruncatedInTheMimetype", "damaged or cut short", [] { return Truncated(60); }},
    {"TruncatedHalfway", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() / 2); }},
    {"TruncatedInTheCentralDirectory", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() - 100); }},
    {"TruncatedInTheEndRecord", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() - 10); }},
    {"TruncatedByOneByte", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() - 1); }},
    {"FlatTruncatedHalfway", "is not well-formed XML",
     [] {
       const std::string flat = Flat(Content());
       return flat.substr(0, flat.size() / 2);
     }},
    {"ContentMissing", "has no content.xml", [] { return Zip(ExampleMembers({}, kContent)); }},
    {"MimetypeOfAText", "application/vnd.oasis.opendocument.text",
     [] {
       return Zip(ExampleMembers({Stored("mimetype", "application/vnd.oasis.opendocument.text")}));
     },
     Hostile::kOtherType},
};

// What a hostile case may cost: a part of kMaxEntryBytes costs a few times
// that, never more.
constexpr long kMaxPeakMiB = 4 * long(package::kMaxEntryBytes >> 20) + 256;

class HostileDocument : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDocument, IsRefusedAsNoWorkbook) {
  const std::string bytes = GetParam().make();
  ASSERT_FALSE(bytes.empty());
  testing_files::TempDir dir;
  const std::string name = bytes.starts_with("PK") ? "hostile.ods" : "hostile.fods";
  testing_files::WriteFile(dir / name, bytes);

  PeakSinceLastMiB();
  const auto start = std::chrono::steady_clock::now();
  try {
    OdsWorkbooks books;
    books.Open(dir / name, Access::kReadWrite);
    books.Get(name).Sheets(u"Codes").Read("A1");
    ADD_FAILURE() << "the engine read the hostile document";
  } catch (const Error& e) {
    const std::string_view message = e.what();
    EXPECT_EQ(e.number(), kErrNotWorkbook) << message.substr(0, 500);
    EXPECT_EQ(dynamic_cast<const NotOpenDocument*>(&e) != nullptr,
              GetParam().kind == Hostile::kOtherType)
        << message.substr(0, 500);
    EXPECT_EQ(dynamic_cast<const Declined*>(&e) != nullptr, GetParam().kind == Hostile::kDeclined)
        << message.substr(0, 500);
    EXPECT_NE(message.find(GetParam().refusal), std::string_view::npos) << message.substr(0, 500);
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 500);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  EXPECT_NO_THROW(FuzzOne(bytes));
  const long peak = PeakSinceLastMiB();
  EXPECT_LT(peak, kMaxPeakMiB);
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("peak_rss_mib", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDocument, ::testing::ValuesIn(kHostile),
                         [](const auto& hostile) { return std::string(hostile.param.name); });

// A sheet of one code over 8,000 rows, as LibreOffice saves one: its
// content deflates past 200 to 1 (every row the same).
std::string RepetitiveSheet() {
  std::string rows;
  for (int i = 0; i < 8000; ++i) {
    rows +=
        "<table:table-row table:style-name=\"ro1\"><table:table-cell "
        "office:value-type=\"string\" calcext:value-type=\"string\"><text:p>5FR-1a</text:p>"
        "</table:table-cell><table:table-cell table:number-columns-repeated=\"256\"/>"
        "</table:table-row>";
  }
  rows +=
      "<table:table-row table:style-name=\"ro1\" table:number-rows-repeated=\"1040573\">"
      "<table:table-cell table:number-columns-repeated=\"257\"/></table:table-row>";
  const Member content = Deflated(kContent, ContentWith(kLastRows, rows));
  EXPECT_GT(content.size, 1u << 20);
  EXPECT_GT(content.size, 200 * content.data.size());
  return Zip(ExampleMembers({content}));
}

// What other readers take, and the engine too: a repetitive sheet; content
// declared in US-ASCII, and a flat document in ISO-8859-1, over ASCII (the
// copy declares UTF-8, since the text written is not ASCII); a document
// type declaration without entities; two entries whose names differ only
// in case (an ODF package's names are exact); the disk numbers of an
// archive of one file set. Each opens, takes a text written past the
// example's rows, and its copy reads it back in the engine and in
// python3-odf; the fuzz target's round passes on it too.
TEST(TakenDocuments, OpenAndTakeAWrite) {
  const struct {
    const char* label;
    std::function<std::string()> make;
  } cases[] = {
      {"a repetitive sheet", RepetitiveSheet},
      {"content in US-ASCII",
       [] { return WithContent(ContentWith("encoding=\"UTF-8\"", "encoding=\"US-ASCII\"")); }},
      {"a flat document in ISO-8859-1",
       [] { return Flat(ContentWith("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"")); }},
      {"a document type declaration",
       [] {
         return WithContent(
             ContentWith("?>\n<office:document-content",
                         "?>\n<!DOCTYPE office:document-content><office:document-content"));
       }},
      {"names that differ only in case",
       [] {
         std::vector<Member> members = ExampleMembers();
         members.push_back(Deflated("Content.xml", "<not-the-content/>"));
         return Zip(members);
       }},
      {"disk numbers set", [] { return testing_files::OnDisk(Zip(ExampleMembers()), 1); }},
  };
  const std::u16string written = u"Gr\u00F6\u00DFe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = c.make();
    testing_files::TempDir dir;
    const std::string extension = bytes.starts_with("PK") ? ".ods" : ".fods";
    const std::string name = "taken" + extension;
    const std::string copy = dir / ("copy" + extension);
    testing_files::WriteFile(dir / name, bytes);
    try {
      OdsWorkbooks books;
      books.Open(dir / name, Access::kReadWrite);
      Worksheet& codes = books.Get(name).Sheets(u"Codes");
      EXPECT_EQ(codes.Read("A1"), CellValue(std::u16string(u"Terrain Code")));
      codes.Write("C9000", std::u16string_view(written));
      books.Get(name).SaveAs(copy);
      OdsWorkbooks fresh;
      fresh.Open(copy, Access::kReadOnly);
      EXPECT_EQ(fresh.Get("copy" + extension).Sheets(u"Codes").Read("C9000"), CellValue(written));
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const testing_files::Ran odf = testing_files::RunProgram(
        SOLVANE_PYTHON3,
        {"-c",
         "import sys, zipfile, xml.dom.minidom\n"
         "from odf import opendocument, teletype, text\n"
         "if zipfile.is_zipfile(sys.argv[1]):\n"
         "    paragraphs = opendocument.load(sys.argv[1]).spreadsheet.getElementsByType(text.P)\n"
         "    found = [teletype.extractText(p) for p in paragraphs]\n"
         "else:\n"
         "    dom = xml.dom.minidom.parse(sys.argv[1])\n"
         "    found = [''.join(n.data for n in p.childNodes if n.nodeType == n.TEXT_NODE)\n"
         "             for p in dom.getElementsByTagName('text:p')]\n"
         "sys.exit(0 if sys.argv[2] in found else 'not read: ' + sys.argv[2])\n",
         copy, ToUtf8(written)});
    EXPECT_TRUE(odf.ok) << odf.output;
    EXPECT_GT(FuzzOne(bytes), 0u);
  }
}

// The largest repeat counts the format allows, a row of 2^31-1 cells
// repeated 2^31-1 times, past the sheet's last row and column: the
// document opens, and its last cell and one far past the example's rows
// are written, saved and read back, in bounded time and memory.
TEST(HugeRepeats, OpenAndTakeTheLastCell) {
  const std::string bytes = WithRepeats("2147483647", "2147483647");
  testing_files::TempDir dir;
  testing_files::WriteFile(dir / "huge.ods", bytes);

  PeakSinceLastMiB();
  const auto start = std::chrono::steady_clock::now();
  {
    OdsWorkbooks books;
    books.Open(dir / "huge.ods", Access::kReadOnly);
    Worksheet& codes = books.Get("huge.ods").Sheets(u"Codes");
    EXPECT_EQ(codes.Read("XFD1048576"), CellValue());
    codes.Write("XFD1048576", 1.5);
    codes.Write("C500000", std::u16string_view(u"far"));
    books.Get("huge.ods").SaveAs(dir / "copy.ods");
  }
  OdsWorkbooks fresh;
  fresh.Open(dir / "copy.ods", Access::kReadOnly);
  Worksheet& codes = fresh.Get("copy.ods").Sheets(u"Codes");
  EXPECT_EQ(codes.Read("XFD1048576"), CellValue(1.5));
  EXPECT_EQ(codes.Read("C500000"), CellValue(std::u16string(u"far")));
  EXPECT_EQ(codes.Read("XFD1048575"), CellValue());
  EXPECT_EQ(codes.Read("A1"), CellValue(std::u16string(u"Terrain Code")));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  EXPECT_GT(FuzzOne(bytes), 0u);
  const long peak = PeakSinceLastMiB();
  EXPECT_LT(peak, 256);
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("peak_rss_mib", std::to_string(peak));
}

}  // namespace
}  // namespace solvane::sheet::ods
