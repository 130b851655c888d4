/*
 * Runs both readers over one table of texts, each row giving the text and the numbers expected
 * from the strict and the lenient reading. An empty result is turned into a number outside the
 * 16-bit range, so a row can state it in the same int column as a real one.
 */
#include "app/number_text.h"

#include <QTest>

namespace solvane {

class NumberTextTest : public QObject {
  Q_OBJECT

 private slots:
  void readings_data();
  void readings();
};

// -99999 stands for "no number".
void NumberTextTest::readings_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("strict");
  QTest::addColumn<int>("lenient");
  constexpr int kNone = -99999;
  // The two ends of the range differ on a half: 32767.5 goes to the even 32768, which is out of
  // range, while -32768.5 goes to the even -32768, which still fits.
  const struct {
    const char* text;
    int strict;
    int lenient;
  } rows[] = {
      {"1014", 1014, 1014},
      {" \t1014 ", 1014, 1014},
      {"", kNone, 0},
      {"   ", kNone, 0},
      {"12abc", kNone, 12},
      {"abc", kNone, 0},
      {"1 0\n1\t4", kNone, 1014},
      {"-5", -5, -5},
      {"+7", 7, 7},
      {"0.5", 0, 0},
      {"1.5", 2, 2},
      {"2.5", 2, 2},
      {"-2.5", -2, -2},
      {"9.5", 10, 10},
      {"8.5", 8, 8},
      {".5e1", 5, 5},
      {"1.5.3", kNone, 2},
      {"1e3", 1000, 1000},
      {"1E+3x", kNone, 1000},
      {"12e", kNone, 12},
      {"-", kNone, 0},
      {".", kNone, 0},
      {"32767", 32767, 32767},
      {"32767.5", kNone, kNone},
      {"-32768", -32768, -32768},
      {"-32768.5", -32768, -32768},
      {"-32769", kNone, kNone},
      {"99999", kNone, kNone},
      {"1e400", kNone, kNone},
      {"1e-400", 0, 0},
      {"1,000", kNone, 1},
      {"&H10", kNone, 0},
  };
  for (const auto& row : rows) {
    QTest::addRow("\"%s\"", row.text) << QString::fromLatin1(row.text) << row.strict << row.lenient;
  }
}

int Or(std::optional<std::int16_t> number, int none) { return number ? *number : none; }

void NumberTextTest::readings() {
  QFETCH(QString, text);
  QFETCH(int, strict);
  QFETCH(int, lenient);
  QCOMPARE(Or(StrictNumber(text), -99999), strict);
  QCOMPARE(Or(LenientNumber(text), -99999), lenient);
}

}  // namespace solvane

// No application object is needed, since the readers work on strings alone.
QTEST_APPLESS_MAIN(solvane::NumberTextTest)
#include "number_text_test.moc"
