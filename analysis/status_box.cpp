#include "analysis/status_box.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>

namespace solvane {

StatusBox::StatusBox(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  // The box shows a log that only the program writes; an undo history of
  // every posting would grow with the log and undo nothing of the user's.
  setUndoRedoEnabled(false);
}

void StatusBox::postAtTop(const QString& message) {
  // The scroll bars are never shown, so their range changes need not reach
  // the frame: each would queue an event, and a run that holds the event
  // loop would pile up one per message, every later posting searching them.
  const QSignalBlocker quiet(verticalScrollBar());
  QTextCursor top(document());
  // One edit: the document takes the new lines in one change, and the
  // cursor needs no layout of its own.
  top.beginEditBlock();
  top.insertText(message + QStringLiteral("\n\n"));
  top.endEditBlock();
  paintNow();
}

void StatusBox::showWhole(const QString& text) {
  setPlainText(text);
  paintNow();
}

void StatusBox::paintNow() {
  // The log is shown from its top, whatever the user scrolled to.
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  // Only the text area changes; the frame needs no painting, and painting
  // the box itself would paint the window's frame behind it too.
  viewport()->repaint();
}

}  // namespace solvane
