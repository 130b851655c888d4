#include "analysis/frm_terrain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "analysis/picker_lists.h"
#include "analysis/status_box.h"
#include "analysis/window_test_support.h"
#include "interpret/utf.h"
#include "sheet/memory/memory_engine.h"

namespace solvane {
namespace {

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The memory engine, calling `atWait` at each Open and Close, where a run
// on a real engine may wait for long: the run holds the event loop, so what
// the screen shows then is what the window painted itself.
class WatchedWorkbooks : public sheet::Workbooks {
 public:
  explicit WatchedWorkbooks(sheet::MemoryDisk& disk) : inner_(disk) {}

  void Open(const std::string& path, sheet::Access access) override {
    if (atWait) atWait();
    inner_.Open(path, access);
  }
  sheet::Workbook& Get(const std::string& name) override { return inner_.Get(name); }
  void Close() override {
    if (atWait) atWait();
    inner_.Close();
  }

  std::function<void()> atWait;

 private:
  sheet::MemoryWorkbooks inner_;
};

// The log's text as the status box shows it, a line break for each CR LF;
// typedTextIsReplaced pins the same with a literal, so that a fault shared
// by the log and this helper still shows.
QString Shown(const std::u16string& text) {
  return QString::fromStdU16String(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

const QString kPrompt = PromptText();

// A fresh rendering of `widget`, for comparing with what the screen holds.
QImage Rendered(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class FrmTerrainTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void window();
  void controls_data();
  void controls();
  void pickerChain();
  void pickAtTheRoot();
  void unreadablePlaces();
  void hideAndShow();
  void closeAndShow();
  void typedTextIsReplaced();
  void postingsAreOnScreen();
  void postingsAreBatchedPerFrame();
  void looksAsOneParagraphPerLine();
  void analyzeBeforePick();
  void lastRowMessageUnderTheErrorBox();
  void analyzeWorksOnThePick();
  void runOfOneRow();
  void messageBoxShowsItsKind();
  void statusWrapsAndScrolls();
  void drivesOfTheMounts_data();
  void drivesOfTheMounts();
  void runRefreshesTheFileList();
  void showPicked_data();
  void showPicked();
  void showPickedRefusesAMissingFile_data();
  void showPickedRefusesAMissingFile();

 private:
  QWidget* control(const char* name) const;
  template <typename T>
  T* control(const char* name) const {
    T* found = qobject_cast<T*>(control(name));
    Q_ASSERT(found);
    return found;
  }
  QListWidgetItem* item(const char* list, const QString& text) const;
  void click(const char* list, const QString& text);
  void doubleClick(const char* list, const QString& text);
  QStringList texts(const char* list) const;
  QString statusText() const { return control<QPlainTextEdit>("tbStatus")->toPlainText(); }
  // Lets one screen frame pass without running the event loop, as a run
  // does between two postings.
  void letAFramePass() const;
  void makeFile(const QString& path);
  QImage onScreen(QWidget* widget) const;

  std::unique_ptr<QTemporaryDir> tree_;
  QString maps_;  // <tree>/maps
  QString startDir_;
  std::unique_ptr<QMainWindow> main_;
  QMdiArea* area_ = nullptr;
  sheet::MemoryDisk disk_;
  std::unique_ptr<WatchedWorkbooks> engine_;
  FixedClock clock_;
  std::unique_ptr<frmTerrain> frm_;
  QStringList messages_;
};

void FrmTerrainTest::makeFile(const QString& path) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

void FrmTerrainTest::init() {
  startDir_ = QDir::currentPath();
  tree_ = std::make_unique<QTemporaryDir>();
  QVERIFY(tree_->isValid());
  const QDir top(tree_->path());
  maps_ = top.filePath(QStringLiteral("maps"));
  for (const char* folder : {"maps", "maps/sub", "maps/.cache", "maps/Alpha", "empty", "other"}) {
    QVERIFY(top.mkpath(QString::fromLatin1(folder)));
  }
  for (const char* file :
       {"survey.xls", "Upper.XLS", "mixed.Xls", ".hidden.xls", "notes.txt", "book.xlsx",
        "macros.xlsm", "Shout.XLSX", "old.xl", "xls", "plan.xltx", "Plan.XLTM", "site.ods",
        "Flat.FODS", "form.Ots", "letter.odt", "codes.csv", ".hidden.ods"}) {
    makeFile(maps_ + QLatin1Char('/') + QString::fromLatin1(file));
  }
  makeFile(top.filePath(QStringLiteral("other/other.xls")));
  QVERIFY(QDir::setCurrent(maps_));
  maps_ = QDir::currentPath();  // as the process sees it, symbolic links resolved

  disk_ = sheet::MemoryDisk();
  engine_ = std::make_unique<WatchedWorkbooks>(disk_);
  main_ = std::make_unique<QMainWindow>();
  area_ = new QMdiArea;
  main_->setCentralWidget(area_);
  main_->resize(900, 640);
  main_->show();
  QVERIFY(QTest::qWaitForWindowExposed(main_.get()));

  frm_ = std::make_unique<frmTerrain>(area_, *engine_, clock_);
  messages_.clear();
  frm_->setMessageBox([this](QWidget*, const QString& text) { messages_.append(text); });
  frm_->Show();
  QVERIFY(frm_->subWindow());
}

void FrmTerrainTest::cleanup() {
  frm_.reset();
  main_.reset();
  engine_.reset();
  QDir::setCurrent(startDir_);
  tree_.reset();
}

// What the screen holds of `widget`: the pixels painted into the window's
// backing store so far, not a fresh rendering.
QImage FrmTerrainTest::onScreen(QWidget* widget) const {
  const QPoint at = widget->mapTo(main_.get(), QPoint(0, 0));
  return main_->screen()
      ->grabWindow(main_->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

void FrmTerrainTest::letAFramePass() const {
  // Until the clock the box measures with says so: a sleep may end up to a
  // millisecond early (mingw's rounds down to whole milliseconds).
  const qint64 frame = control<StatusBox>("tbStatus")->frameNanoseconds();
  QElapsedTimer slept;
  slept.start();
  for (qint64 left = frame; left > 0; left = frame - slept.nsecsElapsed()) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(left) + std::chrono::milliseconds(1));
  }
}

QWidget* FrmTerrainTest::control(const char* name) const {
  return frm_->subWindow() ? frm_->subWindow()->findChild<QWidget*>(QString::fromLatin1(name))
                           : nullptr;
}

QListWidgetItem* FrmTerrainTest::item(const char* list, const QString& text) const {
  const QList<QListWidgetItem*> found =
      control<QListWidget>(list)->findItems(text, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.last();
}

QStringList FrmTerrainTest::texts(const char* list) const {
  QStringList all;
  const QListWidget* widget = control<QListWidget>(list);
  for (int row = 0; row < widget->count(); ++row) all.append(widget->item(row)->text());
  return all;
}

void FrmTerrainTest::click(const char* list, const QString& text) {
  QListWidget* widget = control<QListWidget>(list);
  QListWidgetItem* target = item(list, text);
  QVERIFY2(target, qPrintable(text));
  widget->scrollToItem(target);
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, {},
                    widget->visualItemRect(target).center());
}

void FrmTerrainTest::doubleClick(const char* list, const QString& text) {
  QListWidget* widget = control<QListWidget>(list);
  QListWidgetItem* target = item(list, text);
  QVERIFY2(target, qPrintable(text));
  widget->scrollToItem(target);
  // What a real double click delivers: press, release, double click, release.
  const QPoint at = widget->visualItemRect(target).center();
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget->viewport(), Qt::LeftButton, {}, at);
}

void FrmTerrainTest::window() {
  QMdiSubWindow* sub = frm_->subWindow();
  QCOMPARE(sub->windowTitle(), QStringLiteral("Terrain Code Interpreter"));
  QVERIFY(sub->isMaximized());
  QCOMPARE(sub->focusWidget(), control("lbDrive"));
  QCOMPARE(statusText(), kPrompt);
  QCOMPARE(QString::fromStdU16String(frm_->state().StatusLog.Text()), kPrompt);

  // Focus order: drive, folder, file, Close, Analyze, status box; the note
  // takes none.
  QStringList order;
  QWidget* next = control("lbDrive");
  for (int i = 0; i < 6; ++i, next = next->nextInFocusChain()) {
    while (next->focusPolicy() == Qt::NoFocus || next->objectName().isEmpty()) {
      next = next->nextInFocusChain();
    }
    order.append(next->objectName());
  }
  QCOMPARE(order, QStringList({"lbDrive", "lbDir", "lbFile", "cmdClose", "cmdAnal", "tbStatus"}));
  QCOMPARE(control("lblNote")->focusPolicy(), Qt::NoFocus);

  for (const char* name : {"cmdAnal", "cmdClose"}) {
    const QPushButton* button = control<QPushButton>(name);
    QVERIFY(!button->isDefault());
    QVERIFY(!button->autoDefault());
  }

  const QLabel* note = control<QLabel>("lblNote");
  QCOMPARE(note->text(),
           QStringLiteral("Note: The Excel Terrain Sheet must have the word 'END' immediately "
                          "following the last data row. The sheet must also be named 'Codes', "
                          "however the file may be given any name."));
  QVERIFY(note->wordWrap());
  QVERIFY2(note->heightForWidth(note->width()) <= note->height(), "the note is cut off");
  QCOMPARE(note->palette().color(QPalette::WindowText), QColor(255, 0, 0));

  const QPlainTextEdit* status = control<QPlainTextEdit>("tbStatus");
  QVERIFY(!status->isReadOnly());
  QCOMPARE(status->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  QCOMPARE(status->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  QCOMPARE(status->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  QCOMPARE(status->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  // The controls without a label of their own have a name a screen reader
  // says.
  for (const auto& [name, spoken] :
       {std::pair{"lbDrive", "Drive"}, std::pair{"lbDir", "Folder"},
        std::pair{"lbFile", "Workbook"}, std::pair{"tbStatus", "Status"}}) {
    QCOMPARE(control(name)->accessibleName(), QString::fromLatin1(spoken));
  }

  // None of the controls has a font of its own.
  for (QWidget* child : sub->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    QVERIFY2(!child->testAttribute(Qt::WA_SetFont), qPrintable(child->objectName()));
  }

  // Restored, the client area has its design size.
  sub->showNormal();
  const int dpiX = area_->logicalDpiX();
  const int dpiY = area_->logicalDpiY();
  QCOMPARE(sub->widget()->size(),
           QSize(qRound(6090.0 * dpiX / 1440), qRound(4005.0 * dpiY / 1440)));
}

void FrmTerrainTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QRect>("twips");
  QTest::addColumn<QString>("text");
  QTest::newRow("lblNote") << "lblNote"
                           << "QLabel" << QRect(120, 120, 4455, 735) << "";
  QTest::newRow("lbDrive") << "lbDrive"
                           << "QComboBox" << QRect(3120, 960, 2055, 315) << "";
  QTest::newRow("tbStatus") << "tbStatus"
                            << "QPlainTextEdit" << QRect(120, 1200, 2895, 2295) << "";
  QTest::newRow("lbDir") << "lbDir"
                         << "QListWidget" << QRect(3120, 1320, 2895, 990) << "";
  QTest::newRow("lbFile") << "lbFile"
                          << "QListWidget" << QRect(3120, 2400, 2895, 1065) << "";
  QTest::newRow("cmdAnal") << "cmdAnal"
                           << "QPushButton" << QRect(120, 3600, 2415, 375) << "Analyze";
  QTest::newRow("cmdClose") << "cmdClose"
                            << "QPushButton" << QRect(4920, 3600, 855, 375) << "Close";
}

void FrmTerrainTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QRect, twips);
  QFETCH(QString, text);
  QWidget* widget = control(name.toLatin1().constData());
  QVERIFY(widget);
  QVERIFY(widget->inherits(kind.toLatin1().constData()));
  const double x = area_->logicalDpiX() / 1440.0;
  const double y = area_->logicalDpiY() / 1440.0;
  const QRect expected(qRound(twips.left() * x), qRound(twips.top() * y), qRound(twips.width() * x),
                       qRound(twips.height() * y));
  QCOMPARE(widget->geometry(), expected);
  if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), text);

  // No layout logic: maximized, restored or resized, nothing moves.
  frm_->subWindow()->showNormal();
  frm_->subWindow()->resize(200, 150);
  QCOMPARE(widget->geometry(), expected);
}

void FrmTerrainTest::pickerChain() {
  AnalysisState& state = frm_->state();
  auto* folders = control<FolderList>("lbDir");
  auto* files = control<FileList>("lbFile");

  // The chain from the root to the current folder, then its subfolders;
  // hidden ones are left out.
  // The root as the system writes it ("/", "C:\\"), then each folder; the
  // test's folders are on the system's drive.
  const QString root = QDir::rootPath();
  QStringList chain{QDir::toNativeSeparators(root)};
  chain += maps_.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QCOMPARE(texts("lbDir"), chain + QStringList({"Alpha", "sub"}));
  QCOMPARE(folders->path(), maps_);
  // Every type the engines take, in any letter case: ".xls" and its longer
  // kin, the Excel templates, OpenDocument spreadsheets, their templates and
  // flat files; hidden, other and extension-less files left out.
  const QStringList workbooks{"book.xlsx", "Flat.FODS",  "form.Ots",  "macros.xlsm",
                              "mixed.Xls", "Plan.XLTM",  "plan.xltx", "Shout.XLSX",
                              "site.ods",  "survey.xls", "Upper.XLS"};
  QCOMPARE(texts("lbFile"), workbooks);
  QVERIFY(files->selectedItems().isEmpty());
  QVERIFY(state.SourceFolder.empty());
  QVERIFY(state.SourceName.empty());

  // Giving the file list the focus makes an item current, which is no pick.
  files->setFocus();
  QVERIFY(state.SourceName.empty());

  click("lbFile", QStringLiteral("survey.xls"));
  const std::string picked = maps_.toStdString() + "/";
  QCOMPARE(state.SourceFolder, picked);
  QCOMPARE(state.SourceName, std::string("survey.xls"));
  QTest::keyClick(files, Qt::Key_Down);
  QCOMPARE(state.SourceName, std::string("Upper.XLS"));

  // A single click only highlights a folder; a double click opens it.
  click("lbDir", QStringLiteral("sub"));
  QCOMPARE(folders->path(), maps_);
  QCOMPARE(texts("lbFile"), workbooks);
  doubleClick("lbDir", QStringLiteral("sub"));
  QCOMPARE(folders->path(), maps_ + "/sub");
  QCOMPARE(files->folder(), maps_ + "/sub");
  QVERIFY(texts("lbFile").isEmpty());
  QCOMPARE(state.SourceFolder, picked);
  QCOMPARE(state.SourceName, std::string("Upper.XLS"));

  // Enter opens the highlighted folder, here one up the chain.
  folders->setFocus();
  folders->setCurrentItem(item("lbDir", maps_.section(QLatin1Char('/'), -1)));
  QTest::keyClick(folders, Qt::Key_Return);
  QCOMPARE(folders->path(), maps_);
  QVERIFY(files->selectedItems().isEmpty());

  // Another drive moves the folder list to its root; back on the process's
  // drive, it returns to the process's current folder. The pick stays.
  auto* drives = control<QComboBox>("lbDrive");
  const int home = drives->currentIndex();
  QCOMPARE(drives->currentData().toString(), DriveList::rootOf(maps_));
  int other = -1;
  for (int i = 0; i < drives->count() && other < 0; ++i) {
    if (i != home && FolderProblem(drives->itemData(i).toString()).isEmpty()) other = i;
  }
  if (other < 0) QSKIP("only one readable drive is mounted here");
  const QString otherRoot = drives->itemData(other).toString();
  drives->setCurrentIndex(other);
  QCOMPARE(folders->path(), otherRoot);
  QCOMPARE(files->folder(), otherRoot);
  QCOMPARE(state.SourceFolder, picked);
  QCOMPARE(state.SourceName, std::string("Upper.XLS"));
  drives->setCurrentIndex(home);
  QCOMPARE(folders->path(), maps_);
  QVERIFY(messages_.isEmpty());
}

void FrmTerrainTest::pickAtTheRoot() {
  const QString name =
      QStringLiteral("solvane-frm-terrain-test-%1.xls").arg(QCoreApplication::applicationPid());
  // The root of the system's drive: "/", or "C:/" on Windows.
  const QString root = QDir::rootPath();
  QFile file(root + name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    QSKIP("the root folder cannot be written here");
  }
  file.close();
  const auto removeFile = qScopeGuard([&file] { file.remove(); });

  doubleClick("lbDir", QDir::toNativeSeparators(root));
  QCOMPARE(control<FolderList>("lbDir")->path(), root);
  click("lbFile", name);
  QCOMPARE(frm_->state().SourceFolder, root.toStdString());
  QCOMPARE(frm_->state().SourceName, name.toStdString());
}

void FrmTerrainTest::unreadablePlaces() {
  auto* folders = control<FolderList>("lbDir");

  // A folder that went away after it was listed.
  QVERIFY(QDir(maps_).rmdir(QStringLiteral("Alpha")));
  doubleClick("lbDir", QStringLiteral("Alpha"));
  QCOMPARE(messages_.size(), 1);
  QVERIFY2(messages_[0].startsWith("The folder " + maps_ + "/Alpha cannot be opened: "),
           qPrintable(messages_[0]));
  QCOMPARE(folders->path(), maps_);
  QCOMPARE(texts("lbFile").size(), 11);

  // A drive that is gone keeps the previous drive and folder.
  auto* drives = control<QComboBox>("lbDrive");
  const int before = drives->currentIndex();
  drives->addItem(QStringLiteral("gone"), QStringLiteral("/solvane-no-such-drive"));
  drives->setCurrentIndex(drives->count() - 1);
  QCOMPARE(messages_.size(), 2);
  QVERIFY2(messages_[1].startsWith("The drive /solvane-no-such-drive cannot be read: "),
           qPrintable(messages_[1]));
  QCOMPARE(drives->currentIndex(), before);
  QCOMPARE(folders->path(), maps_);
  QVERIFY(frm_->state().SourceName.empty());
}

void FrmTerrainTest::hideAndShow() {
  click("lbFile", QStringLiteral("survey.xls"));
  click("lbDir", QStringLiteral("sub"));  // highlighted only
  frm_->state().StatusLog.Add(u"kept");
  QMdiSubWindow* sub = frm_->subWindow();
  const QString text = Shown(frm_->state().StatusLog.Text());

  QTest::mouseClick(control("cmdClose"), Qt::LeftButton);
  QVERIFY(!sub->isVisible());
  QCOMPARE(frm_->subWindow(), sub);

  frm_->Show();
  QCOMPARE(frm_->subWindow(), sub);
  QVERIFY(sub->isVisible());
  QVERIFY(sub->isMaximized());
  QCOMPARE(statusText(), text);
  QCOMPARE(control<FolderList>("lbDir")->path(), maps_);
  QCOMPARE(control<QListWidget>("lbDir")->currentItem()->text(), QStringLiteral("sub"));
  QCOMPARE(control<QListWidget>("lbFile")->selectedItems().size(), 1);
  QCOMPARE(control<QListWidget>("lbFile")->selectedItems()[0]->text(),
           QStringLiteral("survey.xls"));
  QCOMPARE(frm_->state().SourceName, std::string("survey.xls"));
}

void FrmTerrainTest::closeAndShow() {
  click("lbFile", QStringLiteral("survey.xls"));
  frm_->state().StatusLog.Add(u"before closing");
  QPointer<QMdiSubWindow> sub = frm_->subWindow();
  sub->close();
  QTRY_VERIFY(sub.isNull());
  QVERIFY(!frm_->subWindow());
  frm_->state().StatusLog.Add(u"while closed");  // reaches no widget

  const QString other = QDir(tree_->path()).filePath(QStringLiteral("other"));
  QVERIFY(QDir::setCurrent(other));
  frm_->Show();
  QVERIFY(frm_->subWindow());
  QVERIFY(frm_->subWindow()->isMaximized());
  QCOMPARE(frm_->subWindow()->focusWidget(), control("lbDrive"));
  QCOMPARE(statusText(), kPrompt);
  QCOMPARE(QString::fromStdU16String(frm_->state().StatusLog.Text()), kPrompt);
  QCOMPARE(control<FolderList>("lbDir")->path(), QDir::currentPath());
  QCOMPARE(texts("lbFile"), QStringList{"other.xls"});
  QVERIFY(control<QListWidget>("lbFile")->selectedItems().isEmpty());
  QCOMPARE(frm_->state().SourceFolder, maps_.toStdString() + "/");
  QCOMPARE(frm_->state().SourceName, std::string("survey.xls"));
}

void FrmTerrainTest::typedTextIsReplaced() {
  MessageLog& log = frm_->state().StatusLog;
  auto* status = control<QPlainTextEdit>("tbStatus");
  status->setFocus();
  log.Add(u"first");
  letAFramePass();
  log.Add(u"two\r\nlines");
  QCOMPARE(statusText(), "two\nlines\n\nfirst\n\n" + kPrompt);
  QCOMPARE(statusText(), Shown(log.Text()));

  // A message posted within the frame waits for its end, but is in the box
  // before the user's keys reach it, so that the typing lands where it
  // would have.
  log.Add(u"waiting");
  QTest::keyClick(status, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(status, QStringLiteral("typed by the user"));
  QCOMPARE(statusText(), "typed by the user" + Shown(log.Text()));

  // The next posting shows the whole log, without the typing.
  log.Add(u"third");
  QTRY_COMPARE(statusText(), Shown(log.Text()));
  log.Add(u"fourth");
  QTRY_COMPARE(statusText(), Shown(log.Text()));
}

void FrmTerrainTest::postingsAreOnScreen() {
  MessageLog& log = frm_->state().StatusLog;
  auto* status = control<QPlainTextEdit>("tbStatus");
  QWidget* viewport = status->viewport();
  // After each frame the box holds the whole log and shows it from its top,
  // and the screen holds exactly what a full paint of the box gives: no
  // event loop runs between the postings, as in a run, and a posting a frame
  // after the last update brings the box up to date.
  auto check = [&](const char* step) {
    QVERIFY2(status->toPlainText() == Shown(log.Text()), step);
    QVERIFY2(status->cursorForPosition(QPoint(1, 1)).position() == 0, step);
    QVERIFY2(onScreen(viewport) == Rendered(viewport), step);
  };
  const std::u16string wrapped(120, u'w');
  const std::u16string taller(4000, u'x');  // more lines than the box shows
  for (const std::u16string& message :
       {std::u16string(u"...row: 1"), std::u16string(u"...row: 2"), wrapped,
        std::u16string(u"two\r\nlines"), std::u16string(), taller, std::u16string(u"...row: 3"),
        std::u16string(u"File saved as: /a/long/folder/name/surveyp12_21_2026_10_28_17.xls"
                       u"Processing completed")}) {
    letAFramePass();
    log.Add(message);
    check("posting");
    if (QTest::currentTestFailed()) return;
  }
  // Many within a frame, mostly waiting, then one after it.
  for (int row = 4; row < 40; ++row) log.Add(u"...row: " + FromUtf8(std::to_string(row)));
  letAFramePass();
  log.Add(u"...row: 40");
  check("many postings");

  // The user scrolls the box with the wheel; the next posting shows the
  // log from its top again.
  QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(),
                    QPoint(0, -360), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  QVERIFY(status->verticalScrollBar()->value() > 0);
  QVERIFY(status->cursorForPosition(QPoint(1, 1)).position() > 0);
  letAFramePass();
  log.Add(u"after scrolling");
  check("after scrolling");
  if (QTest::currentTestFailed()) return;
  letAFramePass();
  log.Add(u"and once more");
  check("once more");
}

void FrmTerrainTest::postingsAreBatchedPerFrame() {
  MessageLog& log = frm_->state().StatusLog;
  auto* status = control<StatusBox>("tbStatus");
  PaintCounter counter;
  status->viewport()->installEventFilter(&counter);
  letAFramePass();

  // Without the event loop, as in a run: the box is painted at most once a
  // frame, the first posting after a quiet frame at once.
  constexpr int kPostings = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (int row = 1; row <= kPostings; ++row) {
    log.Add(u"...row: " + FromUtf8(std::to_string(row)));
    if (row == 1) QCOMPARE(counter.paints, 1);
  }
  const double frames =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      double(status->frameNanoseconds());
  QVERIFY2(counter.paints <= 1 + int(frames) + 1,
           qPrintable(QStringLiteral("%1 paints in %2 frames").arg(counter.paints).arg(frames)));

  // Those still waiting reach the box at the frame's end: the same text as
  // one update per message, and on screen.
  QTRY_COMPARE(status->toPlainText(), Shown(log.Text()));
  QVERIFY(onScreen(status->viewport()) == Rendered(status->viewport()));
}

// However the box keeps the messages of a frame, it looks exactly as a text
// box given the whole log at once, line for line.
void FrmTerrainTest::looksAsOneParagraphPerLine() {
  auto* status = control<StatusBox>("tbStatus");
  status->resize(status->width(), 520);  // tall enough for some 30 lines
  QPlainTextEdit reference(status->parentWidget());
  reference.setGeometry(status->geometry());
  reference.setLineWrapMode(status->lineWrapMode());
  reference.setWordWrapMode(status->wordWrapMode());
  reference.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  reference.hide();

  MessageLog& log = frm_->state().StatusLog;
  int row = 0;
  const auto post = [&](int count) {
    for (int i = 0; i < count; ++i, ++row) {
      if (row % 7 == 3) {
        log.Add(u"two\r\nlines");
      } else if (row % 11 == 5) {
        log.Add(std::u16string(90, u'w'));  // wraps
      } else if (row % 13 == 8) {
        log.Add(u"");
      } else {
        log.Add(u"...row: " + FromUtf8(std::to_string(row)));
      }
    }
  };
  // Frames of one, of a few and of more messages than share a paragraph.
  for (int count : {1, 3, 2, 20, 1, 40, 5}) {
    letAFramePass();
    post(count);
    status->catchUp();
    // The hidden reference cannot tell whether it would need a scroll bar;
    // it has one when the box has.
    reference.setVerticalScrollBarPolicy(status->verticalScrollBar()->isVisibleTo(status)
                                             ? Qt::ScrollBarAlwaysOn
                                             : Qt::ScrollBarAlwaysOff);
    QEvent relayout(QEvent::LayoutRequest);
    QApplication::sendEvent(&reference, &relayout);
    reference.setPlainText(Shown(log.Text()));
    QCOMPARE(status->toPlainText(), reference.toPlainText());
    QVERIFY2(Rendered(status->viewport()) == Rendered(reference.viewport()),
             qPrintable(QStringLiteral("after %1 postings").arg(row)));
    QVERIFY(onScreen(status->viewport()) == Rendered(status->viewport()));
  }
}

void FrmTerrainTest::analyzeBeforePick() {
  QWidget* viewport = control<QPlainTextEdit>("tbStatus")->viewport();
  bool screenMatched = false;
  frm_->setMessageBox([&](QWidget*, const QString& text) {
    messages_.append(text);
    screenMatched = onScreen(viewport) == Rendered(viewport);
  });
  QTest::mouseClick(control("cmdAnal"), Qt::LeftButton);
  QCOMPARE(messages_.size(), 1);
  QVERIFY2(messages_[0].startsWith(QStringLiteral("Error %1: ").arg(kErrFileNotFound)),
           qPrintable(messages_[0]));
  const MessageLog& log = frm_->state().StatusLog;
  QVERIFY(log.Newest() == u"Beginning processing.");
  QCOMPARE(statusText(), "Beginning processing.\n\n" + kPrompt);
  // Under the error box, the screen showed the text the box holds.
  QVERIFY(screenMatched);
}

// A run that fails half-way: the box under the error message shows the last
// row message, although the run posted it within a frame of the one before.
void FrmTerrainTest::lastRowMessageUnderTheErrorBox() {
  sheet::MemorySheet& codes = disk_.files[maps_.toStdString() + "/survey.xls"].sheets[u"Codes"];
  constexpr int kLastCode = 300;
  for (int row = 1; row <= kLastCode; ++row) codes.Set("A" + std::to_string(row), u"7sgFGt");
  codes.Set("A" + std::to_string(kLastCode + 1), sheet::CellError{7});
  QWidget* viewport = control<QPlainTextEdit>("tbStatus")->viewport();
  QString shownUnderTheBox;
  bool screenMatched = false;
  frm_->setMessageBox([&](QWidget*, const QString& text) {
    messages_.append(text);
    shownUnderTheBox = statusText();
    screenMatched = onScreen(viewport) == Rendered(viewport);
  });

  click("lbFile", QStringLiteral("survey.xls"));
  QTest::mouseClick(control("cmdAnal"), Qt::LeftButton);
  QCOMPARE(messages_.size(), 1);
  QVERIFY2(messages_[0].startsWith(QStringLiteral("Error %1: ").arg(kErrTypeMismatch)),
           qPrintable(messages_[0]));
  const MessageLog& log = frm_->state().StatusLog;
  QVERIFY(log.Newest() == u"...row: " + FromUtf8(std::to_string(kLastCode)));
  QCOMPARE(shownUnderTheBox, Shown(log.Text()));
  QVERIFY(screenMatched);
}

void FrmTerrainTest::analyzeWorksOnThePick() {
  sheet::MemorySheet& codes = disk_.files[maps_.toStdString() + "/survey.xls"].sheets[u"Codes"];
  codes.Set("A1", u"Terrain Code");
  codes.Set("A2", u"7sgFGt/Mv-V");
  codes.Set("A4", u"sM");
  codes.Set("A5", u"End");

  click("lbFile", QStringLiteral("survey.xls"));
  doubleClick("lbDir", QStringLiteral("sub"));  // the list no longer shows the pick
  // Whenever the run may wait on the engine, the box holds the whole log
  // and the screen shows it.
  QStringList behind;
  QWidget* viewport = control<QPlainTextEdit>("tbStatus")->viewport();
  engine_->atWait = [&] {
    const QString newest =
        QString::fromStdU16String(std::u16string(frm_->state().StatusLog.Newest()));
    if (statusText() != Shown(frm_->state().StatusLog.Text())) behind << "text at " + newest;
    if (onScreen(viewport) != Rendered(viewport)) behind << "screen at " + newest;
  };
  QTest::mouseClick(control("cmdAnal"), Qt::LeftButton);

  QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
  QVERIFY2(behind.isEmpty(), qPrintable(behind.join(", ")));
  const QString copy = maps_ + "/surveyp12_21_2026_10_28_17.xls";
  QVERIFY(disk_.Exists(copy.toStdString()));
  QCOMPARE(statusText(), WorkedExampleStatus(copy));
}

// A run shorter than a frame shows all its messages when the click returns,
// without the event loop running.
void FrmTerrainTest::runOfOneRow() {
  sheet::MemorySheet& codes = disk_.files[maps_.toStdString() + "/survey.xls"].sheets[u"Codes"];
  codes.Set("A1", u"sM");
  codes.Set("A2", u"END");
  click("lbFile", QStringLiteral("survey.xls"));
  QTest::mouseClick(control("cmdAnal"), Qt::LeftButton);

  QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
  const QString copy = maps_ + "/surveyp12_21_2026_10_28_17.xls";
  QCOMPARE(statusText(), QStringList({"File saved as: " + copy + "Processing completed", "",
                                      "...row: 1", "", "Beginning processing.", "", kPrompt})
                             .join('\n'));
  QWidget* viewport = control<QPlainTextEdit>("tbStatus")->viewport();
  QVERIFY(onScreen(viewport) == Rendered(viewport));
}

// The real box: OK only, the program's caption, and the standard icon of
// its kind: an error for a failed run, a warning for a place that cannot be
// read.
void FrmTerrainTest::messageBoxShowsItsKind() {
  frm_->setMessageBox(&frmTerrain::showMessageBox);
  struct Shown {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
  };
  QList<Shown> shown;
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(10);
  QTest::mouseClick(control("cmdAnal"), Qt::LeftButton);
  QVERIFY(QDir(maps_).rmdir(QStringLiteral("Alpha")));
  doubleClick("lbDir", QStringLiteral("Alpha"));
  poll.stop();

  QCOMPARE(shown.size(), 2);
  for (const Shown& box : shown) {
    QCOMPARE(box.title, QStringLiteral("Solvane"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }
  QVERIFY2(shown[0].text.startsWith(QStringLiteral("Error %1: ").arg(kErrFileNotFound)),
           qPrintable(shown[0].text));
  QCOMPARE(shown[0].icon, QMessageBox::Critical);
  QVERIFY2(shown[1].text.startsWith(QStringLiteral("The folder ")), qPrintable(shown[1].text));
  QCOMPARE(shown[1].icon, QMessageBox::Warning);
}

// A line wraps at the box's width, at a space where it can, inside a path
// longer than a line where it must; once the log is taller than the box, a
// scroll bar shows, without the event loop, and reaches the last line.
void FrmTerrainTest::statusWrapsAndScrolls() {
  MessageLog& log = frm_->state().StatusLog;
  auto* status = control<StatusBox>("tbStatus");
  QScrollBar* bar = status->verticalScrollBar();
  QTRY_VERIFY(!bar->isVisibleTo(status));  // the window was just shown

  const QString folder = QStringLiteral("/surveys/") + QString(60, u'f');
  const QString words = QStringLiteral("some words that take more than one line of the box");
  letAFramePass();
  log.Add((QStringLiteral("File saved as: ") + folder +
           QStringLiteral("/surveyp12_21_2026_10_28_17.xlsProcessing completed"))
              .toStdU16String());
  letAFramePass();
  log.Add(words.toStdU16String());
  const int width = status->viewport()->width();
  const QTextBlock first = status->document()->firstBlock();
  QTextLayout* lines = first.layout();
  QVERIFY(lines->lineCount() >= 2);
  for (int i = 0; i < lines->lineCount(); ++i) {
    QVERIFY2(lines->lineAt(i).naturalTextWidth() <= width, qPrintable(QString::number(i)));
    if (i > 0) {
      QCOMPARE(first.text().at(lines->lineAt(i).textStart() - 1), QLatin1Char(' '));
    }
  }

  for (int row = 1; row <= 40; ++row) {
    letAFramePass();
    log.Add(u"...row: " + FromUtf8(std::to_string(row)));
  }
  QVERIFY(bar->isVisibleTo(status));
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(status->toPlainText(), Shown(log.Text()));
  QVERIFY(onScreen(status->viewport()) == Rendered(status->viewport()));
  // The path, the longest line, still fits the narrower box.
  const QTextBlock last = status->document()->lastBlock().previous().previous();
  for (int i = 0; i < last.layout()->lineCount(); ++i) {
    QVERIFY(last.layout()->lineAt(i).naturalTextWidth() <= status->viewport()->width());
  }
  bar->setValue(bar->maximum());
  const QPoint bottom(2, status->viewport()->height() - 2);
  QCOMPARE(status->cursorForPosition(bottom).block(), status->document()->lastBlock());
}

void FrmTerrainTest::drivesOfTheMounts_data() {
  QTest::addColumn<QStringList>("mounts");  // "root type device"
  QTest::addColumn<QString>("home");
  QTest::addColumn<QStringList>("drives");

  QTest::newRow("container: the root and home only")
      << QStringList{"/ overlay overlay",         "/proc proc proc",
                     "/sys sysfs sysfs",          "/dev tmpfs tmpfs",
                     "/dev/shm tmpfs shm",        "/sys/fs/cgroup cgroup2 cgroup2",
                     "/etc/hosts ext4 /dev/vda",  "/etc/resolv.conf ext4 /dev/vda",
                     "/etc/hostname 9p hostname", "/etc/mtab nfs4 host:/mtab",
                     "/tmp tmpfs tmpfs",          "/mnt/tools tmpfs none"}
      << "/root" << QStringList{"/", "/root"};
  QTest::newRow("desktop: removable media, no system mounts")
      << QStringList{"/ ext4 /dev/nvme0n1p2",
                     "/boot ext4 /dev/nvme0n1p1",
                     "/boot/efi vfat /dev/nvme0n1p1",
                     "/home ext4 /dev/nvme0n1p3",
                     "/snap/core/123 squashfs /dev/loop0",
                     "/media/ann/snapshot squashfs /dev/loop3",
                     "/run/user/1000 tmpfs tmpfs",
                     "/run/user/1000/gvfs fuse.gvfsd-fuse gvfsd-fuse",
                     "/run/media/ann/DVD iso9660 /dev/sr0",
                     "/mnt/backup ext4 /dev/sdc1",
                     "/media/ann/USB vfat /dev/sdb1",
                     "/var/lib/docker/overlay2/x/merged overlay overlay"}
      << "/home/ann"
      << QStringList{"/", "/home/ann", "/media/ann/USB", "/mnt/backup", "/run/media/ann/DVD"};
  QTest::newRow("network shares wherever they are mounted")
      << QStringList{"/ ext4 /dev/sda1",
                     "/srv/nfs nfs4 server:/export",
                     "/home/ann/remote fuse.sshfs ann@host:",
                     "/mnt/share cifs //server/share",
                     "/data/nas smb3 //nas/x",
                     "/proc/fs/nfsd nfsd nfsd"}
      << "/home/ann"
      << QStringList{"/", "/home/ann", "/data/nas", "/home/ann/remote", "/mnt/share", "/srv/nfs"};
  QTest::newRow("each root once; media folders themselves only for a device")
      << QStringList{"/media/ann/USB vfat /dev/sdb1",
                     "/media/ann/USB/ vfat /dev/sdb1",
                     "/media autofs systemd-1",
                     "/mnt tmpfs tmpfs",
                     "/media/ram ramfs ramfs",
                     "/mnt/loose ext4 loose",
                     "/ ext4 /dev/sda1"}
      << "/home/ann/" << QStringList{"/", "/home/ann", "/media/ann/USB"};
  QTest::newRow("home at the root, or unknown")
      << QStringList{"/ btrfs /dev/sda1", "/mnt/disk btrfs /dev/sdb1"} << "/"
      << QStringList{"/", "/mnt/disk"};
  QTest::newRow("no mounts read") << QStringList{} << "" << QStringList{"/"};
}

void FrmTerrainTest::drivesOfTheMounts() {
  QFETCH(QStringList, mounts);
  QFETCH(QString, home);
  QFETCH(QStringList, drives);
  QList<Mount> table;
  for (const QString& line : mounts) {
    const QStringList field = line.split(u' ');
    table.append({field[0], field[1].toUtf8(), field[2].toUtf8()});
  }
  QCOMPARE(UserDrives(table, home), drives);
}

// The copy a run makes shows in the file list afterwards, and the picked
// file stays selected.
void FrmTerrainTest::runRefreshesTheFileList() {
  sheet::MemorySheet& codes = disk_.files[maps_.toStdString() + "/survey.xls"].sheets[u"Codes"];
  codes.Set("A1", u"sM");
  codes.Set("A2", u"END");
  click("lbFile", QStringLiteral("survey.xls"));
  // The memory engine writes no real file: the copy is put on the disk at
  // the run's last wait, as a real engine's save would have.
  const QString copy = QStringLiteral("surveyp12_21_2026_10_28_17.xls");
  engine_->atWait = [&] {
    if (!QFile::exists(maps_ + u'/' + copy)) makeFile(maps_ + u'/' + copy);
  };
  QTest::mouseClick(control("cmdAnal"), Qt::LeftButton);
  QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));

  QVERIFY(texts("lbFile").contains(copy));
  const QList<QListWidgetItem*> selected = control<QListWidget>("lbFile")->selectedItems();
  QCOMPARE(selected.size(), 1);
  QCOMPARE(selected[0]->text(), QStringLiteral("survey.xls"));
  QCOMPARE(frm_->state().SourceName, std::string("survey.xls"));

  // A workbook the patterns leave out, picked by name, stays listed and
  // selected through the refresh.
  makeFile(maps_ + QStringLiteral("/sheet.csv"));
  disk_.files[maps_.toStdString() + "/sheet.csv"].sheets[u"Codes"] = codes;
  frm_->ShowPicked(maps_ + QStringLiteral("/sheet.csv"));
  QTest::mouseClick(control("cmdAnal"), Qt::LeftButton);
  QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
  const QList<QListWidgetItem*> still = control<QListWidget>("lbFile")->selectedItems();
  QCOMPARE(still.size(), 1);
  QCOMPARE(still[0]->text(), QStringLiteral("sheet.csv"));
}

void FrmTerrainTest::showPicked_data() {
  QTest::addColumn<QString>("path");  // from the tree's top, or relative to maps/
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("closedFirst");
  QTest::newRow("absolute") << "maps/Upper.XLS"
                            << "maps"
                            << "Upper.XLS" << false;
  QTest::newRow("relative, in another folder") << "../other/other.xls"
                                               << "other"
                                               << "other.xls" << false;
  QTest::newRow("a name the patterns leave out") << "other/sheet.csv"
                                                 << "other"
                                                 << "sheet.csv" << false;
  QTest::newRow("after the window was closed") << "maps/book.xlsx"
                                               << "maps"
                                               << "book.xlsx" << true;
}

// A workbook given by path opens the window picked, ready for Analyze, and
// nothing runs.
void FrmTerrainTest::showPicked() {
  QFETCH(QString, path);
  QFETCH(QString, folder);
  QFETCH(QString, name);
  QFETCH(bool, closedFirst);
  const QString top = QDir(maps_).filePath(QStringLiteral(".."));
  makeFile(QDir::cleanPath(top + QStringLiteral("/other/sheet.csv")));
  if (closedFirst) {
    frm_->subWindow()->close();
    QTRY_VERIFY(!frm_->subWindow());
  }
  const QString given = path.startsWith(QLatin1String("..")) ? path : top + u'/' + path;
  frm_->ShowPicked(given);

  QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
  QVERIFY(frm_->subWindow() && frm_->subWindow()->isVisible());
  const QString where = QDir::cleanPath(top + u'/' + folder);
  QCOMPARE(control<FolderList>("lbDir")->path(), where);
  QCOMPARE(control<DriveList>("lbDrive")->drive(), DriveList::rootOf(where));
  const QList<QListWidgetItem*> selected = control<QListWidget>("lbFile")->selectedItems();
  QCOMPARE(selected.size(), 1);
  QCOMPARE(selected[0]->text(), name);
  QCOMPARE(frm_->state().SourceFolder, where.toStdString() + "/");
  QCOMPARE(frm_->state().SourceName, name.toStdString());
  QCOMPARE(statusText(), kPrompt);
  QVERIFY(disk_.files.empty());
}

void FrmTerrainTest::showPickedRefusesAMissingFile_data() {
  QTest::addColumn<QString>("path");  // from the tree's top
  QTest::addColumn<QString>("why");
  QTest::newRow("missing") << "maps/gone.xls"
                           << "no such file";
  QTest::newRow("a folder") << "maps/sub"
                            << "it is not a file";
}

// A path that names no file says so and leaves the window and the pick.
void FrmTerrainTest::showPickedRefusesAMissingFile() {
  QFETCH(QString, path);
  QFETCH(QString, why);
  click("lbFile", QStringLiteral("survey.xls"));
  const QString given = QDir(maps_).filePath(QStringLiteral("../") + path);
  frm_->ShowPicked(given);
  QCOMPARE(messages_, QStringList{"The workbook " + given + " cannot be opened: " + why + "."});
  QCOMPARE(control<FolderList>("lbDir")->path(), maps_);
  QCOMPARE(frm_->state().SourceName, std::string("survey.xls"));
}

}  // namespace solvane

QTEST_MAIN(solvane::FrmTerrainTest)
#include "frm_terrain_test.moc"
