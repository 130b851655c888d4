// The program's name as every window shows it: the main window's caption,
// every message box's, and the application's name.
#ifndef SOLVANE_WINDOWS_CAPTION_H_
#define SOLVANE_WINDOWS_CAPTION_H_

#include <QString>

namespace solvane {

inline constexpr char16_t kAppTitle[] = u"Solvane";

inline QString AppTitle() { return QString::fromUtf16(kAppTitle); }

}  // namespace solvane

#endif  // SOLVANE_WINDOWS_CAPTION_H_
