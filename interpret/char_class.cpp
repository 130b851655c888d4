#include "interpret/char_class.h"

#include <unicode/uchar.h>

#include <array>

namespace solvane {

namespace {

// Upper case of one UTF-16 code unit by ICU's simple mapping. A lone
// surrogate half, or a character whose upper case lies outside the basic
// plane, stays as it is: a single code unit can only map to a single unit.
char16_t UpperUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? unit - (u'a' - u'A') : unit;
  const UChar32 upper = u_toupper(unit);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

// The three tests, in their order, for any text.
Integer ClassByTests(std::u16string_view text) {
  // An empty text is found at position 1 of the separators, as a search for
  // the empty text always is, so it is class 1 like the space.
  if (const auto at = kSeparatorChars.find(text); at != std::u16string_view::npos) {
    return Integer::From(static_cast<long long>(at) + 1);
  }
  if (kDigitChars.find(text) != std::u16string_view::npos) return kClassDigit;
  for (const char16_t unit : text) {
    if (UpperUnit(unit) != unit) return kClassLower;
  }
  return kClassOther;
}

// The classes of the ASCII characters, made once by the same tests, since
// nearly every character of a real code is one of them.
const std::array<std::int16_t, 128> kAsciiClasses = [] {
  std::array<std::int16_t, 128> classes{};
  for (char16_t c = 0; c < 128; ++c) classes[c] = ClassByTests(std::u16string_view(&c, 1));
  return classes;
}();

}  // namespace

Integer CharClass(std::u16string_view text) {
  if (text.size() == 1 && text[0] < 128) return kAsciiClasses[text[0]];
  return ClassByTests(text);
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& unit : upper) unit = UpperUnit(unit);
  return upper;
}

}  // namespace solvane
