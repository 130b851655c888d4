// An XML part of a package read as a stream of elements and text, each
// element with the byte offsets of its start and end tags in the part, so
// that an engine can rewrite one element (a <sheetData>, a <table:table>)
// and keep every other byte of the part as it was.
//
// The parser is expat: it gives, for every tag, where it begins in the bytes
// as they were given and how long it is, which a splice needs, and it does
// nothing it is not asked to (no DTD loading, no network). libxml2's SAX
// interface reports lines and columns, not byte offsets.
//
// Names are read with their namespaces: an element or attribute is its
// namespace URI and local name, with the prefix it was written with (an
// engine that writes new children writes them with the prefix the part
// uses). Namespace declarations are not given as attributes.
//
// The reader takes hostile input. The offsets and texts it gives are bytes
// of the part as UTF-8, so a part is read only where its bytes are UTF-8: a
// part that declares UTF-8 or no encoding, or that holds only ASCII under an
// encoding that keeps ASCII as it is (US-ASCII, ISO-8859-1, windows-1252
// ...). A part in UTF-16 or UTF-32 (that says so by a byte-order mark or by
// an XML declaration in its units), one that holds other bytes under another
// encoding, and one that declares an encoding the reader does not know are
// declined (Declined, which another engine may take); so is a document type
// declaration that declares attribute lists, whose defaults and types would
// change what the tags say. A document type declaration without them is
// read (its external definitions are never loaded). Refused as unsafe or
// damaged, each with Error(kErrNotWorkbook) naming the file and the part: a
// part in UTF-16 or UTF-32 with neither mark nor declaration, which XML does
// not allow; a part that declares entities (which could expand without
// bound) or refers to one it does not declare, as soon as it is met; one
// whose elements nest more than kMaxXmlDepth deep; and one that is not
// well-formed, with the line and column.
//
// An engine that splices UTF-8 into a part it rewrites takes the part
// through DeclaredUtf8 first.
#ifndef SOLVANE_SHEET_PACKAGE_XML_H_
#define SOLVANE_SHEET_PACKAGE_XML_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::sheet::package {

// White space as XML has it: space, tab, line feed, carriage return.
inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Worksheets and ODF content nest a few dozen levels at most.
inline constexpr int kMaxXmlDepth = 256;

struct XmlName {
  std::string_view uri;  // empty for a name in no namespace
  std::string_view local;
  std::string_view prefix;  // as written; empty for none
  bool Is(std::string_view in_uri, std::string_view local_name) const {
    return uri == in_uri && local == local_name;
  }
};

struct XmlAttribute {
  XmlName name;
  std::string_view value;  // references resolved, white space normalised as XML says
};

// A start tag, or an empty element tag.
struct XmlStart {
  XmlName name;
  std::vector<XmlAttribute> attributes;  // in the order written
  int depth = 0;                         // 1 for the root element
  // The tag is part[begin, end): "<c r=\"A1\" s=\"2\">", or all of "<c r=\"A1\"/>".
  std::size_t begin = 0;
  std::size_t end = 0;

  // The value of the attribute `local` in namespace `uri` (empty for none).
  std::optional<std::string_view> Attribute(std::string_view uri, std::string_view local) const;
};

// The end of an element, with both its tags: the element is
// part[start_begin, end), its content part[start_end, begin). For an empty
// element tag the end tag is empty: begin == end == start_end.
struct XmlEnd {
  XmlName name;
  int depth = 0;
  std::size_t start_begin = 0;
  std::size_t start_end = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// What a reader is told, in document order. Text is character data with its
// references resolved (CDATA sections included, comments and processing
// instructions left out), given whole between two tags in one call. An
// exception a handler throws ends the reading and is passed on.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void Start(const XmlStart&) {}
  virtual void End(const XmlEnd&) {}
  virtual void Text(std::string_view) {}
};

// Reads the whole of `part`, the entry `part_name` of the file that the
// messages call `name` ("The file \"/home/ann/survey.ods\""), telling
// `handler` what it holds. Throws Error(kErrNotWorkbook) as said above.
void ReadXml(std::string_view part, const std::string& name, const std::string& part_name,
             XmlHandler& handler);

// `part`, an XML part that ReadXml reads, with UTF-8 declared where it
// declares another encoding (its bytes are ASCII, so they are already
// UTF-8): the name becomes "UTF-8" in place and the declaration keeps its
// length, padded with spaces, so that every offset in the part stays where
// it was. A part that needs no change is given back as it is. Text spliced
// into the result reads as the UTF-8 it is.
std::string DeclaredUtf8(std::string part);
// Whether `part` declares UTF-8 or no encoding (what its bytes are then is
// for ReadXml to judge).
bool DeclaresUtf8(std::string_view part);

// `text` (UTF-8) as it may stand in element content or in an attribute
// value between double quotes: & < > " ' written as entity references, tab,
// line feed and carriage return as character references (so that an
// attribute value keeps them). Text that XML 1.0 cannot hold (bytes that are
// not UTF-8, control characters, U+FFFE and U+FFFF) is
// Error(kErrCannotWrite), since no reader would take the part.
std::string XmlEscaped(std::string_view text);
// The same, appended to `out`.
void AppendXmlEscaped(std::string& out, std::string_view text);

// A value of a part as a message quotes it: its first few dozen bytes (cut
// where a character starts), since a hostile part's values have no bound
// and a message must have one.
std::string Clipped(std::string_view value);

// Edits of one start tag, as written: `tag` is "<name a=\"1\" …>" or "…/>".
// The attribute `name` (qualified as written) left out, when it is there.
std::string WithoutAttribute(std::string_view tag, std::string_view name);
// The attributes `names` left out, in one pass.
std::string WithoutAttributes(std::string_view tag, const std::vector<std::string>& names);
// `attribute` (" name=\"value\"") added at the end of the tag's attributes.
std::string WithAttribute(std::string_view tag, std::string_view attribute);

}  // namespace solvane::sheet::package

#endif  // SOLVANE_SHEET_PACKAGE_XML_H_
