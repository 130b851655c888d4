// The cleaning and kinds of the rows of sheet "Codes": every space (U+0020)
// is removed from column A's text, and the result makes the row blank, the end
// row ("END" in any case), a header ("TERRAIN" in any case as its first seven
// characters) or a code row, tested in that order.
#ifndef SOLVANE_INTERPRET_ROW_KIND_H_
#define SOLVANE_INTERPRET_ROW_KIND_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace solvane {

enum class RowKind { kBlank, kEnd, kHeader, kCode };

// The longest code a row can hold: a code's length is counted in a 16-bit
// integer.
inline constexpr std::size_t kMaxCodeLength = 32767;

struct CleanRow {
  RowKind kind;
  std::u16string CodeText;  // the text without its spaces
};

CleanRow ClassifyRow(std::u16string_view cell_text);

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_ROW_KIND_H_
