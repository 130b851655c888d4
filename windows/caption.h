// The program's name as every window shows it: the main window's caption,
// every message box's, and the application's name; and the width a window
// needs for its whole caption to show.
#ifndef SOLVANE_WINDOWS_CAPTION_H_
#define SOLVANE_WINDOWS_CAPTION_H_

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace solvane {

inline constexpr char16_t kAppTitle[] = u"Solvane";

inline QString AppTitle() { return QString::fromUtf16(kAppTitle); }

// The narrowest a top-level window can be for the window manager to show
// `title` whole: the title in a bold title-bar font, beside the window's
// icon and its three buttons, each about as wide as the bar is high, with a
// bar's height to spare. Window managers elide a caption that does not fit.
inline int WholeTitleWidth(const QString& title, const QWidget& window) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const int text = QFontMetrics(font).horizontalAdvance(title);
  const int bar = std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window),
                           QFontMetrics(font).height());
  return text + 5 * bar;
}

}  // namespace solvane

#endif  // SOLVANE_WINDOWS_CAPTION_H_
