// The status box: an editable plain-text box that shows a log from its top,
// the newest message first. Its lines wrap at the box's width, at a space
// where they can (a path longer than a line breaks where it must), and a
// vertical scroll bar shows once the log is taller than the box, so that
// every line can be scrolled to.
//
// The box is brought up to date at most once a screen frame: a screen shows
// no more pictures than that, and a run posts far more messages. A posting
// that comes a frame or more after the last update goes into the box and is
// painted before the call returns, together with whatever waited; one that
// comes sooner waits for the next posting after the frame has passed, for
// the event loop at the frame's end, or for catchUp(), whichever is first.
// A caller that holds the event loop therefore calls catchUp() when it is
// done or about to wait, so that the last message is on screen.
//
// Texts come with CR LF line breaks, as the log keeps them; each CR LF is
// one line break on screen and one "\n" in the box's plain text.
//
// A posting costs in proportion to its message, not to the log: it only
// joins the messages waiting for the frame. At the update they go in as one
// edit at the start, the box keeps no undo history of them, and while the
// box shows the log from its top the older lines are moved down on the
// screen and only the new lines are laid out and painted. The document
// keeps a run of messages in one paragraph, their line breaks being line
// separators: the text, the lines and their look are those of a paragraph
// for each line, for a small part of the cost of making paragraphs.
#ifndef SOLVANE_ANALYSIS_STATUS_BOX_H_
#define SOLVANE_ANALYSIS_STATUS_BOX_H_

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <optional>
#include <vector>

namespace solvane {

class StatusBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit StatusBox(QWidget* parent = nullptr);

  // Puts `message`, a line break and an empty line at the top.
  void postAtTop(QStringView message);

  // Replaces the whole text; later postings go on top of it.
  void showWhole(QStringView text);

  // Puts whatever waits into the box and paints it now.
  void catchUp();

  // Whether the user changed the text since the last showWhole().
  bool userEdited() const { return userEdited_; }

  // The shortest time between two updates, in nanoseconds: one frame of the
  // box's screen.
  qint64 frameNanoseconds() const;

 protected:
  // The user's input meets the text as it stands, so that what the user
  // types lands where it would have with an update after every posting.
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void updateSoon();
  void insertAtTop(const QString& text);
  // `text` put at the top, as one edit that marks nothing for painting.
  void insertQuietly(const QString& text);
  // The height of the `count` new blocks at the top, as far as the box
  // shows them.
  qreal shownHeightOfNew(int count);
  void paintNow();

  QString waiting_;               // messages not yet in the box, oldest first
  std::vector<qsizetype> ends_;   // where each of them ends in waiting_
  std::optional<QString> whole_;  // a whole text not yet in the box
  QElapsedTimer sinceUpdate_;     // invalid before the first update
  qint64 frame_ = 0;              // frameNanoseconds() at the last update
  QTimer frameEnd_;               // the event loop's catch-up at the frame's end
  bool updating_ = false;
  bool userEdited_ = false;
};

}  // namespace solvane

#endif  // SOLVANE_ANALYSIS_STATUS_BOX_H_
