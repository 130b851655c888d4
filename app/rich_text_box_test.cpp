#include "app/rich_text_box.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "app/rtf.h"

namespace solvane {
namespace {

// How one character looks: its text and resolved formatting.
struct Look {
  QChar c;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  QString face;
  qreal size = 0;
  QString colour;  // "auto" when the format leaves it to the control
  bool operator==(const Look&) const = default;
};

// QCOMPARE finds this overload through the namespace of Look and prints its result when a
// comparison fails; QTest frees the returned array.
char* toString(const Look& look) {
  return QTest::toString(QStringLiteral("'%1' b%2 i%3 u%4 %5 %6pt %7")
                             .arg(look.c)
                             .arg(look.bold)
                             .arg(look.italic)
                             .arg(look.underline)
                             .arg(look.face)
                             .arg(look.size)
                             .arg(look.colour));
}

// Every character of `edit` from `from` on, `count` of them.
QList<Look> Looks(const QTextEdit& edit, int from, int count) {
  QList<Look> looks;
  const QTextDocument* document = edit.document();
  for (int i = from; i < from + count; ++i) {
    // QTextCursor takes only a non-const document; the cursor here just moves and reads, so the
    // document stays as it was.
    QTextCursor cursor(const_cast<QTextDocument*>(document));
    // charFormat() describes the character before the cursor, hence i + 1. For a paragraph
    // separator that position starts the next block, and if the block has text, its first
    // character's format is reported instead.
    cursor.setPosition(i + 1);
    const QTextCharFormat format = cursor.charFormat();
    // Attributes the run leaves unset come from the control's own font, so an inherited face or
    // size compares equal to one that is spelled out.
    const QFont font = format.font().resolve(document->defaultFont());
    const QBrush brush = format.foreground();
    looks.append({document->characterAt(i), font.bold(), font.italic(), font.underline(),
                  font.family(), font.pointSizeF(),
                  brush.style() == Qt::NoBrush ? QStringLiteral("auto") : brush.color().name()});
  }
  return looks;
}

// Starts from an empty format each time, so nothing carries over from the stretch before; `shape`
// is a plain function pointer, so the lambdas passed in cannot capture.
void Insert(QTextCursor& cursor, const QString& text, void (*shape)(QTextCharFormat&)) {
  QTextCharFormat format;
  shape(format);
  cursor.insertText(text, format);
}

// Two paragraphs, each stretch in a format of its own, written into a control
// whose own font is not the one the paste target has.
void Fill(RichTextBox& box) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(10);
  box.document()->setDefaultFont(font);
  QTextCursor cursor(box.document());
  Insert(cursor, QStringLiteral("plain "), [](QTextCharFormat&) {});
  Insert(cursor, QStringLiteral("bold "), [](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); });
  Insert(cursor, QStringLiteral("italic "), [](QTextCharFormat& f) { f.setFontItalic(true); });
  Insert(cursor, QStringLiteral("under"), [](QTextCharFormat& f) { f.setFontUnderline(true); });
  cursor.insertBlock();
  Insert(cursor, QStringLiteral("Serif 14 "), [](QTextCharFormat& f) {
    f.setFontFamilies({QStringLiteral("DejaVu Serif")});
    f.setFontPointSize(14);
  });
  Insert(cursor, QStringLiteral("red"),
         [](QTextCharFormat& f) { f.setForeground(QColor(200, 0, 0)); });
  Insert(cursor, QStringLiteral(" all"), [](QTextCharFormat& f) {
    f.setFontWeight(QFont::Bold);
    f.setFontItalic(true);
    f.setFontUnderline(true);
    f.setForeground(QColor(0, 0, 255));
  });
}

// Selects [from, to): the anchor stays at `from` and the cursor ends at `to`. Equal values leave
// nothing selected.
void Select(QTextEdit& edit, int from, int to) {
  QTextCursor cursor(edit.document());
  cursor.setPosition(from);
  cursor.setPosition(to, QTextCursor::KeepAnchor);
  edit.setTextCursor(cursor);
}

}  // namespace

class RichTextBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void formattedSelectionCrossesControls();
  void faceNames_data();
  void faceNames();
  void textsThatNeedEscapes();
  void foreignRtf();
  void brokenRtf_data();
  void brokenRtf();
  void plainTextAndSelText();
};

