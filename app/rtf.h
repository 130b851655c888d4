// A small RTF writer and reader for what the rich-text control carries
// through the clipboard: plain paragraphs, line breaks, tabs, bold, italic,
// underline, font face and size, and text colour. Everything else a document
// may hold (tables, pictures, paragraph layout) is dropped on the way.
//
// WriteRtf always names a run's face and size, taking the ones the fragment
// leaves unset from `base` (the source control's font), so the text looks the
// same wherever it is pasted. ReadRtf takes any text: what it does not know
// it skips, and a text that breaks off early gives what came before the break.
#ifndef SOLVANE_APP_RTF_H_
#define SOLVANE_APP_RTF_H_

#include <QString>
#include <QStringView>
#include <QTextDocumentFragment>

class QFont;

namespace solvane {

QString WriteRtf(const QTextDocumentFragment& fragment, const QFont& base);

QTextDocumentFragment ReadRtf(QStringView rtf);

// Whether `text` is RTF markup, that is, begins with "{\rtf".
bool IsRtf(QStringView text);

}  // namespace solvane

#endif  // SOLVANE_APP_RTF_H_
