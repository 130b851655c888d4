#include "app/rtf.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <limits>
#include <vector>

namespace solvane {

namespace {

// ---- Writing ------------------------------------------------------------

// \u takes a signed 16-bit number; "?" is the fallback for readers that do
// not know \u.
QString UnicodeEscape(char16_t code) {
  return QStringLiteral("\\u%1?").arg(static_cast<int>(static_cast<std::int16_t>(code)));
}

// A face name as the font table holds it: ";" ends the name there, so it is
// left out, and so are control characters.
QString EscapedName(const QString& family) {
  QString name;
  for (QChar c : family) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      name += u'\\';
      name += c;
    } else if (c == u';' || c < u' ') {
      // no place in a name
    } else if (c < QChar(0x80)) {
      name += c;
    } else {
      name += UnicodeEscape(c.unicode());
    }
  }
  return name;
}

void AppendText(QString& out, const QString& text) {
  for (QChar c : text) {
    const char16_t code = c.unicode();
    if (code == u'\\' || code == u'{' || code == u'}') {
      out += u'\\';
      out += c;
    } else if (code == u'\t') {
      out += QLatin1String("\\tab ");
    } else if (code == QChar::LineSeparator) {
      out += QLatin1String("\\line ");
    } else if (code == QChar::Nbsp) {
      out += QLatin1String("\\~");
    } else if (code < 0x20 || code == QChar::ObjectReplacementCharacter) {
      // control characters and embedded objects have no text form
    } else if (code < 0x80) {
      out += c;
    } else {
      out += UnicodeEscape(code);
    }
  }
}

// Numbers the faces and colours in their order of first use.
template <typename Key>
int IndexOf(QList<Key>& table, const Key& key, int first) {
  qsizetype index = table.indexOf(key);
  if (index < 0) {
    table.append(key);
    index = table.size() - 1;
  }
  return static_cast<int>(index) + first;
}

// ---- Reading ------------------------------------------------------------

// Characters 0x80 to 0x9F of Windows code page 1252, which \'hh escapes in
// ANSI RTF use; the rest of the page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t FromCp1252(int byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

enum class Destination { kText, kFontTable, kColourTable, kSkip };

// What a group carries: the destination its text goes to and the character
// formatting in force.
struct GroupState {
  Destination destination = Destination::kText;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int font = -1;         // -1: the document's default face
  int half_points = 0;   // 0: the size is left to the place of pasting
  int colour = 0;        // 0: the automatic colour
  int unicode_skip = 1;  // fallback characters after each \u
};

bool IsSkippedDestination(QStringView word) {
  static const char* const kSkipped[] = {"annotation",
                                         "atnid",
                                         "author",
                                         "bkmkend",
                                         "bkmkstart",
                                         "colorschememapping",
                                         "comment",
                                         "datastore",
                                         "fldinst",
                                         "footer",
                                         "footerf",
                                         "footerl",
                                         "footerr",
                                         "footnote",
                                         "ftncn",
                                         "ftnsep",
                                         "ftnsepc",
                                         "generator",
                                         "header",
                                         "headerf",
                                         "headerl",
                                         "headerr",
                                         "info",
                                         "latentstyles",
                                         "listoverridetable",
                                         "listtable",
                                         "mmathPr",
                                         "object",
                                         "pict",
                                         "rsidtbl",
                                         "stylesheet",
                                         "tc",
                                         "themedata",
                                         "txe",
                                         "xe",
                                         "xmlnstbl"};
  return std::any_of(std::begin(kSkipped), std::end(kSkipped),
                     [&](const char* name) { return word == QLatin1String(name); });
}

class Reader {
 public:
  explicit Reader(QStringView rtf) : in_(rtf), cursor_(&document_) { groups_.emplace_back(); }

  QTextDocumentFragment read() {
    while (pos_ < in_.size()) {
      const QChar c = in_[pos_++];
      if (c == u'{') {
        flush();
        groups_.push_back(groups_.back());
      } else if (c == u'}') {
        closeGroup();
      } else if (c == u'\\') {
        controlSequence();
      } else if (c != u'\r' && c != u'\n') {
        text(c.unicode());
      }
    }
    flush();
    return QTextDocumentFragment(&document_);
  }

 private:
  GroupState& state() { return groups_.back(); }

  void closeGroup() {
    flush();
    skip_ = 0;  // a \u's fallback lies inside its group
    if (state().destination == Destination::kFontTable) commitFont();
    if (groups_.size() > 1) groups_.pop_back();
  }

