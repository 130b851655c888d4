#include "sheet/package/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "interpret/error.h"
#include "platform/path.h"
#include "sheet/declined.h"
#include "sheet/package/package.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet::package {
namespace {

using testing_files::Bytes;

const std::filesystem::path kFixtures = SOLVANE_PACKAGE_FIXTURES_DIR;
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";

// Hands each event to the function for it.
struct Events : XmlHandler {
  std::function<void(const XmlStart&)> start = [](const XmlStart&) {};
  std::function<void(const XmlEnd&)> end = [](const XmlEnd&) {};
  std::function<void(std::string_view)> text = [](std::string_view) {};
  void Start(const XmlStart& element) override { start(element); }
  void End(const XmlEnd& element) override { end(element); }
  void Text(std::string_view chars) override { text(chars); }
};

void Read(std::string_view part, XmlHandler& handler) {
  ReadXml(part, "The file \"test.xlsx\"", "xl/worksheets/sheet1.xml", handler);
}

// The part with the element that `is` picks (the first one) replaced by
// `with`: what an engine does to one <sheetData> or <table:table>.
std::string Spliced(const std::string& part, const std::function<bool(const XmlName&)>& is,
                    const std::string& with) {
  std::size_t begin = std::string::npos;
  std::size_t end = std::string::npos;
  Events events;
  events.end = [&](const XmlEnd& element) {
    if (begin == std::string::npos && is(element.name)) {
      begin = element.start_begin;
      end = element.end;
    }
  };
  Read(part, events);
  EXPECT_NE(begin, std::string::npos);
  if (begin == std::string::npos) return part;
  return part.substr(0, begin) + with + part.substr(end);
}

// A worksheet written as Excel writes one, with what a reader must get
// right: a byte order mark and multi-byte characters before the element (so
// offsets are bytes), a prefix for the main namespace, an empty element tag,
// references, CDATA and a comment inside text.
TEST(Xml, GivesTheTagsAndTextOfAWorksheet) {
  const std::string part =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<x:worksheet xmlns:x=\"" +
      kMain +
      "\" xmlns:r=\"urn:r\">"
      "<x:sheetPr codeName=\"Größe\"/>"
      "<x:sheetData><x:row r=\"1\" spans=\"1:2\"><x:c r=\"A1\" t=\"inlineStr\">"
      "<x:is><x:t>a&amp;b<![CDATA[<c>]]><!-- not text -->d&#x20AC;</x:t></x:is></x:c>"
      "<x:c r=\"B1\" r:id=\"7\"/></x:row></x:sheetData >"
      "<x:pageMargins left=\"0.7\"/></x:worksheet>";
  std::vector<std::string> seen;
  Events events;
  events.start = [&](const XmlStart& element) {
    std::string line = "start " + std::string(element.name.prefix) + ":" +
                       std::string(element.name.local) + " " + std::to_string(element.depth) + " " +
                       part.substr(element.begin, element.end - element.begin);
    EXPECT_EQ(element.name.uri, element.name.prefix == "x" ? kMain : "");
    for (const XmlAttribute& attribute : element.attributes) {
      line += " [" + std::string(attribute.name.uri) + "|" + std::string(attribute.name.local) +
              "=" + std::string(attribute.value) + "]";
    }
    seen.push_back(line);
  };
  events.end = [&](const XmlEnd& element) {
    seen.push_back("end " + std::string(element.name.local) + " " + std::to_string(element.depth) +
                   " " + part.substr(element.begin, element.end - element.begin) + " of " +
                   part.substr(element.start_begin, element.start_end - element.start_begin));
  };
  events.text = [&](std::string_view text) { seen.push_back("text " + std::string(text)); };
  Read(part, events);
  const std::vector<std::string> expected = {
      "start x:worksheet 1 <x:worksheet xmlns:x=\"" + kMain + "\" xmlns:r=\"urn:r\">",
      "start x:sheetPr 2 <x:sheetPr codeName=\"Größe\"/> [|codeName=Größe]",
      "end sheetPr 2  of <x:sheetPr codeName=\"Größe\"/>",
      "start x:sheetData 2 <x:sheetData>",
      "start x:row 3 <x:row r=\"1\" spans=\"1:2\"> [|r=1] [|spans=1:2]",
      "start x:c 4 <x:c r=\"A1\" t=\"inlineStr\"> [|r=A1] [|t=inlineStr]",
      "start x:is 5 <x:is>",
      "start x:t 6 <x:t>",
      "text a&b<c>d\xE2\x82\xAC",
      "end t 6 </x:t> of <x:t>",
      "end is 5 </x:is> of <x:is>",
      "end c 4 </x:c> of <x:c r=\"A1\" t=\"inlineStr\">",
      "start x:c 4 <x:c r=\"B1\" r:id=\"7\"/> [|r=B1] [urn:r|id=7]",
      "end c 4  of <x:c r=\"B1\" r:id=\"7\"/>",
      "end row 3 </x:row> of <x:row r=\"1\" spans=\"1:2\">",
      "end sheetData 2 </x:sheetData > of <x:sheetData>",
      "start x:pageMargins 2 <x:pageMargins left=\"0.7\"/> [|left=0.7]",
      "end pageMargins 2  of <x:pageMargins left=\"0.7\"/>",
      "end worksheet 1 </x:worksheet> of <x:worksheet xmlns:x=\"" + kMain + "\" xmlns:r=\"urn:r\">",
  };
  EXPECT_EQ(seen, expected);

  // One element rewritten, every other byte kept.
  const std::string rewritten = Spliced(
      part, [](const XmlName& name) { return name.Is(kMain, "sheetData"); }, "<x:sheetData/>");
  const std::size_t at = part.find("<x:sheetData>");
  EXPECT_EQ(rewritten,
            part.substr(0, at) + "<x:sheetData/><x:pageMargins left=\"0.7\"/>" + "</x:worksheet>");
}

// Real parts: in every worksheet of the .xlsx fixtures and in the content of
// the .ods and .fods ones, each tag's bytes at its offsets are that tag, and
// text without references is the very bytes between its tags; and a sheet
// element spliced back from its offsets gives the part again.
TEST(Xml, OffsetsHoldInRealParts) {
  SOLVANE_REQUIRE_FIXTURES(std::filesystem::is_directory(kFixtures),
                           "No .xlsx or .ods fixtures in " << kFixtures);
  std::vector<std::filesystem::path> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    fixtures.push_back(entry.path());
  }
  std::sort(fixtures.begin(), fixtures.end());
  int parts = 0;
  for (const auto& fixture : fixtures) {
    const std::string extension = fixture.extension().string();
    std::vector<std::pair<std::string, std::string>> read;  // part name, bytes
    if (extension == ".fods") {
      read.emplace_back("(flat)", Bytes(platform::PathText(fixture)));
    } else if (extension == ".ods" || extension == ".xlsx" || extension == ".xlsm") {
      const Package package(Bytes(platform::PathText(fixture)), platform::PathText(fixture));
      for (const PackageEntry& entry : package.entries()) {
        if (entry.name == "content.xml" || entry.name.starts_with("xl/worksheets/sheet")) {
          read.emplace_back(entry.name, package.Read(entry.name));
        }
      }
    }
    for (const auto& [name, part] : read) {
      SCOPED_TRACE(fixture.filename().string() + " " + name);
      ++parts;
      std::size_t last_tag_end = 0;
      int sheets = 0;
      const auto qualified = [](const XmlName& n) {
        return (n.prefix.empty() ? "" : std::string(n.prefix) + ":") + std::string(n.local);
      };
      Events events;
      events.start = [&](const XmlStart& element) {
        const std::string tag = part.substr(element.begin, element.end - element.begin);
        EXPECT_TRUE(tag.starts_with("<" + qualified(element.name)) && tag.ends_with(">")) << tag;
        last_tag_end = element.end;
        if (element.name.Is(kMain, "sheetData") || element.name.Is(kTable, "table")) ++sheets;
      };
      events.end = [&](const XmlEnd& element) {
        const std::string tag = part.substr(element.begin, element.end - element.begin);
        EXPECT_TRUE(tag.empty()
                        ? part[element.start_end - 2] == '/'
                        : tag.starts_with("</" + qualified(element.name)) && tag.ends_with(">"))
            << tag;
        last_tag_end = element.end;
      };
      events.text = [&](std::string_view text) {
        const std::size_t next = part.find('<', last_tag_end);
        const std::string between = part.substr(last_tag_end, next - last_tag_end);
        if (between.find('&') == std::string::npos && between.find('\r') == std::string::npos) {
          EXPECT_EQ(std::string(text), between);
        }
      };
      ReadXml(part, fixture.string(), name, events);
      EXPECT_GE(sheets, 1);
      const auto is_sheet = [](const XmlName& element) {
        return element.Is(kMain, "sheetData") || element.Is(kTable, "table");
      };
      std::string element;
      Events find;
      find.end = [&](const XmlEnd& end) {
        if (element.empty() && is_sheet(end.name)) {
          element = part.substr(end.start_begin, end.end - end.start_begin);
        }
      };
      ReadXml(part, fixture.string(), name, find);
      EXPECT_EQ(Spliced(part, is_sheet, element), part);
    }
  }
  EXPECT_GT(parts, 20);
}

