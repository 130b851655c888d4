#include "analysis/status_box.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace solvane {

namespace {

constexpr qreal kUsualHertz = 60;  // where the screen does not say its rate

// How many messages share a paragraph of the document. A paragraph is laid
// out whole when any of it shows, so this keeps the paragraphs at the top
// short next to the box, while a frame of many messages makes few of them.
constexpr int kMessagesPerParagraph = 16;

constexpr char16_t kLineSeparator = u'\u2028';

// `text` with each CR LF made `lineBreak`.
void AppendLines(QString& to, QStringView text, QChar lineBreak) {
  for (qsizetype at = text.indexOf(u"\r\n"); at >= 0; at = text.indexOf(u"\r\n")) {
    to += text.first(at);
    to += lineBreak;
    text = text.sliced(at + 2);
  }
  to += text;
}

}  // namespace

StatusBox::StatusBox(QWidget* parent) : QPlainTextEdit(parent) {
  // A line breaks at a space where it can, and inside a word (a long path)
  // where it must; no line is wider than the box.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(true);
  // The box shows a log that only the program writes; an undo history of
  // every posting would grow with the log and undo nothing of the user's.
  setUndoRedoEnabled(false);

  frameEnd_.setSingleShot(true);
  frameEnd_.setTimerType(Qt::PreciseTimer);
  connect(&frameEnd_, &QTimer::timeout, this, &StatusBox::catchUp);
  connect(document(), &QTextDocument::contentsChange, this, [this] {
    if (!updating_) userEdited_ = true;
  });
}

qint64 StatusBox::frameNanoseconds() const {
  const QScreen* shown = screen();
  const qreal hertz = shown && shown->refreshRate() >= 1 ? shown->refreshRate() : kUsualHertz;
  return static_cast<qint64>(1e9 / hertz);
}

void StatusBox::postAtTop(QStringView message) {
  waiting_ += message;
  ends_.push_back(waiting_.size());
  updateSoon();
}

void StatusBox::showWhole(QStringView text) {
  waiting_.resize(0);
  ends_.clear();
  whole_.emplace();
  AppendLines(*whole_, text, QLatin1Char('\n'));
  userEdited_ = false;
  updateSoon();
}

