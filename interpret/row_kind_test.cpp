#include "interpret/row_kind.h"

#include <gtest/gtest.h>

#include "interpret/utf.h"

namespace solvane {
namespace {

TEST(RowKind, CleaningAndKinds) {
  const struct {
    std::u16string_view cell;
    RowKind kind;
    std::u16string_view code;
  } cases[] = {
      {u"", RowKind::kBlank, u""},
      {u"    ", RowKind::kBlank, u""},
      {u"END", RowKind::kEnd, u"END"},
      {u" e n D ", RowKind::kEnd, u"enD"},
      {u"ENDS", RowKind::kCode, u"ENDS"},
      {u"END1", RowKind::kCode, u"END1"},
      {u"Terrain Code", RowKind::kHeader, u"TerrainCode"},
      {u"terrain", RowKind::kHeader, u"terrain"},
      {u"TERRA", RowKind::kCode, u"TERRA"},  // shorter than seven: never a header
      {u"Terrai n", RowKind::kHeader, u"Terrain"},
      {u"7sg FGt", RowKind::kCode, u"7sgFGt"},
      // Only U+0020 is removed: a tab or a no-break space stays in the code.
      {u"\t", RowKind::kCode, u"\t"},
      {u"s\u00a0M", RowKind::kCode, u"s\u00a0M"},
  };
  for (const auto& c : cases) {
    const CleanRow row = ClassifyRow(c.cell);
    EXPECT_EQ(row.kind, c.kind) << ToUtf8(c.cell);
    EXPECT_EQ(row.CodeText, c.code) << ToUtf8(c.cell);
  }
}

}  // namespace
}  // namespace solvane
