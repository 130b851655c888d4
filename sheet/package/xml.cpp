#include "sheet/package/xml.h"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/files.h"
#include "sheet/package/package.h"

namespace solvane::sheet::package {
namespace {

// expat takes at most INT_MAX bytes a call.
constexpr std::size_t kChunk = std::size_t(1) << 30;

// The namespace the prefix "xml" is bound to without a declaration.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// An encoding name as readers match it: lower case, without '-' and '_'.
std::string Folded(std::string_view encoding) {
  std::string out;
  for (char c : encoding) {
    if (c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// "UTF-8", and the spellings of it readers take ("utf8", "UTF_8").
bool IsUtf8Name(std::string_view encoding) { return Folded(encoding) == "utf8"; }

// An encoding whose bytes below 0x80 are ASCII, as UTF-8's are: a part in it
// that holds only ASCII holds the same bytes as in UTF-8. Only names of five
// characters or more, so that DeclaredUtf8 can write "UTF-8" in their place.
bool IsAsciiCompatibleName(std::string_view encoding) {
  if (encoding.size() < 5) return false;
  // A name XML allows ([A-Za-z] ([A-Za-z0-9._] | '-')*): a declaration with
  // any other byte in its name is not well-formed, and stays so.
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(encoding[0]) || !std::all_of(encoding.begin(), encoding.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
      })) {
    return false;
  }
  const std::string folded = Folded(encoding);
  for (std::string_view name : {"usascii", "ascii", "ansix3.41968", "iso646us", "latin", "cp819",
                                "ibm819", "iso8859", "windows125", "cp125", "koi8"}) {
    if (folded.starts_with(name)) return true;
  }
  return false;
}

// Whether `text` is ASCII, after a UTF-8 byte-order mark where it has one.
bool IsAscii(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A part in UTF-16 or UTF-32, as its first bytes show it: a zero byte
// among the first two, or the marks FE FF and FF FE. expat would guess
// UTF-16 from "<" in 16-bit units whatever encoding it is given, and its
// offsets would be of other bytes.
struct Wide {
  std::string encoding;  // "UTF-16 with a byte-order mark", ...
  // Whether it says what it is, by a byte-order mark or by an XML
  // declaration in its units, as XML requires of such a part (readers that
  // guess from a bare "<", as expat does, are not the rule: LibreOffice
  // reads such a part as empty).
  bool told = false;
};

std::optional<Wide> WideEncoding(std::string_view part) {
  if (part.size() < 2) return std::nullopt;
  const bool mark = (part[0] == '\xFF' && part[1] == '\xFE') ||
                    (part[0] == '\xFE' && part[1] == '\xFF') ||
                    part.starts_with(std::string_view("\0\0\xFE\xFF", 4));
  if (part[0] != '\0' && part[1] != '\0' && !mark) return std::nullopt;
  const bool wide = part.size() >= 4 && (part.substr(0, 2) == std::string_view("\0\0", 2) ||
                                         part.substr(2, 2) == std::string_view("\0\0", 2));
  // "<?xml" in units of `width` bytes, the character at `at` in each.
  const auto declared = [&](std::size_t width, std::size_t at) {
    std::string units;
    for (const char c : std::string_view("<?xml")) {
      std::string unit(width, '\0');
      unit[at] = c;
      units += unit;
    }
    return part.starts_with(units);
  };
  Wide out;
  out.encoding = std::string(wide ? "UTF-32" : "UTF-16") + (mark ? " with" : " without") +
                 " a byte-order mark";
  out.told = mark || declared(2, 0) || declared(2, 1) || declared(4, 0) || declared(4, 3);
  return out;
}

// Where the value of the encoding declaration of `part` lies: part[begin,
// end), or nothing when it declares none.
std::optional<std::pair<std::size_t, std::size_t>> DeclaredEncoding(std::string_view part) {
  const std::size_t start = part.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (part.substr(start, 5) != "<?xml") return std::nullopt;
  const std::size_t close = part.find("?>", start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view declaration = part.substr(0, close);
  std::size_t at = declaration.find("encoding", start);
  if (at == std::string_view::npos) return std::nullopt;
  at += 8;
  const auto skip_space = [&] {
    while (at < declaration.size() && (declaration[at] == ' ' || declaration[at] == '\t' ||
                                       declaration[at] == '\r' || declaration[at] == '\n')) {
      ++at;
    }
  };
  skip_space();
  if (at >= declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  skip_space();
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
    return std::nullopt;
  }
  const std::size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{at + 1, end};
}

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

class Reader {
 public:
  Reader(const std::string& name, const std::string& part_name, XmlHandler& handler)
      : name_(name), part_name_(part_name), handler_(handler) {}

  void Run(std::string_view part) {
    if (const auto wide = WideEncoding(part)) {
      if (!wide->told) {
        throw Refused("is in " + wide->encoding +
                      " or an XML declaration, which XML requires of such a part; save the "
                      "workbook again in the program that made it");
      }
      throw NotPatched(name_,
                       "keeps its part " + files::Quoted(part_name_) + " in " + wide->encoding);
    }
    part_ = part;
    // The encoding is given, so that expat never converts: the offsets it
    // reports are then offsets in `part`. Namespaces are resolved here, from
    // the declarations of each start tag: expat's own processing of them
    // takes half as long again as the parse of a large sheet.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) throw Error(kErrNotWorkbook, "expat could not be started to read " + name_ + ".");
    parser_ = parser.get();
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(parser_, this);
    XML_SetXmlDeclHandler(parser_, &Reader::OnDeclaration);
    XML_SetEntityDeclHandler(parser_, &Reader::OnEntity);
    XML_SetAttlistDeclHandler(parser_, &Reader::OnAttributeList);
    XML_SetSkippedEntityHandler(parser_, &Reader::OnSkippedEntity);
    XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::OnText);

    bool ok = true;
    do {
      const std::size_t size = std::min(part.size(), kChunk);
      const bool last = size == part.size();
      ok = XML_Parse(parser_, part.data(), int(size), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
      part.remove_prefix(size);
    } while (ok && !part.empty());
    if (thrown_) std::rethrow_exception(thrown_);
    if (!ok) {
      throw Malformed(XML_ErrorString(XML_GetErrorCode(parser_)));
    }
  }

 private:
  Error Refused(const std::string& why) const {
    return NotWorkbook(name_, "its part " + files::Quoted(part_name_) + " " + why);
  }
  // The part is no well-formed XML where expat is, for the reason `what`.
  Error Malformed(const std::string& what) const {
    return Refused("is not well-formed XML (line " +
                   std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                   std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ": " + what + ")");
  }

  // Runs `step`; an exception it throws stops the parser and is kept for
  // Run to pass on, since it cannot travel through expat's C frames.
  template <typename Step>
  static void Guarded(void* data, Step step) {
    auto* reader = static_cast<Reader*>(data);
    if (reader->thrown_) return;
    try {
      step(*reader);
    } catch (...) {
      reader->thrown_ = std::current_exception();
      XML_StopParser(reader->parser_, XML_FALSE);
    }
  }

  std::size_t Offset() const { return std::size_t(XML_GetCurrentByteIndex(parser_)); }
  std::size_t Length() const { return std::size_t(XML_GetCurrentByteCount(parser_)); }

  void FlushText() {
    if (text_.empty()) return;
    handler_.Text(text_);
    text_.clear();
  }

  // A part in another encoding than UTF-8 is read when its bytes are the
  // same in UTF-8: ASCII under an encoding that keeps ASCII as it is.
  static void XMLCALL OnDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
    Guarded(data, [&](Reader& reader) {
      if (encoding == nullptr || IsUtf8Name(encoding)) return;
      const std::string part = "its part " + files::Quoted(reader.part_name_);
      if (!IsAsciiCompatibleName(encoding)) {
        throw NotPatched(reader.name_,
                         "keeps " + part + " in the encoding " + files::Quoted(Clipped(encoding)));
      }
      if (!IsAscii(reader.part_)) {
        throw NotPatched(reader.name_, "keeps " + part + " in the encoding " +
                                           files::Quoted(Clipped(encoding)) +
                                           ", with characters beyond ASCII");
      }
    });
  }

  // A document type declaration is read, but not one that declares
  // entities (which could expand without bound) or attribute lists (whose
  // defaults and types would change what the tags say, as some readers
  // apply them and others do not).
  static void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    Guarded(data, [&](Reader& reader) {
      throw reader.Refused(
          "declares entities in its document type declaration, which workbook parts never "
          "do and which are not read (they could expand without bound)");
    });
  }

  static void XMLCALL OnAttributeList(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*, int) {
    Guarded(data, [&](Reader& reader) {
      throw NotPatched(reader.name_,
                       "declares attribute lists in the document type declaration "
                       "of its part " +
                           files::Quoted(reader.part_name_));
    });
  }

  // A reference to an entity that is not declared where it is read (the
  // document's external definitions are never loaded): its text is unknown.
  static void XMLCALL OnSkippedEntity(void* data, const XML_Char* entity, int) {
    Guarded(data, [&](Reader& reader) {
      throw reader.Refused("refers to the entity " + files::Quoted(Clipped(entity)) +
                           ", which it does not declare");
    });
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Guarded(data, [&](Reader& reader) {
      reader.FlushText();
      if (int(reader.open_.size()) >= kMaxXmlDepth) {
        throw reader.Refused("nests elements more than " + std::to_string(kMaxXmlDepth) + " deep");
      }
      // The namespaces the tag declares, then its names resolved with them.
      const int depth = int(reader.open_.size()) + 1;
      for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
        const std::string_view attribute(at[0]);
        if (attribute == "xmlns") {
          reader.bindings_.push_back({std::string(), at[1], depth});
        } else if (attribute.starts_with("xmlns:")) {
          if (*at[1] == '\0') {
            throw reader.Malformed("the namespace of the prefix " +
                                   files::Quoted(attribute.substr(6)) + " is taken away");
          }
          reader.bindings_.push_back({std::string(attribute.substr(6)), at[1], depth});
        }
      }
      // One start tag is reused for every element: its attribute list keeps
      // its room, which saves an allocation per element of a large sheet.
      XmlStart& start = reader.start_;
      start.name = reader.Resolve(name, true);
      start.attributes.clear();
      for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
        const std::string_view attribute(at[0]);
        if (attribute == "xmlns" || attribute.starts_with("xmlns:")) continue;
        start.attributes.push_back({reader.Resolve(at[0], false), at[1]});
      }
      start.begin = reader.Offset();
      start.end = start.begin + reader.Length();
      start.depth = int(reader.open_.size()) + 1;
      reader.open_.push_back({start.begin, start.end});
      reader.handler_.Start(start);
    });
  }

  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    Guarded(data, [&](Reader& reader) {
      reader.FlushText();
      XmlEnd end;
      end.name = reader.Resolve(name, true);
      end.depth = int(reader.open_.size());
      end.start_begin = reader.open_.back().begin;
      end.start_end = reader.open_.back().end;
      reader.open_.pop_back();
      // An empty element tag ends where it starts: expat reports no bytes
      // for its end.
      end.begin = reader.Length() == 0 ? end.start_end : reader.Offset();
      end.end = end.begin + reader.Length();
      reader.handler_.End(end);
      while (!reader.bindings_.empty() && reader.bindings_.back().depth == end.depth) {
        reader.bindings_.pop_back();
      }
    });
  }

  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    Guarded(data, [&](Reader& reader) { reader.text_.append(text, std::size_t(length)); });
  }

  struct Tag {
    std::size_t begin;
    std::size_t end;
  };
  // A namespace declaration in force: `prefix` (empty for the default
  // namespace) bound to `uri` by a start tag at `depth`.
  struct Binding {
    std::string prefix;
    std::string uri;
    int depth;
  };

  // The qualified `name` of an element or an attribute, resolved with the
  // declarations in force: an attribute without a prefix is in no namespace,
  // an element without one in the default namespace.
  XmlName Resolve(const XML_Char* name, bool element) const {
    const std::string_view whole(name);
    XmlName resolved;
    const std::size_t colon = whole.find(':');
    if (colon == std::string_view::npos) {
      resolved.local = whole;
      if (!element) return resolved;
    } else {
      resolved.prefix = whole.substr(0, colon);
      resolved.local = whole.substr(colon + 1);
      if (resolved.prefix == "xml") {
        resolved.uri = kXmlNamespace;
        return resolved;
      }
    }
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == resolved.prefix) {
        resolved.uri = it->uri;
        return resolved;
      }
    }
    if (!resolved.prefix.empty()) {
      throw Malformed("unbound prefix " + files::Quoted(resolved.prefix));
    }
    return resolved;
  }

  const std::string& name_;
  const std::string& part_name_;
  XmlHandler& handler_;
  std::string_view part_;
  XML_Parser parser_ = nullptr;
  std::vector<Tag> open_;          // the start tags of the elements open
  std::vector<Binding> bindings_;  // innermost last
  XmlStart start_;
  std::string text_;  // character data since the last tag
  std::exception_ptr thrown_;
};

