// The status box: an editable plain-text box without scroll bars that shows
// a log from its top, the newest message first.
//
// Putting a message on top costs in proportion to the message, not to the
// log: the text goes in as one edit at the start, the box keeps no undo
// history of it, and the box is painted at once, before the call returns,
// so that a caller holding the event loop still shows every message. While
// the box shows the log from its top, the older lines are moved down on the
// screen and only the new lines are laid out and painted.
#ifndef SOLVANE_ANALYSIS_STATUS_BOX_H_
#define SOLVANE_ANALYSIS_STATUS_BOX_H_

#include <QPlainTextEdit>

namespace solvane {

class StatusBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit StatusBox(QWidget* parent = nullptr);

  // Inserts `message`, a line break and an empty line at the top, and
  // paints the box.
  void postAtTop(const QString& message);

  // Replaces the whole text and paints the box.
  void showWhole(const QString& text);

 private:
  void paintNow();
};

}  // namespace solvane

#endif  // SOLVANE_ANALYSIS_STATUS_BOX_H_
