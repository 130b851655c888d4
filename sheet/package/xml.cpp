#include "sheet/package/xml.h"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <memory>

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

bool IsUtf8Name(std::string_view encoding) {
  if (encoding.size() != 5) return false;
  const char* expected = "utf-8";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = encoding[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

class Reader {
 public:
  Reader(const std::string& name, const std::string& part_name, XmlHandler& handler)
      : name_(name), part_name_(part_name), handler_(handler) {}

  void Run(std::string_view part) {
    if (part.size() >= 2 &&
        ((part[0] == '\xFF' && part[1] == '\xFE') || (part[0] == '\xFE' && part[1] == '\xFF'))) {
      throw Refused("is in UTF-16; only UTF-8 is read");
    }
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
    XML_SetStartDoctypeDeclHandler(parser_, &Reader::OnDoctype);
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

  static void XMLCALL OnDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
    Guarded(data, [&](Reader& reader) {
      if (encoding != nullptr && !IsUtf8Name(encoding)) {
        throw reader.Refused("is in the encoding " + files::Quoted(encoding) +
                             "; only UTF-8 is read");
      }
    });
  }

  static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
    Guarded(data, [&](Reader& reader) {
      throw reader.Refused(
          "has a document type declaration, which workbook parts never have and which is "
          "not read (its entities could expand without bound)");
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
  XML_Parser parser_ = nullptr;
  std::vector<Tag> open_;  // the start tags of the elements open
  std::vector<Binding> bindings_;  // innermost last
  XmlStart start_;
  std::string text_;       // character data since the last tag
  std::exception_ptr thrown_;
};

// Whether XML 1.0 can hold `text`: well-formed UTF-8 (what survives a trip
// through UTF-16 unchanged) with no control character but tab, line feed
// and carriage return, and neither U+FFFE nor U+FFFF.
bool XmlCanHold(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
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

std::string XmlEscaped(std::string_view text) {
  if (!XmlCanHold(text)) {
    throw Error(kErrCannotWrite, "The text " + files::Quoted(text) +
                                     " cannot be written in an XML part: it holds a character "
                                     "that XML does not allow, or bytes that are not UTF-8.");
  }
  std::string out;
  out.reserve(text.size());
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
  return out;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
  while (at < tag.size() && !IsSpace(tag[at]) && tag[at] != '>' && tag[at] != '/') ++at;
  const std::size_t end = AttributesEnd(tag);
  std::size_t kept = 0;  // tag[kept, at) is still to be copied
  while (at < end) {
    const std::size_t space = at;
    while (at < end && IsSpace(tag[at])) ++at;
    const std::size_t name_begin = at;
    while (at < end && !IsSpace(tag[at]) && tag[at] != '=') ++at;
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
  while (end > 0 && IsSpace(tag[end - 1])) --end;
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
