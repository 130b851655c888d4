// The rich-text control: a text edit whose selection can be read and
// replaced as RTF (SelRTF) and replaced by plain text (SelText), the two
// properties through which the main window's edit commands move a formatted
// selection between controls by way of the clipboard's plain text.
//
// Writing SelRTF with a text that is not RTF markup inserts that text as it
// stands, in the format at the cursor.
#ifndef SOLVANE_APP_RICH_TEXT_BOX_H_
#define SOLVANE_APP_RICH_TEXT_BOX_H_

#include <QTextEdit>

namespace solvane {

class RichTextBox : public QTextEdit {
  Q_OBJECT
  Q_PROPERTY(QString SelRTF READ selRtf WRITE setSelRtf)
  Q_PROPERTY(QString SelText READ selText WRITE setSelText)

 public:
  explicit RichTextBox(QWidget* parent = nullptr);

  QString selRtf() const;
  void setSelRtf(const QString& rtf);

  QString selText() const;
  void setSelText(const QString& text);
};

}  // namespace solvane

#endif  // SOLVANE_APP_RICH_TEXT_BOX_H_
