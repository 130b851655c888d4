/*
 * Turns UNO values into the engine's own and back: text to UTF-8, exceptions to a phrase that ends
 * a message, names and values to property lists, and a buffered write to the cell value it will
 * read as.
 */
#include "sheet/office/office_values.h"

namespace solvane::sheet::office {

std::string ToUtf8(std::u16string_view text) { return ToUtf8(ToOUString(text)); }

std::string Reason(const css::uno::Exception& e) {
  std::string message = ToUtf8(e.Message);
  // Debug builds append " at ./path/file.cxx:123"; users need none of it.
  std::size_t at = message.find(" at ./");
  if (at != std::string::npos) message.erase(at);
  return message.empty() ? std::string() : " (LibreOffice: " + message + ")";
}

css::uno::Sequence<css::beans::PropertyValue> Properties(
    std::initializer_list<css::beans::PropertyValue> properties) {
  return css::uno::Sequence<css::beans::PropertyValue>(properties.begin(),
                                                       static_cast<sal_Int32>(properties.size()));
}

css::beans::PropertyValue Property(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue property;
  property.Name = rtl::OUString::createFromAscii(name);
  property.Value = value;
  return property;
}

CellValue AsRead(const PendingWrite& write) {
  if (!write.is_text) return write.number;
  // Writing an empty text leaves the cell empty, so it reads as monostate, just as FromAny reads
  // an empty string.
  if (write.text.isEmpty()) return std::monostate{};
  return ToU16(write.text);
}

}  // namespace solvane::sheet::office