// Whether XML 1.0 can hold `text`: well-formed UTF-8 (what survives a trip
// through UTF-16 unchanged) with no control character but tab, line feed
// and carriage return, and neither U+FFFE nor U+FFFF.
bool XmlCanHold(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  // ASCII is UTF-8, and holds neither U+FFFE nor U+FFFF.
  if (ascii) return true;
  return text.find("\xEF\xBF\xBE") == std::string_view::npos &&
         text.find("\xEF\xBF\xBF") == std::string_view::npos && ToUtf8(FromUtf8(text)) == text;
}

}  // namespace

std::optional<std::string_view> XmlStart::Attribute(std::string_view uri,
                                                    std::string_view local) const {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name.Is(uri, local)) return attribute.value;
  }
  return std::nullopt;
}

void ReadXml(std::string_view part, const std::string& name, const std::string& part_name,
             XmlHandler& handler) {
  Reader(name, part_name, handler).Run(part);
}

bool DeclaresUtf8(std::string_view part) {
  const auto declared = DeclaredEncoding(part);
  return !declared || IsUtf8Name(part.substr(declared->first, declared->second - declared->first));
}

std::string DeclaredUtf8(std::string part) {
  const auto declared = DeclaredEncoding(part);
  if (!declared) return part;
  const auto [begin, end] = *declared;
  const std::string_view encoding = std::string_view(part).substr(begin, end - begin);
  if (IsUtf8Name(encoding) || !IsAsciiCompatibleName(encoding) || !IsAscii(part)) return part;
  // The closing quote, then spaces, where the name was longer than "UTF-8".
  std::string in_place = "UTF-8";
  in_place += part[end];
  in_place.append(encoding.size() - 5, ' ');
  part.replace(begin, in_place.size(), in_place);
  return part;
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  if (!XmlCanHold(text)) {
    throw Error(kErrCannotWrite, "The text " + files::Quoted(text) +
                                     " cannot be written in an XML part: it holds a character "
                                     "that XML does not allow, or bytes that are not UTF-8.");
  }
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendXmlEscaped(out, text);
  return out;
}