  // A control word (letters, then an optional signed number and one blank
  // that belongs to it) or a control symbol (one other character).
  void controlSequence() {
    if (pos_ >= in_.size()) return;
    const QChar first = in_[pos_];
    if (!IsLetter(first)) {
      ++pos_;
      symbol(first);
      return;
    }
    const qsizetype start = pos_;
    while (pos_ < in_.size() && IsLetter(in_[pos_]) && pos_ - start < 32) ++pos_;
    const QStringView word = in_.sliced(start, pos_ - start);
    bool has_param = false;
    long long param = 0;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == u'-') {
      negative = true;
      ++pos_;
    }
    while (pos_ < in_.size() && in_[pos_].isDigit() && in_[pos_].unicode() < 0x80) {
      if (param < 100'000'000) param = param * 10 + (in_[pos_].unicode() - u'0');
      has_param = true;
      ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == u' ') ++pos_;
    controlWord(word, has_param, static_cast<int>(negative ? -param : param));
  }

  static bool IsLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

  void symbol(QChar c) {
    switch (c.unicode()) {
      case u'\\':
      case u'{':
      case u'}': text(c.unicode()); break;
      case u'~': character(QChar::Nbsp); break;
      case u'_': character(u'\u2011'); break;
      case u'*': state().destination = Destination::kSkip; break;
      case u'\'': {
        const QStringView hex = in_.sliced(pos_, std::min<qsizetype>(2, in_.size() - pos_));
        bool ok = false;
        const int byte = hex.toInt(&ok, 16);
        pos_ += hex.size();
        if (ok) text(FromCp1252(byte));
        break;
      }
      case u'\r':
      case u'\n': paragraph(); break;
      default:  // "\-" (optional hyphen) and symbols we do not know
        break;
    }
  }

  void controlWord(QStringView word, bool has_param, int param) {
    GroupState& s = state();
    const bool on = !has_param || param != 0;
    if (word == u"fonttbl") {
      s.destination = Destination::kFontTable;
    } else if (word == u"colortbl") {
      s.destination = Destination::kColourTable;
    } else if (IsSkippedDestination(word)) {
      s.destination = Destination::kSkip;
    } else if (word == u"uc") {
      s.unicode_skip = std::clamp(param, 0, 8);
    } else if (word == u"u") {
      // A UTF-16 unit, written signed by most writers, in the text or in a
      // face name; anything else is no character, and its fallback is still
      // left out.
      if (param >= -32768 && param <= 65535) {
        character(static_cast<char16_t>(static_cast<std::uint16_t>(param)));
      }
      skip_ = s.unicode_skip;
    } else if (s.destination == Destination::kFontTable) {
      if (word == u"f") pending_font_ = param;
    } else if (s.destination == Destination::kColourTable) {
      const int component = std::clamp(param, 0, 255);
      if (word == u"red") pending_colour_.setRed(component);
      if (word == u"green") pending_colour_.setGreen(component);
      if (word == u"blue") pending_colour_.setBlue(component);
      if (word == u"red" || word == u"green" || word == u"blue") colour_named_ = true;
    } else if (s.destination == Destination::kSkip) {
      // nothing in a skipped group counts
    } else if (word == u"deff") {
      default_font_ = param;
    } else if (word == u"par" || word == u"sect") {
      paragraph();
    } else if (word == u"line") {
      character(QChar::LineSeparator);
    } else if (word == u"tab") {
      character(u'\t');
    } else if (word == u"emdash") {
      character(u'\u2014');
    } else if (word == u"endash") {
      character(u'\u2013');
    } else if (word == u"bullet") {
      character(u'\u2022');
    } else if (word == u"lquote") {
      character(u'\u2018');
    } else if (word == u"rquote") {
      character(u'\u2019');
    } else if (word == u"ldblquote") {
      character(u'\u201C');
    } else if (word == u"rdblquote") {
      character(u'\u201D');
    } else {
      format(word, has_param, param, on);
    }
  }

  void format(QStringView word, bool has_param, int param, bool on) {
    flush();  // the text so far keeps the format it was written in
    GroupState& s = state();
    if (word == u"plain") {
      s.bold = s.italic = s.underline = false;
      s.font = -1;
      s.half_points = 0;
      s.colour = 0;
    } else if (word == u"b") {
      s.bold = on;
    } else if (word == u"i") {
      s.italic = on;
    } else if (word == u"ul" || word == u"uld" || word == u"uldb" || word == u"ulw" ||
               word == u"uldash" || word == u"ulwave" || word == u"ulth") {
      s.underline = on;
    } else if (word == u"ulnone") {
      s.underline = false;
    } else if (word == u"f" && has_param) {
      s.font = param;
    } else if (word == u"fs" && has_param) {
      // A size beyond what any screen shows is a broken file, not a size.
      if (param > 0 && param <= 3276) s.half_points = param;
    } else if (word == u"cf" && has_param) {
      s.colour = param;
    }
  }

  // A character of the file's text, or one given by \'hh or an escaped
  // symbol: the ones a preceding \u names as its fallback are left out.
  void text(char16_t c) {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    character(c);
  }

  void character(char16_t c) {
    switch (state().destination) {
      case Destination::kText: run_ += QChar(c); break;
      case Destination::kFontTable:
        if (c == u';') {
          commitFont();
        } else {
          font_name_ += QChar(c);
        }
        break;
      case Destination::kColourTable:
        if (c == u';') {
          colours_.append(colour_named_ ? pending_colour_ : QColor());
          pending_colour_ = QColor(0, 0, 0);
          colour_named_ = false;
        }
        break;
      case Destination::kSkip: break;
    }
  }

  void commitFont() {
    const QString name = font_name_.trimmed();
    if (pending_font_ >= 0 && !name.isEmpty()) fonts_.insert(pending_font_, name);
    font_name_.clear();
    pending_font_ = -1;
  }

  void paragraph() {
    if (state().destination != Destination::kText) return;
    flush();
    cursor_.insertBlock();
  }

  QTextCharFormat currentFormat() const {
    const GroupState& s = groups_.back();
    QTextCharFormat format;
    format.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(s.italic);
    format.setFontUnderline(s.underline);
    const auto face = fonts_.find(s.font >= 0 ? s.font : default_font_);
    if (face != fonts_.end()) format.setFontFamilies({*face});
    if (s.half_points > 0) format.setFontPointSize(s.half_points / 2.0);
    if (s.colour > 0 && s.colour < colours_.size() && colours_[s.colour].isValid()) {
      format.setForeground(colours_[s.colour]);
    }
    return format;
  }

  void flush() {
    if (run_.isEmpty()) return;
    cursor_.insertText(run_, currentFormat());
    run_.clear();
  }

  QStringView in_;
  qsizetype pos_ = 0;
  QTextDocument document_;
  QTextCursor cursor_;
  std::vector<GroupState> groups_;
  QString run_;
  int skip_ = 0;

  QMap<int, QString> fonts_;
  int default_font_ = 0;
  int pending_font_ = -1;
  QString font_name_;

  QList<QColor> colours_;
  QColor pending_colour_{0, 0, 0};
  bool colour_named_ = false;
};

}  // namespace

