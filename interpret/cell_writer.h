// Where the scanner puts what it finds: one cell write by address. The sheet
// layer's worksheets are cell writers; so is anything a test or a read-only
// check scans into.
#ifndef SOLVANE_INTERPRET_CELL_WRITER_H_
#define SOLVANE_INTERPRET_CELL_WRITER_H_

#include <cstdint>
#include <string_view>
#include <variant>

namespace solvane {

// What a cell write takes: a text, a 16-bit integer or a floating-point number.
// Texts are views so that a write allocates nothing on the caller's side; the
// receiver copies what it keeps.
using WriteValue = std::variant<std::u16string_view, std::int16_t, double>;

class CellWriter {
 public:
  virtual ~CellWriter() = default;

  // Range(address).Value, write. `address` is column letters followed by the
  // row number ("B12"). Texts stay texts and numbers stay numbers.
  virtual void Write(std::string_view address, const WriteValue& value) = 0;
};

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_CELL_WRITER_H_
