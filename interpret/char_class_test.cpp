#include "interpret/char_class.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interpret/integer.h"

namespace solvane {
namespace {

TEST(CharClass, ClassesInTheOrderOfTheTests) {
  const struct {
    std::u16string_view text;
    int cls;
  } cases[] = {
      {u"", 1},
      {u" ", 1},
      {u"/", 2},
      {u"-", 3},
      {u"1", 6},
      {u"9", 6},
      {u"0", 5},
      {u"a", 4},
      {u"z", 4},
      {u"A", 5},
      {u"Z", 5},
      {u".", 5},
      {u"\\", 5},
      {u"(", 5},
      {u"\t", 5},
      // Non-ASCII follows ICU's simple upper-case mapping: a letter with a
      // single upper-case form is lower case; ß has none, so it is "other".
      {u"\u00e9", 4},  // é
      {u"\u00c9", 5},  // É
      {u"\u00df", 5},  // ß
      {u"\u03b1", 4},  // α
      {u"\u0661", 5},  // Arabic-Indic one: a digit, but not one of 1 to 9
      {u"\xd83d", 5},  // a lone surrogate half
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharClass(c.text), c.cls) << static_cast<int>(c.text.empty() ? 0 : c.text[0]);
  }
}

TEST(Integer, SixteenBitBoundThrows) {
  // The number and text of the failure, or "none": an operation that does
  // not throw fails the expectation instead of passing by.
  const auto failure = [](const std::function<void()>& operation) -> std::string {
    try {
      operation();
    } catch (const Error& e) {
      return std::to_string(e.number()) + " " + e.description();
    }
    return "none";
  };
  Integer top = 32767;
  EXPECT_EQ(failure([&] { top += 1; }), "6 Overflow");
  EXPECT_EQ(top, 32767);  // a failed sum leaves the value as it was
  Integer bottom = -32768;
  EXPECT_EQ(failure([&] { bottom -= 1; }), "6 Overflow");
  for (const long long outside : {32768LL, -32769LL, -40000LL}) {
    EXPECT_EQ(failure([&] { Integer::From(outside); }), "6 Overflow") << outside;
  }
  EXPECT_EQ(Integer::From(-32768), -32768);
  EXPECT_EQ(Integer::From(32767), 32767);
  Integer ok = 32766;
  ok += 1;
  EXPECT_EQ(ok, 32767);
}

}  // namespace
}  // namespace solvane
