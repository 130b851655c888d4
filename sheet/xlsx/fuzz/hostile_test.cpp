// Hostile packages, each made here from the example workbook: the engine
// must refuse every one with kErrNotWorkbook, at the open or at a sheet's
// first read, in bounded time and memory and with a message of bounded
// size; and the fuzz target must end cleanly on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/package/package.h"
#include "sheet/sheet.h"
#include "sheet/testing/hostile_zip.h"
#include "sheet/testing/test_files.h"
#include "sheet/xlsx/fuzz/fuzz_one.h"
#include "sheet/xlsx/parts.h"
#include "sheet/xlsx/xlsx_engine.h"

namespace solvane::sheet::xlsx {
namespace {

using testing_files::Deflated;
using testing_files::Member;
using testing_files::Outcome;
using testing_files::PeakSinceLastMiB;
using testing_files::Stored;
using testing_files::Zip;

// ---- The example and what is made of it ---------------------------------------

const std::string& ExampleBytes() {
  static const std::string bytes = testing_files::Bytes(SOLVANE_EXAMPLE_XLSX);
  return bytes;
}

// The example's parts, in order, by name and content.
const std::vector<std::pair<std::string, std::string>>& ExampleParts() {
  static const auto parts = testing_files::EntriesOf(ExampleBytes());
  return parts;
}

const std::string& Part(const std::string& name) {
  for (const auto& [entry, content] : ExampleParts()) {
    if (entry == name) return content;
  }
  ADD_FAILURE() << "the example has no part " << name;
  static const std::string none;
  return none;
}

const std::string kSheet = "xl/worksheets/sheet1.xml";
const std::string kWorkbook = "xl/workbook.xml";
const std::string kWorkbookRels = "xl/_rels/workbook.xml.rels";

// The example's members, each deflated again, with `replaced` in the place
// of the member of its name.
std::vector<Member> ExampleMembers(const std::vector<Member>& replaced = {}) {
  std::vector<Member> members;
  for (const auto& [name, content] : ExampleParts()) {
    bool done = false;
    for (const Member& m : replaced) {
      if (m.name == name) {
        members.push_back(m);
        done = true;
      }
    }
    if (!done) members.push_back(Deflated(name, content));
  }
  return members;
}

// The example with the text `from` of part `name` replaced by `to`.
std::string WithEdit(const std::string& name, const std::string& from, const std::string& to) {
  std::string content = Part(name);
  const std::size_t at = content.find(from);
  EXPECT_NE(at, std::string::npos) << from << " is not in " << name;
  if (at != std::string::npos) content.replace(at, from.size(), to);
  return Zip(ExampleMembers({Deflated(name, content)}));
}

// The worksheet split around its end tag, so that bytes go in before it.
std::pair<std::string, std::string> AroundEnd(const std::string& xml) {
  const std::size_t end = xml.rfind("</worksheet>");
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
  const std::size_t first_close = out.find('>', out.find('<', root + doctype.size()));
  out.insert(first_close + 1, "&lol9;");
  return out;
}

// Bigger than the bound on one entry, inflated.
constexpr std::size_t kBombMiB = 600;
static_assert(kBombMiB << 20 > package::kMaxEntryBytes);

std::string Bomb(std::size_t mib, std::uint32_t stated_size) {
  const auto [head, tail] = AroundEnd(Part(kSheet));
  Member bomb = Deflated(kSheet, head, std::string(1 << 20, ' '), mib, tail);
  if (stated_size != 0) bomb.size = stated_size;
  return Zip(ExampleMembers({bomb}));
}

// A cell type attribute of some 240 MiB, inside the entry bound: the
// largest attribute the bounds let a part hold. Each MiB of it is followed
// by 8 KiB of letters that deflate compresses little, so that the part
// deflates some 150 to 1, within the bound on the inflation ratio.
constexpr std::size_t kHugeAttributeMiB = 240;
std::string HugeAttribute() {
  const std::string& xml = Part(kSheet);
  const std::size_t type = xml.find("t=\"s\"") + 3;
  std::string body(1 << 20, 'A');
  std::uint32_t state = 12345;
  for (int i = 0; i < 8192; ++i) {
    state = state * 1103515245u + 12345u;
    body += char('A' + (state >> 16) % 26);
  }
  const Member huge =
      Deflated(kSheet, xml.substr(0, type), body, kHugeAttributeMiB, xml.substr(type + 1));
  EXPECT_LE(huge.size, package::kMaxEntryBytes);
  EXPECT_LE(huge.size, std::uint64_t(huge.data.size()) * package::kMaxInflateRatio);
  return Zip(ExampleMembers({huge}));
}

std::string NestedDeep(int depth) {
  const auto [head, tail] = AroundEnd(Part(kSheet));
  std::string nested;
  nested.reserve(std::size_t(depth) * 7);
  for (int i = 0; i < depth; ++i) nested += "<a>";
  for (int i = 0; i < depth; ++i) nested += "</a>";
  // Stored, so that no bound on inflation stops it before the XML is read.
  return Zip(ExampleMembers({Stored(kSheet, head + nested + tail)}));
}

std::string Truncated(std::size_t size) { return ExampleBytes().substr(0, size); }

// The example with the local header of the worksheet changed at `field`.
std::string LocalHeaderDisagrees(std::size_t field) {
  return Zip(ExampleMembers(), [field](const Member& m, std::string& local) {
    if (m.name == kSheet) local[field] = char(local[field] + 1);
  });
}

struct Hostile {
  const char* name;
  const char* refusal;  // what the message says, in part
  std::function<std::string()> make;
  Outcome outcome = Outcome::kEither;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

const Hostile kHostile[] = {
    {"BombBeyondTheEntryBound", "would inflate to", [] { return Bomb(kBombMiB, 0); }},
    {"BombBeyondTheInflationRatio", "would inflate more than", [] { return Bomb(100, 0); }},
    {"BombUnderstatingItsSize", "holds more bytes than its stated size",
     [] { return Bomb(kBombMiB, 5000); }},
    {"DuplicateEntry", "two entries named",
     [] {
       std::vector<Member> members = ExampleMembers();
       members.push_back(Deflated(kSheet, "<worksheet/>"));
       return Zip(members);
     },
     Outcome::kRefused},
    // Part names ignore case: which of the two the sheet is, is unclear.
    {"DuplicateEntryIgnoringCase", "whose names differ only in case",
     [] {
       std::vector<Member> members = ExampleMembers();
       members.push_back(Deflated("XL/Worksheets/Sheet1.xml", Part(kSheet)));
       return Zip(members);
     },
     Outcome::kDeclined},
    {"LocalCompressedSizeDisagrees", "another CRC or size",
     [] { return LocalHeaderDisagrees(18); }},
    {"LocalSizeDisagrees", "another CRC or size", [] { return LocalHeaderDisagrees(22); }},
    {"LocalCrcDisagrees", "another CRC or size", [] { return LocalHeaderDisagrees(14); }},
    {"EntitiesInTheWorksheet", "document type declaration",
     [] { return Zip(ExampleMembers({Deflated(kSheet, WithLaughs(Part(kSheet)))})); },
     Outcome::kRefused},
    {"EntitiesInTheWorkbook", "document type declaration",
     [] { return Zip(ExampleMembers({Deflated(kWorkbook, WithLaughs(Part(kWorkbook)))})); },
     Outcome::kRefused},
    {"EntitiesInTheContentTypes", "document type declaration",
     [] {
       const std::string types = "[Content_Types].xml";
       return Zip(ExampleMembers({Deflated(types, WithLaughs(Part(types)))}));
     },
     Outcome::kRefused},
    // UTF-16 that says so neither by a mark nor by a declaration, which XML
    // does not allow (LibreOffice reads such a sheet as empty).
    {"SheetInUtf16WithoutAMarkOrDeclaration", "without a byte-order mark or an XML declaration",
     [] {
       return Zip(ExampleMembers(
           {Deflated(kSheet, testing_files::Utf16Part(Part(kSheet), false, false))}));
     },
     Outcome::kRefused},
    {"EntityOfTheExternalDefinitions", "which it does not declare",
     [] {
       const std::string& xml = Part(kSheet);
       const std::size_t root = xml.find("<worksheet");
       // Not standalone, so that the reference is no error of the XML.
       std::string edited =
           xml.substr(0, root) + "<!DOCTYPE worksheet SYSTEM \"sheet.dtd\">" + xml.substr(root);
       edited.erase(edited.find(" standalone=\"yes\""), 17);
       const std::size_t text = edited.find("<v>") + 3;
       edited.insert(text, "&secret;");
       return Zip(ExampleMembers({Deflated(kSheet, edited)}));
     },
     Outcome::kRefused},
    // Parts whose bytes are no UTF-8 (which the rewrite would splice into)
    // and defaults that change what the tags say: other readers take them,
    // the engine declines them.
    {"SheetInUtf16WithoutAMark", "in UTF-16 without a byte-order mark",
     [] {
       return Zip(
           ExampleMembers({Deflated(kSheet, testing_files::Utf16Part(Part(kSheet), false, true))}));
     },
     Outcome::kDeclined},
    {"WorkbookInUtf16WithAMark", "in UTF-16 with a byte-order mark",
     [] {
       return Zip(ExampleMembers(
           {Deflated(kWorkbook, testing_files::Utf16Part(Part(kWorkbook), true, false))}));
     },
     Outcome::kDeclined},
    {"SheetInLatin1BeyondAscii", "with characters beyond ASCII",
     [] {
       std::string xml = Part(kSheet);
       xml.replace(xml.find("UTF-8"), 5, "ISO-8859-1");
       xml.insert(xml.find("<v>") + 3, "\xE9");
       return Zip(ExampleMembers({Deflated(kSheet, xml)}));
     },
     Outcome::kDeclined},
    {"DefaultAttributesInTheSheet", "declares attribute lists",
     [] {
       const std::string& xml = Part(kSheet);
       const std::size_t root = xml.find("<worksheet");
       return Zip(ExampleMembers({Deflated(
           kSheet, xml.substr(0, root) + "<!DOCTYPE worksheet [<!ATTLIST c t CDATA \"s\">]>" +
                       xml.substr(root))}));
     },
     Outcome::kDeclined},
    {"NestedAMillionDeep", "nests elements more than", [] { return NestedDeep(1000000); }},
    {"HugeAttribute", "a cell has the type", HugeAttribute},
    {"TruncatedInTheFirstHeader", "damaged or cut short", [] { return Truncated(20); }},
    {"TruncatedInTheFirstEntry", "damaged or cut short", [] { return Truncated(200); }},
    {"TruncatedHalfway", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() / 2); }},
    {"TruncatedInTheCentralDirectory", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() - 100); }},
    {"TruncatedInTheEndRecord", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() - 10); }},
    {"TruncatedByOneByte", "damaged or cut short",
     [] { return Truncated(ExampleBytes().size() - 1); }},
    {"SheetPartMissing", "is missing",
     [] { return WithEdit(kWorkbookRels, "worksheets/sheet1.xml", "worksheets/missing.xml"); }},
    {"SheetWithoutRelationship", "does not relate to",
     [] { return WithEdit(kWorkbook, "r:id=\"rId2\"", "r:id=\"rId9\""); }},
    {"SheetTargetEscapesThePackage", "does not relate to",
     [] { return WithEdit(kWorkbookRels, "worksheets/sheet1.xml", "../../etc/passwd"); }},
    {"SheetTargetAbsoluteOutside", "does not relate to",
     [] { return WithEdit(kWorkbookRels, "worksheets/sheet1.xml", "/../../../etc/passwd"); }},
    // Two sheets on one worksheet part, which a save would rewrite twice.
    {"TwoSheetsOnOnePart", "of another sheet",
     [] { return WithEdit(kWorkbookRels, "worksheets/sheet2.xml", "worksheets/sheet1.xml"); }},
    {"TwoSheetsOnOneRelationship", "of another sheet",
     [] { return WithEdit(kWorkbook, "r:id=\"rId3\"", "r:id=\"rId2\""); }},
    {"TwoSheetsOnOnePartIgnoringCase", "of another sheet",
     [] { return WithEdit(kWorkbookRels, "worksheets/sheet2.xml", "Worksheets/SHEET1.xml"); }},
    // A sheet on a relationship of another kind (the shared strings').
    {"SheetOnARelationshipOfAnotherKind", "names a part that is no sheet",
     [] { return WithEdit(kWorkbook, "r:id=\"rId3\"", "r:id=\"rId4\""); }},
    // A table of the worksheet on a part that holds none (the shared
    // strings).
    {"TableOnAnotherPart", "is no table",
     [] {
       std::string xml = Part(kSheet);
       xml.insert(xml.rfind("</worksheet>"),
                  "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>");
       std::vector<Member> members = ExampleMembers({Deflated(kSheet, xml)});
       members.push_back(Deflated(
           "xl/worksheets/_rels/sheet1.xml.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Target=\"../sharedStrings.xml\" Type=\"http://"
           "schemas.openxmlformats.org/officeDocument/2006/relationships/table\"/></"
           "Relationships>"));
       return Zip(members);
     }},
    // Namespace prefixes under which a rewrite's new elements would not
    // parse: the main namespace bound on sheetData alone, and an empty row
    // with a prefix of its own.
    {"PrefixBoundOnSheetDataAlone", "more than one namespace prefix",
     [] {
       std::string xml = Part(kSheet);
       xml.replace(xml.find("<sheetData>"), 11,
                   "<x:sheetData xmlns:x=\"" + std::string(kMainNs) + "\">");
       xml.replace(xml.find("</sheetData>"), 12, "</x:sheetData>");
       return Zip(ExampleMembers({Deflated(kSheet, xml)}));
     }},
    {"EmptyRowWithItsOwnPrefix", "more than one namespace prefix",
     [] {
       return WithEdit(kSheet, "</sheetData>",
                       "<y:row xmlns:y=\"" + std::string(kMainNs) + "\" r=\"30\"/></sheetData>");
     }},
    // Values a message would quote, of some 900 KiB, under the size at
    // which the bound on the inflation ratio begins.
    {"HugeSheetNameWithoutPart", "does not relate to",
     [] {
       return WithEdit(kWorkbook, "name=\"Codes\" sheetId=\"1\" state=\"visible\" r:id=\"rId2\"",
                       "name=\"" + std::string(900 << 10, 'N') +
                           "\" sheetId=\"1\" state=\"visible\" r:id=\"rId9\"");
     }},
    {"HugeSheetTargetMissing", "is missing",
     [] {
       return WithEdit(kWorkbookRels, "worksheets/sheet1.xml",
                       "worksheets/" + std::string(900 << 10, 'T') + ".xml");
     }},
    {"WorkbookTargetEscapesThePackage", "holds no SpreadsheetML workbook",
     [] {
       return WithEdit("_rels/.rels", "Target=\"xl/workbook.xml\"", "Target=\"../../etc/passwd\"");
     }},
};

