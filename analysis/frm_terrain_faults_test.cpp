// Faults through the analysis window's Analyze, on the engines the program
// uses: .xls and .xlsx in-process. The workbooks are
// spelled out as flat spreadsheets and stored by the office engine.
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
#include <memory>

#include "analysis/frm_terrain.h"
#include "analysis/window_test_support.h"
#include "interpret/utf.h"
#include "sheet/engines.h"
#include "sheet/office/office_engine.h"
#include "sheet/testing/flat_workbook.h"

namespace solvane {
namespace {

using sheet::FlatCell;

// The part a run adds to the name of its copy, between base name and extension. The run takes its
// time from clock_, so this text and FixedClock have to agree.
const QString kStamp = QStringLiteral("p12_21_2026_10_28_17");

// Sheet "Codes" protected, every cell locked: a header, a code, END.
constexpr char kProtectedFlat[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Codes" table:protected="true">
<table:table-row><table:table-cell office:value-type="string"><text:p>Terrain Code</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>7sgFGt/Mv-V</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>END</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

// The whole content of a file, for comparing a workbook before and after a run. A file that cannot
// be opened gives an empty array, just as an empty file does.
QByteArray Bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Each test gets its own folder, engines, main window and analysis window from init(), stores a
// workbook, picks it, clicks Analyze, and then judges the run by the messages, the status text and
// the files in the folder. Only the converter maker_ is shared by the tests.
class FrmTerrainFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void splitCharactersComplete_data();
  void splitCharactersComplete();
  void protectedSheetFailsBeforeTheCopy_data();
  void protectedSheetFailsBeforeTheCopy();
  void emptyFileFailsWithoutACopy();

 private:
  // Stores the flat workbook `flat` as `name` in the folder.
  void make(const QString& name, const std::string& flat);
  // Picks `name`: through the file list, which offers only .xls; any other
  // name as the list would set it.
  void pick(const QString& name);
  void analyze();
  QString status() const;
  // Every file of the folder, by name.
  QStringList names() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden); }

  // Only converts the flat sources; the runs under test go through engines_.
  std::unique_ptr<sheet::OfficeWorkbooks> maker_;
  std::unique_ptr<QTemporaryDir> tree_;
  QString folder_;
  QString startDir_;
  // frm_ holds a reference to these, so they must outlive it.
  std::unique_ptr<sheet::Workbooks> engines_;
  FixedClock clock_;
  std::unique_ptr<QMainWindow> main_;
  std::unique_ptr<frmTerrain> frm_;
  // The texts of the message boxes since init(), oldest first; a run that succeeds adds none.
  QStringList messages_;
};

void FrmTerrainFaultsTest::initTestCase() {
  maker_ = std::make_unique<sheet::OfficeWorkbooks>();
  startDir_ = QDir::currentPath();
}

void FrmTerrainFaultsTest::cleanupTestCase() { maker_.reset(); }

// The current folder moves into the fresh tree before a window is shown, because the window's load
// step starts its pickers at the process's current folder.
void FrmTerrainFaultsTest::init() {
  tree_ = std::make_unique<QTemporaryDir>();
  QVERIFY(tree_->isValid());
  QVERIFY(QDir::setCurrent(tree_->path()));
  folder_ = QDir::currentPath();  // symbolic links resolved, as the window lists it

  engines_ = sheet::MakeWorkbooks(sheet::EngineChoice{});
  main_ = std::make_unique<QMainWindow>();
  auto* area = new QMdiArea;
  main_->setCentralWidget(area);
  main_->resize(800, 600);
  main_->show();
  QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
  frm_ = std::make_unique<frmTerrain>(area, *engines_, clock_);
  messages_.clear();
  // A real box is modal and would keep the Analyze click from returning until someone answered it.
  // A function of two parameters selects the TextBox overload, which drops the message's kind.
  frm_->setMessageBox([this](QWidget*, const QString& text) { messages_.append(text); });
}

// The order matters: frm_ keeps a plain pointer to the area inside main_ and a reference to
// engines_, so it goes first. The process leaves the folder before tree_ removes it, since some
// systems refuse to delete a current folder.
void FrmTerrainFaultsTest::cleanup() {
  frm_.reset();
  main_.reset();
  engines_.reset();
  QDir::setCurrent(startDir_);
  tree_.reset();
}

void FrmTerrainFaultsTest::make(const QString& name, const std::string& flat) {
  const QString source = folder_ + "/source.fods";
  QFile file(source);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(flat.data(), static_cast<qint64>(flat.size()));
  // Closing writes out what is still buffered, so that the converter reads the whole source.
  file.close();
  maker_->Convert(source.toStdString(), (folder_ + "/" + name).toStdString());
  // The source must not stay behind: the tests compare the complete list of files in the folder.
  QVERIFY(QFile::remove(source));
}

void FrmTerrainFaultsTest::pick(const QString& name) {
  // Shown once the workbooks exist, so that the file list holds them.
  frm_->Show();
  // "split.xlsx" ends in ".xlsx", not ".xls", so it takes this branch. The state is set as
  // lbFileClick would set it, the folder with its closing slash.
  if (!name.endsWith(QStringLiteral(".xls"))) {
    frm_->state().SourceFolder = folder_.toStdString() + "/";
    frm_->state().SourceName = name.toStdString();
    return;
  }
  auto* files = frm_->subWindow()->findChild<QListWidget*>(QStringLiteral("lbFile"));
  const QList<QListWidgetItem*> found = files->findItems(name, Qt::MatchExactly);
  QCOMPARE(found.size(), 1);
  // Making the item current also selects it, which leads through fileSelected to lbFileClick, and
  // that stores the pick in the state.
  files->setCurrentItem(found.first());
}

