#include "analysis/status_box.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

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
  QSignalBlocker quiet(verticalScrollBar());
  const bool fromTop = verticalScrollBar()->value() == 0 && horizontalScrollBar()->value() == 0;
  QTextDocument* doc = document();
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  const int blocksBefore = doc->blockCount();
  {
    // Left alone, the layout marks the whole text area for painting; what
    // really changes on the screen is worked out below.
    const QSignalBlocker still(layout);
    QTextCursor top(doc);
    // One edit: the document takes the new lines in one change, and the
    // cursor needs no layout of its own.
    top.beginEditBlock();
    top.insertText(message + QStringLiteral("\n\n"));
    top.endEditBlock();
  }
  // The scroll range follows the document's new height, as it would have.
  emit layout->documentSizeChanged(layout->documentSize());

  // The new message's block keeps the glyphs that its layout made, so that
  // painting it does not shape its text a second time. Only the first block
  // keeps them: its next layout, at the next posting, frees them.
  QTextBlock block = doc->firstBlock();
  block.layout()->setCacheEnabled(true);
  qreal added = 0;
  for (int i = doc->blockCount() - blocksBefore; i > 0 && block.isValid(); --i) {
    added += blockBoundingRect(block).height();
    block = block.next();
  }

  // Shown from the top, every older line keeps its pixels and only moves
  // down by the height of the new lines: a block's layout does not depend on
  // what lies above it. So the older lines are moved within the backing
  // store, and only the area above them is painted afresh. Whatever else of
  // the box was waiting to be painted is painted with it.
  const qreal above = contentOffset().y() + added;  // where the older text now starts
  const QRect area = viewport()->rect();
  if (fromTop && viewport()->isVisible() && added > 0 && added == std::floor(added) &&
      above == std::floor(above) && above < area.height()) {
    viewport()->scroll(0, static_cast<int>(added));
    viewport()->repaint(QRect(area.left(), area.top(), area.width(), static_cast<int>(above)));
    return;
  }
  quiet.unblock();  // the user scrolled: moving back to the top must scroll the view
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
