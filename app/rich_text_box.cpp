#include "app/rich_text_box.h"

#include <QTextCursor>
#include <QTextDocumentFragment>

#include "app/rtf.h"

namespace solvane {

RichTextBox::RichTextBox(QWidget* parent) : QTextEdit(parent) {}

QString RichTextBox::selRtf() const {
  return WriteRtf(textCursor().selection(), document()->defaultFont());
}

void RichTextBox::setSelRtf(const QString& rtf) {
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();  // one step to undo
  cursor.removeSelectedText();
  if (IsRtf(rtf)) {
    cursor.insertFragment(ReadRtf(rtf));
  } else {
    cursor.insertText(rtf);
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
}

QString RichTextBox::selText() const {
  // A selection marks its paragraph and line breaks with separators of its
  // own; as plain text they are line feeds.
  QString text = textCursor().selectedText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  return text;
}

void RichTextBox::setSelText(const QString& text) {
  QTextCursor cursor = textCursor();
  cursor.insertText(text);
  setTextCursor(cursor);
}

}  // namespace solvane
