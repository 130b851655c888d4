// A 16-bit signed integer with overflow checking: every sum or difference
// outside -32768 to 32767 throws solvane::Error (kErrOverflow). The scanner's
// registers and the run's row counter are of this type.
#ifndef SOLVANE_INTERPRET_INTEGER_H_
#define SOLVANE_INTERPRET_INTEGER_H_

#include <cstdint>
#include <limits>

#include "interpret/error.h"

namespace solvane {

class Integer {
 public:
  constexpr Integer() = default;
  constexpr Integer(std::int16_t value) : value_(value) {}  // NOLINT: implicit on purpose

  // Checked conversion from any wider count (a text length, say).
  static Integer From(long long value) {
    if (value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max()) {
      ThrowOverflow();
    }
    return Integer(static_cast<std::int16_t>(value));
  }

  constexpr std::int16_t value() const { return value_; }
  constexpr operator std::int16_t() const { return value_; }  // NOLINT

  Integer& operator+=(int step) { return *this = From(static_cast<long long>(value_) + step); }
  Integer& operator-=(int step) { return *this = From(static_cast<long long>(value_) - step); }

 private:
  [[noreturn]] static void ThrowOverflow() { throw Error(kErrOverflow, "Overflow"); }

  std::int16_t value_ = 0;
};

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_INTEGER_H_