QString WriteRtf(const QTextDocumentFragment& fragment, const QFont& base) {
  QTextDocument document;
  QTextCursor(&document).insertFragment(fragment);

  QList<QString> faces;
  QList<QRgb> colours;
  QString body;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block != document.begin()) body += QLatin1String("\\par\n");
    body += QLatin1String("\\pard");
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment piece = it.fragment();
      if (!piece.isValid()) continue;
      const QTextCharFormat format = piece.charFormat();
      const QFont font = format.font().resolve(base);
      body += QStringLiteral("\\plain\\f%1").arg(IndexOf(faces, font.family(), 0));
      if (font.pointSizeF() > 0)
        body += QStringLiteral("\\fs%1").arg(qRound(font.pointSizeF() * 2));
      if (font.bold()) body += QLatin1String("\\b");
      if (font.italic()) body += QLatin1String("\\i");
      if (font.underline()) body += QLatin1String("\\ul");
      const QBrush brush = format.foreground();
      const int colour =
          brush.style() == Qt::NoBrush ? 0 : IndexOf(colours, brush.color().rgb(), 1);
      body += QStringLiteral("\\cf%1 ").arg(colour);
      AppendText(body, piece.text());
    }
  }

  QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl");
  for (qsizetype i = 0; i < faces.size(); ++i) {
    out += QStringLiteral("{\\f%1\\fnil %2;}").arg(i).arg(EscapedName(faces[i]));
  }
  out += QLatin1String("}\n{\\colortbl;");
  for (const QRgb rgb : colours) {
    out +=
        QStringLiteral("\\red%1\\green%2\\blue%3;").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
  }
  out += QLatin1String("}\n");
  out += body;
  out += QLatin1String("}");
  return out;
}

QTextDocumentFragment ReadRtf(QStringView rtf) { return Reader(rtf).read(); }

bool IsRtf(QStringView text) { return text.trimmed().startsWith(QLatin1String("{\\rtf")); }

}  // namespace solvane
