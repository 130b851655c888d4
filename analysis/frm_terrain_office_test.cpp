// One run from the analysis window through the real office engine, on a
// small Excel 97-2003 workbook that the office engine converts from a flat
// spreadsheet the test spells out.
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "analysis/frm_terrain.h"
#include "analysis/window_test_support.h"
#include "sheet/office/office_engine.h"
#include "sheet/testing/flat_workbook.h"

namespace solvane {
namespace {

using sheet::FlatCell;

// Sheet "Codes": a header, a code, a blank row, a code and the end row.
const std::vector<sheet::FlatSheet> kWorkbook = {{"Codes",
                                                  {{FlatCell::Text("Terrain Code")},
                                                   {FlatCell::Text("7sgFGt/Mv-V")},
                                                   {},
                                                   {FlatCell::Text("s M")},
                                                   {FlatCell::Text("End")}}}};

}  // namespace

// Covers the whole path once, from the pick in the file list to the cells in the saved copy, with
// the office engine both making the workbook and running the analysis.
class FrmTerrainOfficeTest : public QObject {
  Q_OBJECT

 private slots:
  void analyzeThroughTheOffice();
};

void FrmTerrainOfficeTest::analyzeThroughTheOffice() {
  QTemporaryDir scratch;
  QVERIFY(scratch.isValid());
  const QDir top(scratch.path());
  QVERIFY(top.mkpath(QStringLiteral("maps")));
  // A folder of its own keeps the flat source out of the folder that the window lists.
  const QString maps = top.filePath(QStringLiteral("maps"));
  const QString flat = top.filePath(QStringLiteral("survey.fods"));
  sheet::WriteFlatWorkbook(flat.toStdString(), kWorkbook);
  // The temporary engine is gone at the end of this statement, before the run's own engine is
  // made.
  sheet::OfficeWorkbooks().Convert(flat.toStdString(), (maps + "/survey.xls").toStdString());
  const QString picked = maps + "/survey.xls";
  QVERIFY(QFile::exists(picked));
  QFile original(picked);
  QVERIFY(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  // Closed again so that the test holds no handle on the workbook while the engine works on it.
  original.close();

  const QString startDir = QDir::currentPath();
  // Declared after scratch and so run before its destructor: the process is out of the folder when
  // the folder is removed.
  const auto restore = qScopeGuard([&startDir] { QDir::setCurrent(startDir); });
  QVERIFY(QDir::setCurrent(maps));
  QStringList messages;
  {
    // Locals die in reverse order, so frm goes before the main window, the clock and the engine it
    // refers to. All of them are gone before the original is read again below.
    sheet::OfficeWorkbooks engine;
    FixedClock clock;
    QMainWindow main;
    auto* area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(800, 600);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    frmTerrain frm(area, engine, clock);
    frm.setMessageBox([&messages](QWidget*, const QString& text) { messages.append(text); });
    frm.Show();

    auto* files = frm.subWindow()->findChild<QListWidget*>(QStringLiteral("lbFile"));
    const QList<QListWidgetItem*> found =
        files->findItems(QStringLiteral("survey.xls"), Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    files->setCurrentItem(found.first());
    QTest::mouseClick(frm.subWindow()->findChild<QPushButton*>(QStringLiteral("cmdAnal")),
                      Qt::LeftButton);

    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    // Built from the current path, which is where the window's pickers start, so that the folder
    // is spelled as in the status text.
    const QString copy = QDir::currentPath() + "/surveyp12_21_2026_10_28_17.xls";
    QCOMPARE(frm.subWindow()->findChild<QPlainTextEdit*>(QStringLiteral("tbStatus"))->toPlainText(),
             WorkedExampleStatus(copy));

    // The scanner's output reached the copy's file; the picked file is as
    // it was.
    engine.Open(copy.toStdString(), sheet::Access::kReadOnly);
    sheet::Worksheet& codes = engine.Get("surveyp12_21_2026_10_28_17.xls").Sheets(u"Codes");
    // The sheet has codes in rows 2 and 4 and a blank row 3. An empty cell reads as monostate, so
    // B2 and B4 must hold something and B3 nothing.
    QVERIFY(!std::holds_alternative<std::monostate>(codes.Read("B2")));
    QVERIFY(!std::holds_alternative<std::monostate>(codes.Read("B4")));
    QVERIFY(std::holds_alternative<std::monostate>(codes.Read("B3")));
    engine.Close();
  }
  // Opening the file anew starts reading from its first byte.
  QVERIFY(original.open(QIODevice::ReadOnly));
  QVERIFY(original.readAll() == before);
}

}  // namespace solvane

QTEST_MAIN(solvane::FrmTerrainOfficeTest)
#include "frm_terrain_office_test.moc"
