/*
 * Converts between UTF-8 and UTF-16 through ICU, and finds, replaces or escapes ill-formed input
 * by walking it one character at a time. HasLoneSurrogate and ReplaceLoneSurrogates step through
 * the text with the same helper, UnitLength, so they agree on what a lone half is.
 */
#include "interpret/utf.h"

#include <unicode/ustring.h>

namespace solvane {

std::u16string FromUtf8(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  int32_t substitutions = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, &substitutions, &status);
  // When the result fills the buffer exactly, ICU only warns that no terminator fits, and
  // U_SUCCESS accepts a warning; a real failure returns an empty string.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');  // at most three bytes a unit
  int32_t length = 0;
  int32_t substitutions = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, &substitutions, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The length of the well-formed unit or pair at `i`, 0 for a lone half.
std::size_t UnitLength(std::u16string_view text, std::size_t i) {
  // A high half at the very end of the text has no partner and counts as lone; the size test keeps
  // text[i + 1] from being read there.
  if (IsHigh(text[i])) return i + 1 < text.size() && IsLow(text[i + 1]) ? 2 : 0;
  return IsLow(text[i]) ? 0 : 1;
}

}  // namespace

bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = UnitLength(text, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

std::u16string ReplaceLoneSurrogates(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = UnitLength(text, i);
    if (n == 0) {
      out += u'\uFFFD';
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string EscapeIllFormedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    std::size_t length = 0;
    // The range allowed for the second byte, narrowed below: E0 and F0 start higher to shut out
    // overlong forms, and F4 stops at 8F to stay within U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length > 0 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = bytes[i + k];
      valid = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[lead >> 4];
      out += kHex[lead & 15];
      // Only the lead byte is consumed, so the bytes after it are judged anew: a text ending in E2
      // 82 gives \xE2 and then \x82.
      ++i;
    }
  }
  return out;
}

}  // namespace solvane