// A selection across two paragraphs, starting inside a word, read as RTF from
// one control and written into the selection of another.
void RichTextBoxTest::formattedSelectionCrossesControls() {
  RichTextBox source;
  Fill(source);
  const int from = 3;
  // The text is 23 characters, a separator and 16 more, and characterCount() adds the closing
  // separator: 41. So `to` is 38, which cuts "ll" off the last word and selects 35 characters.
  const int to = source.document()->characterCount() - 3;
  Select(source, from, to);
  const QString rtf = source.property("SelRTF").toString();
  QVERIFY(rtf.startsWith(QLatin1String("{\\rtf1")));
  QCOMPARE(source.textCursor().selectionStart(), from);  // reading leaves the selection

  RichTextBox target;
  QFont other(QStringLiteral("DejaVu Sans Mono"));
  other.setPointSize(20);
  target.document()->setDefaultFont(other);
  target.setPlainText(QStringLiteral("[old]"));
  Select(target, 1, 4);
  // setProperty() returns false for a name that is not a declared property, so this also catches a
  // renamed one.
  QVERIFY(target.setProperty("SelRTF", rtf));

  QCOMPARE(target.toPlainText(), QStringLiteral("[in bold italic under\nSerif 14 red a]"));
  // The target's default is another face at 20 points, so this holds only if the RTF itself names
  // face and size for every run.
  QCOMPARE(Looks(target, 1, to - from), Looks(source, from, to - from));
  // The cursor ends just behind the pasted text, at 1 + 35 = 36.
  QCOMPARE(target.textCursor().position(), 1 + to - from);
}

void RichTextBoxTest::faceNames_data() {
  QTest::addColumn<QString>("face");
  QTest::newRow("plain letters") << QStringLiteral("DejaVu Serif");
  QTest::newRow("beyond ASCII") << QStringLiteral("M\u00fcller Grotesk \u6587\u6cc9");
  QTest::newRow("braces and a backslash") << QStringLiteral("Odd {Face} \\ 2");
}

// A face keeps its whole name from one control to another.
void RichTextBoxTest::faceNames() {
  QFETCH(QString, face);
  RichTextBox source;
  QTextCursor cursor(source.document());
  QTextCharFormat format;
  format.setFontFamilies({face});
  // A size RTF's half points hold: Windows' default of 8.25 points they do not.
  format.setFontPointSize(10);
  cursor.insertText(QStringLiteral("abc"), format);
  source.selectAll();
  RichTextBox target;
  target.setProperty("SelRTF", source.property("SelRTF"));
  QCOMPARE(target.toPlainText(), QStringLiteral("abc"));
  QCOMPARE(Looks(target, 0, 3), Looks(source, 0, 3));
  QCOMPARE(Looks(target, 1, 1).front().face, face);
}

void RichTextBoxTest::textsThatNeedEscapes() {
  const QString text = QStringLiteral("a\\b{c}\td\u00e9\u20ac\U0001F600\u00a0e") +
                       QChar::LineSeparator + QStringLiteral("f;g");
  RichTextBox source;
  source.setPlainText(text);
  source.selectAll();
  RichTextBox target;
  target.setProperty("SelRTF", source.property("SelRTF"));
  QCOMPARE(target.document()->toRawText(), text);
}