// The run takes place inside the click, so on return the messages, the status text and the files
// are final and nothing has to be waited for.
void FrmTerrainFaultsTest::analyze() {
  QTest::mouseClick(frm_->subWindow()->findChild<QPushButton*>(QStringLiteral("cmdAnal")),
                    Qt::LeftButton);
}

QString FrmTerrainFaultsTest::status() const {
  return frm_->subWindow()->findChild<QPlainTextEdit*>(QStringLiteral("tbStatus"))->toPlainText();
}

void FrmTerrainFaultsTest::splitCharactersComplete_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("xls") << QStringLiteral("split.xls");
  QTest::newRow("xlsx") << QStringLiteral("split.xlsx");
}

void FrmTerrainFaultsTest::splitCharactersComplete() {
  QFETCH(QString, name);
  // "€𝐀" splits 𝐀 across two slots; the second code splits it at its last
  // unit.
  make(name, sheet::FlatWorkbook({{"Codes",
                                   {{FlatCell::Text("Terrain Code")},
                                    {FlatCell::Text("€𝐀")},
                                    {FlatCell::Text("7sgFGt/Mv-V𝐀")},
                                    {FlatCell::Text("END")}}}}));
  // Taken after the conversion and before the run, so that a difference later can only come from
  // the run.
  const QByteArray before = Bytes(folder_ + "/" + name);
  pick(name);
  analyze();

  QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
  // For "split.xls" the dot is at index 5, which gives "splitp12_21_2026_10_28_17.xls".
  const QString copyName = QString(name).insert(name.indexOf('.'), kStamp);
  QVERIFY2(status().startsWith("File saved as: " + folder_ + "/" + copyName), qPrintable(status()));
  QCOMPARE(Bytes(folder_ + "/" + name), before);
  // QDir sorts by name, and '.' comes before 'p', so the original is listed ahead of its copy.
  QCOMPARE(names(), QStringList({name, copyName}));

  // The copy holds well-formed text, a replacement character for each half.
  engines_->Open((folder_ + "/" + copyName).toStdString(), sheet::Access::kReadOnly);
  sheet::Worksheet& codes = engines_->Get(copyName.toStdString()).Sheets(u"Codes");
  int replaced = 0;
  // Row 1 is the header, so the two codes are in rows 2 and 3. A cell that holds no text is passed
  // over.
  for (const char* cell : {"D2", "E2", "F2", "G2", "BM3", "BN3", "BO3", "CE3"}) {
    const sheet::CellValue value = codes.Read(cell);
    if (const auto* text = std::get_if<std::u16string>(&value)) {
      QVERIFY2(!HasLoneSurrogate(*text), cell);
      replaced += text->find(u'\uFFFD') != std::u16string::npos;
    }
  }
  engines_->Close();
  // Without this count the loop would also pass if none of the cells held text. A cell counts
  // once, however many replacement characters it has.
  QVERIFY(replaced >= 2);
}

void FrmTerrainFaultsTest::protectedSheetFailsBeforeTheCopy_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("xls") << QStringLiteral("locked.xls");
  QTest::newRow("xlsx") << QStringLiteral("locked.xlsx");
}

void FrmTerrainFaultsTest::protectedSheetFailsBeforeTheCopy() {
  QFETCH(QString, name);
  make(name, kProtectedFlat);
  const QByteArray before = Bytes(folder_ + "/" + name);
  pick(name);
  analyze();

  QCOMPARE(messages_.size(), 1);
  // The window writes a failure as "Error", its number, a colon and the description; the checks
  // below look for the sheet's name and the advice in that description.
  QVERIFY2(messages_[0].startsWith(QStringLiteral("Error %1: ").arg(kErrSheetProtected)),
           qPrintable(messages_[0]));
  QVERIFY2(messages_[0].contains(QStringLiteral("\"Codes\"")), qPrintable(messages_[0]));
  QVERIFY2(messages_[0].contains(QStringLiteral("Unprotect Sheet")), qPrintable(messages_[0]));
  // The locked cells are known at the open: the run fails before the copy.
  QCOMPARE(status().section('\n', 0, 0), QStringLiteral("Beginning processing."));
  QCOMPARE(Bytes(folder_ + "/" + name), before);
  // Hidden files are listed too, so a leftover temporary or lock file would fail this as well as a
  // copy would.
  QCOMPARE(names(), QStringList({name}));
}

// A file of zero bytes with a workbook's extension is offered by the file list like any other; the
// failure comes only when the run tries to open it.
void FrmTerrainFaultsTest::emptyFileFailsWithoutACopy() {
  QFile empty(folder_ + "/empty.xls");
  QVERIFY(empty.open(QIODevice::WriteOnly));
  empty.close();
  pick(QStringLiteral("empty.xls"));
  analyze();

  QCOMPARE(messages_.size(), 1);
  QVERIFY2(messages_[0].startsWith(QStringLiteral("Error %1: ").arg(kErrNotWorkbook)),
           qPrintable(messages_[0]));
  QCOMPARE(names(), QStringList({QStringLiteral("empty.xls")}));
  QCOMPARE(QFileInfo(folder_ + "/empty.xls").size(), 0);
}

}  // namespace solvane

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(solvane::FrmTerrainFaultsTest)
#include "frm_terrain_faults_test.moc"