// Updates now when a frame has passed since the last update; otherwise the
// event loop does it at the frame's end, unless a later posting or
// catchUp() comes first.
void StatusBox::updateSoon() {
  const qint64 left = sinceUpdate_.isValid() ? frame_ - sinceUpdate_.nsecsElapsed() : 0;
  if (left <= 0) {
    catchUp();
  } else if (!frameEnd_.isActive()) {
    frameEnd_.start(static_cast<int>((left + 999'999) / 1'000'000));
  }
}

void StatusBox::catchUp() {
  frameEnd_.stop();
  if (ends_.empty() && !whole_) return;
  // The waiting messages, newest first, each followed by a line break and
  // an empty line: what one update per message would have put on top. Line
  // breaks within a paragraph are line separators.
  QString top;
  top.reserve(waiting_.size() + 2 * static_cast<qsizetype>(ends_.size()));
  int inParagraph = 0;
  for (std::size_t i = ends_.size(); i-- > 0;) {
    const qsizetype from = i > 0 ? ends_[i - 1] : 0;
    AppendLines(top, QStringView(waiting_).sliced(from, ends_[i] - from), kLineSeparator);
    if (++inParagraph == kMessagesPerParagraph || i == 0) {
      top += QLatin1String("\n\n");
      inParagraph = 0;
    } else {
      top += kLineSeparator;
      top += kLineSeparator;
    }
  }
  waiting_.resize(0);
  ends_.clear();

  updating_ = true;
  if (whole_) {
    setPlainText(top + *whole_);
    whole_.reset();
    paintNow();
  } else {
    insertAtTop(top);
  }
  updating_ = false;
  frame_ = frameNanoseconds();
  sinceUpdate_.start();
}

void StatusBox::insertAtTop(const QString& text) {
  // The scroll bar's range changes need not reach the frame, which shows or
  // hides the bar through them: each would queue an event, and a run that
  // holds the event loop would pile them up, every later posting searching
  // them. Whether the bar shows is settled below instead.
  QSignalBlocker quiet(verticalScrollBar());
  const bool fromTop = verticalScrollBar()->value() == 0 && horizontalScrollBar()->value() == 0;
  QTextDocument* doc = document();
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  const int blocksBefore = doc->blockCount();
  insertQuietly(text);
  // The scroll range follows the document's new height, as it would have.
  emit layout->documentSizeChanged(layout->documentSize());
  if (verticalScrollBar()->isVisibleTo(this) !=
      (verticalScrollBar()->maximum() > verticalScrollBar()->minimum())) {
    // The log outgrew the box (or, edited, fits it again): the scroll bar
    // comes (or goes), the text area narrows (or widens), and the whole
    // text is laid out and painted for its new width.
    quiet.unblock();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &relayout);
    paintNow();
    return;
  }

  const QRect area = viewport()->rect();
  const qreal added = shownHeightOfNew(doc->blockCount() - blocksBefore);

  // Shown from the top, every older line keeps its pixels and only moves
  // down by the height of the new lines: a block's layout does not depend on
  // what lies above it. So the older lines are moved within the backing
  // store, and only the area above them is painted afresh. Whatever else of
  // the box was waiting to be painted is painted with it.
  const qreal above = contentOffset().y() + added;  // where the older text now starts
  if (fromTop && viewport()->isVisible() && added > 0 && added == std::floor(added) &&
      above == std::floor(above) && above < area.height()) {
    viewport()->scroll(0, static_cast<int>(added));
    viewport()->repaint(QRect(area.left(), area.top(), area.width(), static_cast<int>(above)));
    return;
  }
  quiet.unblock();  // the user scrolled: moving back to the top must scroll the view
  paintNow();
}

void StatusBox::insertQuietly(const QString& text) {
  // Left alone, the layout marks the whole text area for painting; what
  // really changes on the screen is worked out by the caller.
  const QSignalBlocker still(document()->documentLayout());
  QTextCursor top(document());
  // One edit: the document takes the new lines in one change, and the
  // cursor needs no layout of its own.
  top.beginEditBlock();
  top.insertText(text);
  top.endEditBlock();
}

qreal StatusBox::shownHeightOfNew(int count) {
  // The newest message's block keeps the glyphs that its layout made, so
  // that painting it does not shape its text a second time. Only the first
  // block keeps them: its next layout, at the next update, frees them.
  QTextBlock block = document()->firstBlock();
  block.layout()->setCacheEnabled(true);
  // Lines below the box's bottom need no layout now.
  const int height = viewport()->rect().height();
  qreal added = 0;
  for (int i = count; i > 0 && block.isValid() && contentOffset().y() + added < height; --i) {
    added += blockBoundingRect(block).height();
    block = block.next();
  }
  return added;
}

void StatusBox::paintNow() {
  // The log is shown from its top, whatever the user scrolled to.
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  // Only the text area changes; the frame needs no painting, and painting
  // the box itself would paint the window's frame behind it too.
  viewport()->repaint();
}

void StatusBox::keyPressEvent(QKeyEvent* event) {
  catchUp();
  QPlainTextEdit::keyPressEvent(event);
}

void StatusBox::inputMethodEvent(QInputMethodEvent* event) {
  catchUp();
  QPlainTextEdit::inputMethodEvent(event);
}

void StatusBox::mousePressEvent(QMouseEvent* event) {
  catchUp();
  QPlainTextEdit::mousePressEvent(event);
}

void StatusBox::dropEvent(QDropEvent* event) {
  catchUp();
  QPlainTextEdit::dropEvent(event);
}

void StatusBox::showEvent(QShowEvent* event) {
  // Shown again, the box holds the whole log as it stands.
  catchUp();
  QPlainTextEdit::showEvent(event);
}

}  // namespace solvane
