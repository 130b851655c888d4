// ApplyResourceTexts: puts string-table texts where a window's design texts
// name entries by number (menu captions, tool tips, tagged captions), sets the
// window's font from entries 20 (face) and 21 (size), and gives every control
// the window's font.
//
// It never fails: each step that cannot be done (a property the control does
// not have, a text that is no number, a number without an entry, a value a
// property refuses) is skipped, leaving its property as it was, and the next
// step runs. It keeps nothing between calls.
#ifndef SOLVANE_APP_RESOURCE_TEXTS_H_
#define SOLVANE_APP_RESOURCE_TEXTS_H_

#include "app/string_table.h"

class QWidget;

namespace solvane {

void ApplyResourceTexts(QWidget& window, const StringTable& table = ProgramStrings());

}  // namespace solvane

#endif  // SOLVANE_APP_RESOURCE_TEXTS_H_