// RTF as word processors put it on a clipboard: a style sheet, ignorable
// destinations, code-page escapes, Unicode with fallbacks, nested groups.
void RichTextBoxTest::foreignRtf() {
  const QString rtf = QStringLiteral(
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033"
      "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fprq2 Times New Roman;}}\r\n"
      "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
      "{\\stylesheet{\\s0 Normal;}}{\\*\\generator Some Writer 1.0;}"
      "\\viewkind4\\uc1\\pard\\sa200\\sl276\\slmult1\\f0\\fs22 Caf\\'e9 "
      "{\\b bold {\\i both}}\\b0  \\cf1 red\\cf0  \\f1\\fs28 big\\par\r\n"
      "\\uc2\\u8364\\'80\\'80 \\ul under\\ulnone  \\{x\\}\\line end\\par\r\n}");
  RichTextBox box;
  box.setProperty("SelRTF", rtf);
  QCOMPARE(box.document()->toRawText(),
           QStringLiteral("Caf\u00e9 bold both red big\u2029\u20ac under {x}\u2028end\u2029"));
  const QList<Look> looks = Looks(box, 0, box.document()->characterCount() - 1);
  const auto at = [&](int i) { return looks[i]; };
  QCOMPARE(at(0).face, QStringLiteral("Arial"));
  // \fs counts half points: 22 gives 11 and, further on, 28 gives 14.
  QCOMPARE(at(0).size, 11.0);
  QVERIFY(!at(0).bold);
  QVERIFY(at(5).bold && !at(5).italic);   // "bold"
  QVERIFY(at(10).bold && at(10).italic);  // "both"
  QVERIFY(!at(15).bold);                  // "red"
  QCOMPARE(at(15).colour, QStringLiteral("#ff0000"));
  QCOMPARE(at(19).face, QStringLiteral("Times New Roman"));
  QCOMPARE(at(19).size, 14.0);
  // The lone ";" that opens the colour table makes entry 0 an unset colour, so \cf0 goes back to
  // automatic.
  QCOMPARE(at(19).colour, QStringLiteral("auto"));
  QVERIFY(at(25).underline);  // "under"
  QVERIFY(!at(31).underline);
}

void RichTextBoxTest::brokenRtf_data() {
  QTest::addColumn<QString>("rtf");
  QTest::addColumn<QString>("text");
  QTest::newRow("breaks off in a group")
      << QStringLiteral("{\\rtf1 {\\b abc") << QStringLiteral("abc");
  QTest::newRow("breaks off in a word") << QStringLiteral("{\\rtf1 ab\\") << QStringLiteral("ab");
  QTest::newRow("breaks off in an escape")
      << QStringLiteral("{\\rtf1 ab\\'4") << QStringLiteral("ab\u0004");
  QTest::newRow("too many closings") << QStringLiteral("{\\rtf1 a}}}b}") << QStringLiteral("ab");
  QTest::newRow("deep nesting") << QStringLiteral("{\\rtf1 ") + QString(100000, u'{') + u'x'
                                << QStringLiteral("x");
  QTest::newRow("huge numbers")
      << QStringLiteral("{\\rtf1\\fs99999999999\\cf-7\\f12345678901\\u99999999999?z}")
      << QStringLiteral("z");
  QTest::newRow("unknown colour and face")
      << QStringLiteral("{\\rtf1\\cf9\\f9 q}") << QStringLiteral("q");
  QTest::newRow("header only") << QStringLiteral("{\\rtf1}") << QString();
  QTest::newRow("no fallback before the group ends")
      << QStringLiteral("{\\rtf1 {\\u8364}x{\\*\\x \\u8364}y}") << QStringLiteral("\u20acxy");
}

void RichTextBoxTest::brokenRtf() {
  QFETCH(QString, rtf);
  QFETCH(QString, text);
  RichTextBox box;
  box.setProperty("SelRTF", rtf);
  QCOMPARE(box.toPlainText(), text);
}

void RichTextBoxTest::plainTextAndSelText() {
  RichTextBox box;
  box.setPlainText(QStringLiteral("one two three"));
  Select(box, 4, 7);
  // Begins with a brace but not with "{\rtf", so it goes in literally.
  box.setProperty("SelRTF", QStringLiteral("{not rtf} \\b"));
  QCOMPARE(box.toPlainText(), QStringLiteral("one {not rtf} \\b three"));
  Select(box, 0, 4);
  // An empty text deletes the selection, here "one ".
  box.setProperty("SelText", QString());
  QCOMPARE(box.toPlainText(), QStringLiteral("{not rtf} \\b three"));
  Select(box, 0, 0);
  // Each run starts with \plain, so a count of zero shows that an empty selection writes no runs.
  QCOMPARE(box.property("SelRTF").toString().count(QLatin1String("\\plain")), 0);
}

}  // namespace solvane

// The test class is declared in a .cpp file, so the moc output has to be included here for its
// meta-object to be compiled.
QTEST_MAIN(solvane::RichTextBoxTest)
#include "rich_text_box_test.moc"
