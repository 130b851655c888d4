// XML written into a part: start and end tags, attributes and text,
// appended to one string. A rewrite writes its new elements through it
// straight into the part it makes, with no string of their own. Names are
// given qualified as the part writes them ("x:c", "table:table-cell");
// values and text are escaped as XmlEscaped says (xml.h), numbers written
// in the shortest form that reads back as the same double.
//
//   XmlWriter xml(out);
//   xml.Start("c").Attribute("r", "B2").CountAttribute("s", 3).Close();
//   xml.Start("v").Close().Number(2.5).End("v").End("c");
//
// writes <c r="B2" s="3"><v>2.5</v></c>.
#ifndef SOLVANE_SHEET_PACKAGE_XML_WRITER_H_
#define SOLVANE_SHEET_PACKAGE_XML_WRITER_H_

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "sheet/package/xml.h"

namespace solvane::sheet::package {

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}

  // "<name": the start tag stays open for attributes until Close or
  // CloseEmpty.
  XmlWriter& Start(std::string_view name) {
    out_ += '<';
    out_ += name;
    return *this;
  }
  // ` name="value"`, the value escaped.
  XmlWriter& Attribute(std::string_view name, std::string_view value) {
    AttributeStart(name);
    AppendXmlEscaped(out_, value);
    out_ += '"';
    return *this;
  }
  // ` name="value"`, the value copied as it is: one that needs no escape
  // (a constant, a name, a cell's address).
  XmlWriter& RawAttribute(std::string_view name, std::string_view value) {
    AttributeStart(name);
    out_ += value;
    out_ += '"';
    return *this;
  }
  // ` name="count"`.
  XmlWriter& CountAttribute(std::string_view name, std::int64_t count) {
    AttributeStart(name);
    Count(count);
    out_ += '"';
    return *this;
  }
  // ` name="number"`.
  XmlWriter& NumberAttribute(std::string_view name, double number) {
    AttributeStart(name);
    Number(number);
    out_ += '"';
    return *this;
  }
  // ">", ending a start tag.
  XmlWriter& Close() {
    out_ += '>';
    return *this;
  }
  // "/>", ending an empty element.
  XmlWriter& CloseEmpty() {
    out_ += "/>";
    return *this;
  }
  // "</name>".
  XmlWriter& End(std::string_view name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
    return *this;
  }
  // Character data, escaped.
  XmlWriter& Text(std::string_view text) {
    AppendXmlEscaped(out_, text);
    return *this;
  }
  XmlWriter& Count(std::int64_t count) {
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
    return *this;
  }
  XmlWriter& Number(double number) {
    char digits[32];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    return *this;
  }
  // Bytes that are XML already (a part's own, or markup made before), or a
  // character that needs no escape, copied as they are.
  XmlWriter& Raw(std::string_view xml) {
    out_ += xml;
    return *this;
  }
  XmlWriter& Raw(char c) {
    out_ += c;
    return *this;
  }

  std::string& out() { return out_; }

 private:
  void AttributeStart(std::string_view name) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
  }

  std::string& out_;
};

}  // namespace solvane::sheet::package

#endif  // SOLVANE_SHEET_PACKAGE_XML_WRITER_H_
