/*
 * Strips a cell's text first and judges only what is left, so spaces never hide a kind.
 */
#include "interpret/row_kind.h"

#include "interpret/char_class.h"

namespace solvane {

CleanRow ClassifyRow(std::u16string_view cell_text) {
  // A row stays a code row unless a test below matches; case is folded only for comparing.
  CleanRow row{RowKind::kCode, {}};
  row.CodeText.reserve(cell_text.size());
  for (const char16_t unit : cell_text) {
    if (unit != u' ') row.CodeText.push_back(unit);
  }
  if (row.CodeText.empty()) {
    row.kind = RowKind::kBlank;
  } else if (UpperCase(row.CodeText) == u"END") {
    row.kind = RowKind::kEnd;
  } else if (row.CodeText.size() >= 7 &&
             UpperCase(std::u16string_view(row.CodeText).substr(0, 7)) == u"TERRAIN") {
    row.kind = RowKind::kHeader;
  }
  return row;
}

}  // namespace solvane
