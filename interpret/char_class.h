// Character classes of terrain codes. The scanner's slot rules are written in
// these numbers alone, so the numbering and the order of the tests are fixed.
#ifndef SOLVANE_INTERPRET_CHAR_CLASS_H_
#define SOLVANE_INTERPRET_CHAR_CLASS_H_

#include <string_view>

#include "interpret/integer.h"

namespace solvane {

enum : std::int16_t {
  kClassBlank = 1,  // the space, and the empty text
  kClassSlash = 2,  // "/"
  kClassDash = 3,   // "-"
  kClassLower = 4,  // a character that upper-case conversion changes
  kClassOther = 5,  // everything else: A to Z, 0, punctuation, controls, ...
  kClassDigit = 6,  // 1 to 9
};

// The separator text: a character's 1-based position in it is its class.
inline constexpr std::u16string_view kSeparatorChars = u" /-";

// The digits that make class 6. 0 is not among them, so it is class 5.
inline constexpr std::u16string_view kDigitChars = u"123456789";

// The class of a text of zero or one UTF-16 code unit (longer texts are
// classified by the same three tests: found in the separators, found in the
// digits, changed by upper-casing). Upper-casing is ICU's simple case mapping,
// code unit by code unit: "é" becomes "É" (class 4), "ß" has no single-unit
// upper case and stays (class 5).
Integer CharClass(std::u16string_view text);

// Upper-cases a text code unit by code unit with the same mapping.
std::u16string UpperCase(std::u16string_view text);

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_CHAR_CLASS_H_
