// One run from the analysis window through the real office engine, on a
// small Excel 97-2003 workbook that the test has LibreOffice convert from a
// flat spreadsheet it spells out.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "analysis/frm_terrain.h"
#include "analysis/sheet/office_engine.h"
#include "analysis/window_test_support.h"

namespace solvane {
namespace {

// Sheet "Codes": a header, a code, a blank row, a code and the end row.
constexpr char kFlatWorkbook[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Codes">
<table:table-row><table:table-cell office:value-type="string"><text:p>Terrain Code</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>7sgFGt/Mv-V</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>s M</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>End</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

}  // namespace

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
  const QString flat = top.filePath(QStringLiteral("survey.fods"));
  {
    QFile file(flat);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kFlatWorkbook);
  }

  // A LibreOffice of its own, in a profile of its own, in a process group of
  // its own so that a conversion that hangs leaves nothing behind.
  QProcess convert;
  convert.setChildProcessModifier([] { ::setpgid(0, 0); });
  convert.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  convert.start(QStringLiteral("/usr/lib/libreoffice/program/soffice"),
                {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                 "-env:UserInstallation=file://" + top.filePath(QStringLiteral("profile")),
                 QStringLiteral("--convert-to"), QStringLiteral("xls:MS Excel 97"),
                 QStringLiteral("--outdir"), top.filePath(QStringLiteral("maps")), flat});
  const bool finished = convert.waitForFinished(120'000);
  if (convert.processId() > 0) ::kill(-static_cast<pid_t>(convert.processId()), SIGKILL);
  QVERIFY2(finished, "LibreOffice did not convert the workbook in time");
  const QString maps = top.filePath(QStringLiteral("maps"));
  const QString picked = maps + "/survey.xls";
  QVERIFY(QFile::exists(picked));
  QFile original(picked);
  QVERIFY(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  original.close();

  const QString startDir = QDir::currentPath();
  const auto restore = qScopeGuard([&startDir] { QDir::setCurrent(startDir); });
  QVERIFY(QDir::setCurrent(maps));
  QStringList messages;
  {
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
    const QString copy = QDir::currentPath() + "/surveyp12_21_2026_10_28_17.xls";
    QCOMPARE(frm.subWindow()->findChild<QPlainTextEdit*>(QStringLiteral("tbStatus"))->toPlainText(),
             WorkedExampleStatus(copy));

    // The scanner's output reached the copy's file; the picked file is as
    // it was.
    engine.Open(copy.toStdString(), sheet::Access::kReadOnly);
    sheet::Worksheet& codes = engine.Get("surveyp12_21_2026_10_28_17.xls").Sheets(u"Codes");
    QVERIFY(!std::holds_alternative<std::monostate>(codes.Read("B2")));
    QVERIFY(!std::holds_alternative<std::monostate>(codes.Read("B4")));
    QVERIFY(std::holds_alternative<std::monostate>(codes.Read("B3")));
    engine.Close();
  }
  QVERIFY(original.open(QIODevice::ReadOnly));
  QVERIFY(original.readAll() == before);
}

}  // namespace solvane

QTEST_MAIN(solvane::FrmTerrainOfficeTest)
#include "frm_terrain_office_test.moc"