namespace {

// Where the attributes of a well-formed start tag end: before "/>" or ">".
std::size_t AttributesEnd(std::string_view tag) {
  std::size_t end = tag.size() - 1;  // the ">"
  if (end > 0 && tag[end - 1] == '/') --end;
  return end;
}

}  // namespace

namespace {

// `tag` without the attributes whose qualified name `drop` holds.
template <class Drop>
std::string WithoutAttributesWhere(std::string_view tag, const Drop& drop) {
  std::string out;
  std::size_t at = 1;
  while (at < tag.size() && !IsXmlSpace(tag[at]) && tag[at] != '>' && tag[at] != '/') ++at;
  const std::size_t end = AttributesEnd(tag);
  std::size_t kept = 0;  // tag[kept, at) is still to be copied
  while (at < end) {
    const std::size_t space = at;
    while (at < end && IsXmlSpace(tag[at])) ++at;
    const std::size_t name_begin = at;
    while (at < end && !IsXmlSpace(tag[at]) && tag[at] != '=') ++at;
    const std::string_view found = tag.substr(name_begin, at - name_begin);
    while (at < end && tag[at] != '"' && tag[at] != '\'') ++at;
    if (at >= end) break;
    const char quote = tag[at];
    const std::size_t close = tag.find(quote, at + 1);
    if (close == std::string_view::npos || close >= end) break;
    at = close + 1;
    if (drop(found)) {
      out.append(tag, kept, space - kept);
      kept = at;
    }
  }
  out.append(tag, kept, tag.size() - kept);
  return out;
}

}  // namespace

std::string WithoutAttribute(std::string_view tag, std::string_view name) {
  return WithoutAttributesWhere(tag, [&](std::string_view found) { return found == name; });
}

std::string WithoutAttributes(std::string_view tag, const std::vector<std::string>& names) {
  return WithoutAttributesWhere(tag, [&](std::string_view found) {
    return std::find(names.begin(), names.end(), found) != names.end();
  });
}

std::string WithAttribute(std::string_view tag, std::string_view attribute) {
  std::size_t end = AttributesEnd(tag);
  while (end > 0 && IsXmlSpace(tag[end - 1])) --end;
  return std::string(tag.substr(0, end)) + std::string(attribute) + std::string(tag.substr(end));
}

std::string Clipped(std::string_view value) {
  constexpr std::size_t kShown = 40;
  if (value.size() <= kShown) return std::string(value);
  std::size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return std::string(value.substr(0, end)) + "...";
}

}  // namespace solvane::sheet::package