class HostilePackage : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostilePackage, IsRefusedAsNoWorkbook) {
  const std::string bytes = GetParam().make();
  ASSERT_FALSE(bytes.empty());
  testing_files::TempDir dir;
  const std::string path = dir / "hostile.xlsx";
  testing_files::WriteFile(path, bytes);

  PeakSinceLastMiB();
  const auto start = std::chrono::steady_clock::now();
  try {
    XlsxWorkbooks books;
    books.Open(path, Access::kReadWrite);
    Workbook& book = books.Get("hostile.xlsx");
    for (std::u16string_view sheet : {u"Codes", u"Notes"}) book.Sheets(sheet).Read("A1");
    ADD_FAILURE() << "the engine read the hostile package";
  } catch (const Error& e) {
    const std::string_view message = e.what();
    EXPECT_EQ(e.number(), kErrNotWorkbook) << message.substr(0, 500);
    testing_files::ExpectOutcome(e, GetParam().outcome);
    EXPECT_NE(message.find(GetParam().refusal), std::string_view::npos) << message.substr(0, 500);
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 500);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  EXPECT_NO_THROW(FuzzOne(bytes));
  // A part of kMaxEntryBytes costs a few times that, never more.
  const long peak = PeakSinceLastMiB();
  EXPECT_LT(peak, 4 * long(package::kMaxEntryBytes >> 20) + 256);
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("peak_rss_mib", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePackage, ::testing::ValuesIn(kHostile),
                         [](const auto& hostile) { return std::string(hostile.param.name); });

// What other readers take, and the engine too: the worksheet declared in
// ISO-8859-1 over ASCII (the copy declares UTF-8, since the text written is
// not ASCII), the workbook in "UTF8", a document type declaration without
// entities, and the disk numbers of an archive of one file set. Each opens,
// takes a text written past the example's rows, and its copy reads it back
// in the engine and in openpyxl; the fuzz target's round passes on it too.
TEST(TakenPackages, OpenAndTakeAWrite) {
  const std::string doctype = "<!DOCTYPE worksheet>";
  const struct {
    const char* label;
    std::function<std::string()> make;
  } cases[] = {
      {"the worksheet in ISO-8859-1",
       [] { return WithEdit(kSheet, "encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""); }},
      {"the workbook in UTF8",
       [] { return WithEdit(kWorkbook, "encoding=\"UTF-8\"", "encoding=\"UTF8\""); }},
      {"a document type declaration",
       [&] { return WithEdit(kSheet, "?>\n<worksheet", "?>\n" + doctype + "<worksheet"); }},
      {"disk numbers set", [] { return testing_files::OnDisk(Zip(ExampleMembers()), 1); }},
  };
  const std::u16string written = u"Gr\u00F6\u00DFe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = c.make();
    testing_files::TempDir dir;
    testing_files::WriteFile(dir / "taken.xlsx", bytes);
    try {
      XlsxWorkbooks books;
      books.Open(dir / "taken.xlsx", Access::kReadWrite);
      Worksheet& codes = books.Get("taken.xlsx").Sheets(u"Codes");
      EXPECT_EQ(codes.Read("A1"), CellValue(std::u16string(u"Terrain Code")));
      codes.Write("C9000", std::u16string_view(written));
      books.Get("taken.xlsx").SaveAs(dir / "copy.xlsx");
      XlsxWorkbooks fresh;
      fresh.Open(dir / "copy.xlsx", Access::kReadOnly);
      EXPECT_EQ(fresh.Get("copy.xlsx").Sheets(u"Codes").Read("C9000"), CellValue(written));
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const testing_files::Ran openpyxl = testing_files::RunProgram(
        SOLVANE_PYTHON3, {"-c",
                          "import sys, openpyxl\n"
                          "got = openpyxl.load_workbook(sys.argv[1])['Codes']['C9000'].value\n"
                          "sys.exit(0 if got == sys.argv[2] else 'read %r' % got)\n",
                          dir / "copy.xlsx", ToUtf8(written)});
    EXPECT_TRUE(openpyxl.ok) << openpyxl.output;
    EXPECT_GT(FuzzOne(bytes), 0u);
  }
}

}  // namespace
}  // namespace solvane::sheet::xlsx
