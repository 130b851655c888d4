// Conversions between our strings (UTF-8 std::string, UTF-16 std::u16string)
// and UNO's rtl::OUString, and from file paths to the file URLs that the
// office takes. Private to the office engine: it needs the UNO headers.
#ifndef SOLVANE_SHEET_OFFICE_UNO_TEXT_H_
#define SOLVANE_SHEET_OFFICE_UNO_TEXT_H_

#include <optional>
#include <rtl/ustring.hxx>
#include <string>
#include <string_view>

namespace solvane::sheet::office {

inline rtl::OUString ToOUString(const std::string& utf8) {
  return rtl::OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

// sal_Unicode is a 16-bit unsigned integer outside the office's own build,
// char16_t within it: the same code units either way.
inline rtl::OUString ToOUString(std::u16string_view text) {
  return rtl::OUString(reinterpret_cast<const sal_Unicode*>(text.data()),
                       static_cast<sal_Int32>(text.size()));
}

inline std::u16string ToU16(const rtl::OUString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.getStr()),
                        static_cast<std::size_t>(text.getLength()));
}

inline std::string ToUtf8(const rtl::OUString& text) {
  rtl::OString bytes = rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8);
  return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

// The file URL of an absolute path. Every byte that a URL cannot hold as it
// is gets percent-encoded, so a name that is not UTF-8 reaches the office
// byte for byte; nothing when `path` is not absolute.
inline std::optional<rtl::OUString> FileUrl(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '.' || byte == '_' ||
        byte == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    }
  }
  return rtl::OUString::createFromAscii(url.c_str());
}

}  // namespace solvane::sheet::office

#endif  // SOLVANE_SHEET_OFFICE_UNO_TEXT_H_