// The part is refused (not declined) or declined, with `fragment` in the
// message.
void ExpectError(const std::string& part, const std::string& fragment, bool declined) {
  Events events;
  try {
    Read(part, events);
    ADD_FAILURE() << "read without an error; expected \"" << fragment << "\"";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), kErrNotWorkbook) << error.what();
    EXPECT_EQ(dynamic_cast<const Declined*>(&error) != nullptr, declined) << error.what();
    const std::string message = error.what();
    EXPECT_NE(message.find(fragment), std::string::npos) << message;
    EXPECT_TRUE(message.starts_with(
        declined ? "The file \"test.xlsx\" "
                 : "The file \"test.xlsx\" cannot be read as a workbook: its part "
                   "\"xl/worksheets/sheet1.xml\" "))
        << message;
  }
}

void ExpectRefused(const std::string& part, const std::string& fragment) {
  ExpectError(part, fragment, false);
}

std::string Nested(int depth) {
  std::string part;
  for (int i = 0; i < depth; ++i) part += "<a>";
  for (int i = 0; i < depth; ++i) part += "</a>";
  return part;
}

// Parts that are refused, each with what is wrong with it; and the deepest
// nesting that is read.
TEST(Xml, RefusesHostileAndMalformedParts) {
  const struct {
    const char* label;
    std::string part;
    const char* fragment;
  } cases[] = {
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
       "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]><a>&lol2;</a>",
       "declares entities in its document type declaration"},
      {"an entity declared and never used",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a/>",
       "declares entities in its document type declaration"},
      {"a parameter entity", "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><a>&e;</a>",
       "declares entities in its document type declaration"},
      {"an entity of the external definitions",
       "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>&passwd;</a>",
       "refers to the entity \"passwd\", which it does not declare"},
      // UTF-16 and UTF-32 that say so neither by a mark nor by a
      // declaration, which XML does not allow.
      {"UTF-16 without a mark or a declaration", std::string("<\0a\0/\0>\0", 8),
       "is in UTF-16 without a byte-order mark or an XML declaration"},
      {"UTF-16 big-endian without a mark or a declaration", std::string("\0<\0a\0/\0>", 8),
       "is in UTF-16 without a byte-order mark or an XML declaration"},
      {"UTF-32 without a mark or a declaration", std::string("<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 16),
       "is in UTF-32 without a byte-order mark or an XML declaration"},
      {"nesting too deep", Nested(kMaxXmlDepth + 1), "nests elements more than 256 deep"},
      {"mismatched tag", "<a>\n  <b></a>",
       "is not well-formed XML (line 2, column 8: mismatched tag)"},
      {"undefined entity", "<a>&nbsp;</a>", "undefined entity"},
      {"unbound prefix", "<x:a/>", "unbound prefix"},
      {"cut short", "<a><b>", "no element found"},
      {"two roots", "<a/><b/>", "junk after document element"},
      {"no XML at all", "PK\x03\x04", "not well-formed"},
      {"an empty part", "", "no element found"},
      {"bytes that are not UTF-8", "<a>\xE9</a>", "not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectRefused(c.part, c.fragment);
  }

  int deepest = 0;
  Events events;
  events.start = [&](const XmlStart& element) { deepest = std::max(deepest, element.depth); };
  Read(Nested(kMaxXmlDepth), events);
  EXPECT_EQ(deepest, kMaxXmlDepth);
}

// What other readers take: ASCII under an encoding that keeps it, and a
// document type declaration without entities or attribute lists, is read
// as it is; UTF-16 and UTF-32 (which the rewrite would splice UTF-8 into),
// other bytes under an encoding other than UTF-8, an encoding not known and
// attribute lists are declined.
TEST(Xml, TakesOrDeclinesWhatOtherReadersRead) {
  const std::string body = "<a v=\"1\">text</a>";
  const std::vector<std::string> taken = {
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + body,
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>" + body,
      "<?xml version='1.0' encoding='windows-1252'?>" + body,
      "<?xml version=\"1.0\" encoding=\"UTF8\"?><a v=\"1\">t\xC3\xA9xt</a>",
      "<?xml version=\"1.0\" encoding=\"utf_8\"?>" + body,
      "<!DOCTYPE a>" + body,
      "<!DOCTYPE a PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" \"office.dtd\">" + body,
      "<!DOCTYPE a [<!ELEMENT a ANY><!-- note -->]>" + body,
  };
  for (const std::string& part : taken) {
    SCOPED_TRACE(part);
    std::string text;
    std::string value;
    Events events;
    events.start = [&](const XmlStart& element) {
      value = element.Attribute("", "v").value_or("");
    };
    events.text = [&](std::string_view chars) { text += chars; };
    EXPECT_NO_THROW(Read(part, events));
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(text == "text" || text == "t\xC3\xA9xt") << text;
  }

  const auto utf16 = [](std::string_view ascii, bool big_endian, std::string_view mark) {
    std::string out(mark);
    for (char c : ascii) {
      out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body;
  const struct {
    const char* label;
    std::string part;
    const char* fragment;
  } declined[] = {
      {"UTF-16 with a mark", utf16(declared, false, "\xFF\xFE"),
       "in UTF-16 with a byte-order mark"},
      {"UTF-16 big-endian with a mark", utf16(declared, true, "\xFE\xFF"),
       "in UTF-16 with a byte-order mark"},
      {"UTF-16 without a mark", utf16(declared, false, ""), "in UTF-16 without a byte-order mark"},
      {"UTF-16 big-endian without a mark", utf16(declared, true, ""),
       "in UTF-16 without a byte-order mark"},
      {"UTF-32 without a mark", std::string("<\0\0\0?\0\0\0x\0\0\0m\0\0\0l\0\0\0 \0\0\0", 24),
       "in UTF-32 without a byte-order mark"},
      {"UTF-32 big-endian with a mark", std::string("\0\0\xFE\xFF\0\0\0<", 8),
       "in UTF-32 with a byte-order mark"},
      {"Latin-1 beyond ASCII", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
       "in the encoding \"ISO-8859-1\", with characters beyond ASCII"},
      {"UTF-8 bytes under Latin-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
       "with characters beyond ASCII"},
      {"an encoding not known", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + body,
       "in the encoding \"Shift_JIS\""},
      {"UTF-16 declared over 8-bit bytes", declared, "in the encoding \"UTF-16\""},
      {"default attributes", "<!DOCTYPE a [<!ATTLIST a v CDATA \"2\">]><a>text</a>",
       "declares attribute lists"},
  };
  for (const auto& c : declined) {
    SCOPED_TRACE(c.label);
    ExpectError(c.part, c.fragment, true);
  }
}

// A part under another encoding than UTF-8 gets UTF-8 declared in place:
// the declaration keeps its length, every other byte stays, and what is
// spliced in reads as UTF-8. A part in UTF-8, or one the reader does not
// take, is given back as it is.
TEST(Xml, DeclaresUtf8InPlace) {
  const std::string rest = "<a><b>old</b></a>";
  const struct {
    std::string part;
    std::string expected;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + rest,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"     ?>" + rest},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding = 'US-ASCII' standalone='yes'?>" + rest,
       "\xEF\xBB\xBF<?xml version='1.0' encoding = 'UTF-8'    standalone='yes'?>" + rest},
      {"<?xml version=\"1.0\" encoding=\"ascii\"?>" + rest,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + rest},
      {"<?xml version=\"1.0\" encoding=\"UTF8\"?>" + rest,
       "<?xml version=\"1.0\" encoding=\"UTF8\"?>" + rest},
      {"<?xml version=\"1.0\"?>" + rest, "<?xml version=\"1.0\"?>" + rest},
      {rest, rest},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>"},
      // A name XML does not allow (a NUL in it) is no encoding to replace:
      // the part stays as ill-formed as it came.
      {std::string("<?xml version=\"1.0\" encoding=\"windows125U\0TF-8\"?>", 49) + rest,
       std::string("<?xml version=\"1.0\" encoding=\"windows125U\0TF-8\"?>", 49) + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const std::string declared = DeclaredUtf8(c.part);
    EXPECT_EQ(declared, c.expected);
    if (c.part.find('\xE9') != std::string::npos || c.part.find('\0') != std::string::npos) {
      continue;
    }
    const std::string spliced = Spliced(
        declared, [](const XmlName& name) { return name.local == "b"; },
        "<b>" + XmlEscaped("Größe") + "</b>");
    std::string text;
    Events events;
    events.text = [&](std::string_view chars) { text += chars; };
    Read(spliced, events);
    EXPECT_EQ(text, "Größe");
  }
}

// An exception a handler throws stops the reading and comes out as it was
// thrown, with nothing read after it.
TEST(Xml, PassesOnWhatAHandlerThrows) {
  int started = 0;
  Events events;
  events.start = [&](const XmlStart& element) {
    ++started;
    if (element.name.local == "b") throw Error(kErrNoSuchSheet, "no sheet here");
  };
  try {
    Read("<a><b/><c/></a>", events);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), kErrNoSuchSheet);
    EXPECT_STREQ(error.what(), "no sheet here");
  }
  EXPECT_EQ(started, 2);
}

// Escaped text reads back as itself, both as element content and as an
// attribute value; text XML cannot hold is refused.
TEST(Xml, EscapedTextReadsBack) {
  for (const std::string text :
       {"plain", "a < b && c > \"d\" 'e'", "tab\tline\nreturn\r\n end ", "Größe €𝄞", ""}) {
    SCOPED_TRACE(text);
    std::string attribute;
    std::string content;
    Events events;
    events.start = [&](const XmlStart& element) {
      if (auto value = element.Attribute("", "v")) attribute = *value;
    };
    events.text = [&](std::string_view chars) { content += chars; };
    Read("<a v=\"" + XmlEscaped(text) + "\">" + XmlEscaped(text) + "</a>", events);
    EXPECT_EQ(attribute, text);
    EXPECT_EQ(content, text);
  }
  for (const std::string& text :
       {std::string("bell\x07"), std::string("nul\0", 4), std::string("\xC3"),
        std::string("\xC0\xAF"), std::string("\xED\xA0\x80"), std::string("\xEF\xBF\xBE")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testing_files::ErrorNumberOf([&] { XmlEscaped(text); }), kErrCannotWrite);
  }
}

}  // namespace
}  // namespace solvane::sheet::package
