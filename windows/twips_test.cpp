#include "windows/twips.h"

#include <QTest>

namespace solvane {

class TwipsTest : public QObject {
  Q_OBJECT

 private slots:
  void singleText_data();
  void singleText();
};

void TwipsTest::singleText_data() {
  QTest::addColumn<float>("value");
  QTest::addColumn<QString>("text");
  QTest::newRow("whole") << 3000.0f << "3000";
  QTest::newRow("negative") << -15.0f << "-15";
  QTest::newRow("zero") << 0.0f << "0";
  QTest::newRow("negative zero") << -0.0f << "0";
  QTest::newRow("seven digits at most") << 1234.5678f << "1234.568";
  QTest::newRow("67 pixels at 110 DPI") << 67 * 1440 / 110.0f << "877.0909";
  QTest::newRow("shortest") << 0.1f << "0.1";
  QTest::newRow("no grouping") << 1234567.0f << "1234567";
}

// The text holds no more digits than needed, and what is read back from it
// is written as the same text.
void TwipsTest::singleText() {
  QFETCH(float, value);
  QFETCH(QString, text);
  QCOMPARE(SingleText(value), text);
  const std::optional<float> read = ReadSingle(text);
  QVERIFY(read);
  QCOMPARE(SingleText(*read), text);
}

}  // namespace solvane

QTEST_APPLESS_MAIN(solvane::TwipsTest)
#include "twips_test.moc"
