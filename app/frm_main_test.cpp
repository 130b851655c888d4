/*
 * Drives a real main window through Qt Test and checks its stored placement, its menus and bars,
 * its About box, its hold on the analysis window and the toolbar's edit commands. Settings go to a
 * temporary folder and the workbook engine lives in memory. Before each test the store is emptied
 * and the clipboard set to "sentinel", so that a command that did nothing can be told from one
 * that wrote. The window reads its settings when first shown and writes them when closed, so a
 * test stores values before start() and reads them back after close().
 */
#include "app/frm_main.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "analysis/frm_terrain.h"
#include "analysis/window_test_support.h"
#include "app/app_identity.h"
#include "app/mod_gen.h"
#include "app/rich_text_box.h"
#include "app/rtf.h"
#include "sheet/memory/memory_engine.h"

namespace solvane {
namespace {

// Spells the names out rather than sharing the window's constants, so that a renamed key shows up
// as a failing test. A key that was never written reads as an empty string, which is how the tests
// recognise "not stored".
QString Stored(const char* key) {
  QSettings settings(QStringLiteral("Solvane"), QStringLiteral("Solvane"));
  return settings.value(QStringLiteral("Settings/") + QLatin1String(key)).toString();
}

// The value goes in as text, the form the window parses on loading. It has an effect only on a
// window shown afterwards, since the placement is read once, at the first showing.
void Store(const char* key, const QString& value) {
  QSettings settings(QStringLiteral("Solvane"), QStringLiteral("Solvane"));
  settings.setValue(QStringLiteral("Settings/") + QLatin1String(key), value);
}

// A twip is 1/1440 inch. At 96 dpi a pixel is 15 twips, so 1000 gives 66.67, rounded to 67, 6500
// gives 433 and 420 gives 28. One resolution serves both directions here, while the window takes
// its horizontal and vertical ones separately.
int Pixels(float twips) {
  return qRound(twips * QGuiApplication::primaryScreen()->logicalDotsPerInch() / 1440);
}

// Searches the whole tree below `window`, not just its direct children. A missing object ends the
// run through qFatal: QVERIFY returns without a value and so cannot stand in a function that
// returns a pointer, and the callers dereference the result at once.
template <typename T = QAction>
T* Named(QObject& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("no %s", name);
  return found;
}

// Positions lie between characters, counted from 0: in "Hello brave world", 6 to 11 is "brave".
// The first setPosition also places the anchor, and KeepAnchor stretches the selection from there.
// The cursor is separate from the widget's own, so nothing is selected on screen until
// setTextCursor hands it over.
void Select(QTextEdit& edit, int from, int to) {
  QTextCursor cursor(edit.document());
  cursor.setPosition(from);
  cursor.setPosition(to, QTextCursor::KeepAnchor);
  edit.setTextCursor(cursor);
}

// The plain text form, which is also where EditCopy puts its markup.
QString Clipboard() { return QGuiApplication::clipboard()->text(); }

// An rtfText that takes plain text but has no rich text to give.
class PlainTextOnly : public QTextEdit {
  Q_OBJECT
  Q_PROPERTY(QString SelText READ selText WRITE setSelText)

 public:
  using QTextEdit::QTextEdit;
  QString selText() const { return textCursor().selectedText(); }
  // Inserting replaces the selection, so an empty text deletes it, which is what Cut relies on.
  // textCursor() returns a copy, but an edit through the copy still changes the document.
  void setSelText(const QString& text) { textCursor().insertText(text); }
};

}  // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot whose name ends
// in _data is no test itself: it fills the table of rows for the test it is named after, which
// then runs once for each row.
class FrmMainTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test knows these three by name: initTestCase runs once before the first test, init and
  // cleanup around each test, and around each row of a test that has a table.
  void initTestCase();
  void init();
  void cleanup();

  void startUpShowsTheLoadedWindow();
  void firstStartWithNothingStored();
  void statusBarPanels_data();
  void statusBarPanels();
  void narrowStatusBar_data();
  void narrowStatusBar();
  void storedLeftEdge();
  void unmovedCloseWritesWhatWasRead_data();
  void unmovedCloseWritesWhatWasRead();
  void minimisedCloseWritesNothing();
  void maximisedCloseAndNextStart();
  void aboutShowsTheVersion();
  void namedAsTheDesktopEntry();
  void openWorkbookGivenByName();
  void loadTwiceGivesOneAnalysisWindow();
  void loadAfterCloseKeepsTheState();
  void exitWithTheAnalysisWindowOpen();
  void dispatchByExactKey_data();
  void dispatchByExactKey();
  void formattingCrossesChildren();
  void buttonsWithoutRichText_data();
  void buttonsWithoutRichText();
  void cutRemovesTheSelectionWhenCopyFails();

 private:
  std::unique_ptr<frmMain> start();
  QMdiSubWindow* addRichChild(frmMain& window, const QString& text);
  QMdiSubWindow* addChild(frmMain& window, QTextEdit* rtfText, const QString& text);

  QTemporaryDir settingsDir_;
  // Declared before the engine built on it, and so destroyed after it. The engine and the clock in
  // turn outlive the windows, as frmMain requires, because each window is local to one test.
  sheet::MemoryDisk disk_;
  std::unique_ptr<sheet::MemoryWorkbooks> engine_;
  FixedClock clock_;
};

// The settings path must be redirected before the first QSettings is made, since a changed path
// does not reach objects that already exist. init() makes the first one, and it runs after this.
void FrmMainTest::initTestCase() {
  QStandardPaths::setTestModeEnabled(true);
  QVERIFY(settingsDir_.isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
  engine_ = std::make_unique<sheet::MemoryWorkbooks>(disk_);
}

// Without the clearing, the placement written by one test's close would become the next test's
// starting point.
void FrmMainTest::init() {
  QSettings(QStringLiteral("Solvane"), QStringLiteral("Solvane")).clear();
  QGuiApplication::clipboard()->setText(QStringLiteral("sentinel"));
}

void FrmMainTest::cleanup() { QTest::qWait(0); }  // lets closed sub-windows go

// Waits for the exposure, not just for show(): loading happens in the show event, but where the
// frame's size was still unknown the window gets its final place and size only at its first
// exposure. Geometry read earlier could be wrong.
std::unique_ptr<frmMain> FrmMainTest::start() {
  auto window = std::make_unique<frmMain>(*engine_, clock_);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) qFatal("the main window was not shown");
  return window;
}

QMdiSubWindow* FrmMainTest::addRichChild(frmMain& window, const QString& text) {
  return addChild(window, new RichTextBox, text);
}

// A child holding `rtfText`, made the active one.
QMdiSubWindow* FrmMainTest::addChild(frmMain& window, QTextEdit* rtfText, const QString& text) {
  // The control sits inside a plain widget instead of being the sub-window's content itself, so
  // the commands have to find it by searching the content's children. Ownership runs from the
  // sub-window through the content to the control, so callers delete nothing.
  auto* content = new QWidget;
  rtfText->setParent(content);
  rtfText->setObjectName(QStringLiteral("rtfText"));
  rtfText->setPlainText(text);
  (new QVBoxLayout(content))->addWidget(rtfText);
  QMdiSubWindow* child = window.findChild<QMdiArea*>()->addSubWindow(content);
  child->show();
  // The commands act on the area's current sub-window, so with two children the one added last is
  // their target.
  window.findChild<QMdiArea*>()->setActiveSubWindow(child);
  return child;
}

void FrmMainTest::startUpShowsTheLoadedWindow() {
  // There is no window until StartUp(). The title "&File" proves that loading ran as well, since
  // until then the menu bears its design number, 1000.
  ModGen modGen(*engine_, clock_);
  QVERIFY(!modGen.mainWindow());
  modGen.StartUp();
  frmMain* window = modGen.mainWindow();
  QVERIFY(window && window->isVisible());
  QCOMPARE(window->windowTitle(), QStringLiteral("Solvane"));
  QCOMPARE(Named<QMenu>(*window, "mnuFile")->title(), QStringLiteral("&File"));
}

// The load step turns every numbered design text into its text; the window
// stands where the defaults put it.
void FrmMainTest::firstStartWithNothingStored() {
  // Built without start() so that the caption can be seen before the first showing, while it is
  // still the number 1001.
  auto window = std::make_unique<frmMain>(*engine_, clock_);
  QCOMPARE(Named(*window, "mnuFileLoad")->text(), QStringLiteral("1001"));
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));

  // The defaults describe the outer frame, so frameGeometry() is compared and not geometry(). At
  // 96 dpi the rectangle stands at 67, 67 and measures 433 by 433 pixels.
  QCOMPARE(window->frameGeometry(), QRect(Pixels(1000), Pixels(1000), Pixels(6500), Pixels(6500)));
  QVERIFY(!window->isMaximized() && !window->isMinimized());
  QCOMPARE(window->windowTitle(), QStringLiteral("Solvane"));

  QCOMPARE(Named<QMenu>(*window, "mnuFile")->title(), QStringLiteral("&File"));
  QCOMPARE(Named<QMenu>(*window, "mnuHelp")->title(), QStringLiteral("&Help"));
  // Captions are compared exactly, including the space that ends "&About ".
  const std::pair<const char*, const char*> items[] = {{"mnuFileLoad", "&Load Excel Terrain Sheet"},
                                                       {"mnuFileExit", "E&xit"},
                                                       {"mnuHelpAbout", "&About "}};
  for (const auto& [name, text] : items) {
    QAction* item = Named(*window, name);
    QCOMPARE(item->text(), QString::fromLatin1(text));
    QVERIFY(item->shortcut().isEmpty());
  }
  for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
    for (QAction* action : menu->actions()) QVERIFY(!action->isSeparator());
  }

  auto* toolbar = Named<QToolBar>(*window, "tbToolBar");
  QStringList keys, tips;
  for (QAction* button : toolbar->actions()) {
    keys << button->objectName();
    tips << button->toolTip();
    // Holds whether the icon came from the desktop's theme or from the program's own picture,
    // which the toolbar passes as the fallback.
    QVERIFY(!button->icon().pixmap(16, 16).isNull());
    QCOMPARE(toolbar->widgetForAction(button)->size(), QSize(23, 22));
  }
  QCOMPARE(keys, (QStringList{"Cut", "Copy", "Paste"}));
  QCOMPARE(tips, (QStringList{"Cut", "Copy", "Paste"}));
  QCOMPARE(toolbar->height(), Pixels(420));
}

void FrmMainTest::statusBarPanels_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("timeFormat");
  // The window cuts the seconds out of the locale's format together with the separator before
  // them, so "HH:mm:ss" becomes "HH:mm". The Finnish row covers a dot as separator.
  QTest::newRow("C, whose short form has seconds") << "C"
                                                   << "HH:mm";
  QTest::newRow("en_US") << "en_US"
                         << "h:mm AP";
  QTest::newRow("fi_FI") << "fi_FI"
                         << "H.mm";
}

// "Status", then the date in the locale's short form and the time in hours
// and minutes, each panel at least 1440 twips wide.
void FrmMainTest::statusBarPanels() {
  QFETCH(QString, locale);
  QFETCH(QString, timeFormat);
  const QLocale original;
  // The panels get their first texts while the window is being constructed, so the locale must be
  // set before start(). It is put back before any check, because a failing check leaves the
  // function at once and would pass the changed locale on to later tests.
  QLocale::setDefault(QLocale(locale));
  const auto window = start();
  QLocale::setDefault(original);

  // The labels come back in the order they were added to the strip, which makes index 0 the
  // "Status" panel, 1 the date and 2 the time.
  const QList<QLabel*> panels = Named<QStatusBar>(*window, "sbStatusBar")->findChildren<QLabel*>();
  QCOMPARE(panels.size(), 3);
  QCOMPARE(panels[0]->text(), QStringLiteral("Status"));
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale shown(locale);
  // The minute may turn between the window's reading and this one.
  QVERIFY2(panels[1]->text() == shown.toString(now.date(), QLocale::ShortFormat) ||
               now.time() < QTime(0, 1),
           qPrintable(panels[1]->text()));
  // The second comparison accepts a text one minute old, for the case that the clock moved on
  // after the panel was filled.
  QVERIFY2(panels[2]->text() == shown.toString(now.time(), timeFormat) ||
               panels[2]->text() == shown.toString(now.addSecs(-60).time(), timeFormat),
           qPrintable(panels[2]->text()));
  for (QLabel* panel : panels) QVERIFY(panel->width() >= Pixels(1440));
  QVERIFY(panels[0]->width() > panels[1]->width());  // the text panel takes what is left
}

void FrmMainTest::narrowStatusBar_data() {
  QTest::addColumn<int>("twips");  // the window's width; 0: as narrow as it goes
  QTest::addRow("room for all three") << 6500;
  // At 96 dpi this is 280 pixels, while three panels of at least 96 pixels need 288 before any
  // spacing.
  QTest::addRow("just under the panels' widths") << 4200;
  QTest::addRow("as narrow as the window goes") << 0;
}

// However narrow the window, each panel keeps its minimum width and its
// text, and no panel covers another: a status bar too narrow for them cuts
// them off at its right edge.
void FrmMainTest::narrowStatusBar() {
  QFETCH(int, twips);
  const auto window = start();
  // The window cannot go below its minimum, so asking for less would leave the wait below hanging
  // until it times out. With 0 twips the minimum itself is used.
  const int width = std::max(Pixels(twips), window->minimumSizeHint().width());
  window->resize(width, window->height());
  // The resize may pass through the window manager and arrive later, hence the retry. The events
  // processed next let the status bar and its strip lay themselves out before they are measured.
  QTRY_COMPARE(window->width(), width);
  QCoreApplication::processEvents();

  auto* bar = Named<QStatusBar>(*window, "sbStatusBar");
  const QList<QLabel*> panels = bar->findChildren<QLabel*>();
  QCOMPARE(panels.size(), 3);
  QCOMPARE(panels[0]->text(), QStringLiteral("Status"));
  // The first pixel still free after the panels seen so far. QRect::right() is the last pixel
  // inside, so one is added: a panel at 0 that is 96 wide has right() 95, and the next may begin
  // at 96.
  int right = 0;
  for (QLabel* panel : panels) {
    // Mapped into the status bar's coordinates, because a panel's own position is relative to the
    // strip that holds it.
    const QRect at(panel->mapTo(bar, QPoint(0, 0)), panel->size());
    QVERIFY2(at.width() >= Pixels(1440), qPrintable(panel->text()));
    QVERIFY2(at.width() >= panel->sizeHint().width(), qPrintable(panel->text()));
    QVERIFY2(at.left() >= right, qPrintable(panel->text()));
    right = at.right() + 1;
  }
  QVERIFY(panels[0]->mapTo(bar, QPoint(0, 0)).x() < Pixels(200));
  if (twips == 6500) {
    QVERIFY(right <= bar->width());  // all on view, the last near the right edge
    QVERIFY(right > bar->width() - Pixels(600));
  } else {
    QVERIFY(right > bar->width());  // cut off at the right edge
  }
}

// A left edge 3000 twips from the screen's edge is stored as the digits 3000
// and brings the next start there.
void FrmMainTest::storedLeftEdge() {
  {
    // The inner block destroys this window before the next one starts.
    const auto window = start();
    window->move(Pixels(3000), window->pos().y());
    QTRY_COMPARE(window->frameGeometry().x(), Pixels(3000));
    window->close();
  }
  // At 96 dpi 3000 twips are exactly 200 pixels. That is not the pixel the default of 1000 gave,
  // so closing converts the pixels back, and 200 times 15 is 3000 again.
  QCOMPARE(Stored("MainLeft"), QStringLiteral("3000"));
  QCOMPARE(Stored("MainTop"), QStringLiteral("1000"));  // not moved: as read
  QCOMPARE(Stored("MainWidth"), QStringLiteral("6500"));

  const auto next = start();
  QCOMPARE(next->frameGeometry().x(), Pixels(3000));
}

void FrmMainTest::unmovedCloseWritesWhatWasRead_data() {
  QTest::addColumn<QStringList>("stored");  // left, top, width, height; empty: none
  QTest::addColumn<QStringList>("written");
  QTest::newRow("nothing stored") << QStringList() << QStringList{"1000", "1000", "6500", "6500"};
  // None of these is a whole number of pixels. At 96 dpi 1000.5 shows at pixel 67, -7 at 0,
  // 6502.25 at 433 and 5003 at 334; converted back they would be 1005, 0, 6495 and 5010. The
  // expected texts therefore appear only if the values read are kept.
  QTest::newRow("between pixels") << QStringList{"1000.5", "-7", "6502.25", "5003"}
                                  << QStringList{"1000.5", "-7", "6502.25", "5003"};
}

// Twips that fall between two pixels come back as they were read after a
// start and a close that moved nothing, however often that is repeated.
void FrmMainTest::unmovedCloseWritesWhatWasRead() {
  QFETCH(QStringList, stored);
  QFETCH(QStringList, written);
  const char* keys[] = {"MainLeft", "MainTop", "MainWidth", "MainHeight"};
  for (int i = 0; i < stored.size(); ++i) Store(keys[i], stored[i]);
  // The second round reads what the first wrote, so a value that drifts a little at each close is
  // caught too.
  for (int round = 1; round <= 2; ++round) {
    const auto window = start();
    window->close();
    for (int i = 0; i < 4; ++i) QCOMPARE(Stored(keys[i]), written[i]);
  }
}

void FrmMainTest::minimisedCloseWritesNothing() {
  Store("MainLeft", QStringLiteral("1500"));
  Store("MainTop", QStringLiteral("1200"));
  const auto window = start();
  QSignalSpy written(window.get(), &frmMain::placementWritten);
  // The move matters: without it, a close that wrote the placement could store the same 1500 and
  // 1200 again and go unnoticed.
  window->move(Pixels(4500), Pixels(4500));
  window->showMinimized();
  QTRY_VERIFY(window->isMinimized());
  window->close();
  QCOMPARE(written.count(), 0);
  QCOMPARE(Stored("MainLeft"), QStringLiteral("1500"));
  QCOMPARE(Stored("MainTop"), QStringLiteral("1200"));
  // This key was not stored beforehand, so a close that wrote would have left a number here.
  QVERIFY(Stored("MainWidth").isEmpty());
}

void FrmMainTest::maximisedCloseAndNextStart() {
  QRect maximised;
  {
    const auto window = start();
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    // The maximised state can be reported before the new size arrives, so the test also waits for
    // the frame to outgrow its default width before recording it.
    QTRY_VERIFY(window->frameGeometry().width() > Pixels(6500));
    maximised = window->frameGeometry();
    window->close();
  }
  const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
  // The frame no longer has the width that was read, so the pixels are converted: 1920 pixels at
  // 96 dpi are stored as 28800.
  QCOMPARE(Stored("MainWidth"), QString::number(maximised.width() * 1440 / dpi));
  QCOMPARE(Stored("MainHeight"), QString::number(maximised.height() * 1440 / dpi));

  const auto next = start();
  // Just the rectangle is stored, not the maximised state: the next window is a normal one that
  // has the same outer frame.
  QVERIFY(!next->isMaximized());
  QCOMPARE(next->frameGeometry(), maximised);
}

void FrmMainTest::aboutShowsTheVersion() {
  const auto window = start();
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::Critical;
  QList<QAbstractButton*> buttons;
  bool okButton = false;
  int width = 0, titleNeeds = 0;
  // Queued before the menu item is triggered, because the modal box holds up that call until it is
  // dismissed; the timer fires inside the box's own event loop. Findings are copied out and
  // checked afterwards, since a failing QCOMPARE here would leave just the lambda, with the box
  // still open. If no box is found, the initial values fail the checks.
  QTimer::singleShot(0, this, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // The window manager draws the caption in its title bar, often in bold,
    // beside the box's icon and its buttons: the box must be wide enough
    // for all of them, or the caption is cut off.
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    // Four title bar heights are allowed for the icon and the buttons beside the caption.
    const int bar = box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
    titleNeeds = QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 4 * bar;
    width = box->width();
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->buttons();
    okButton = box->button(QMessageBox::Ok) != nullptr;
    box->button(QMessageBox::Ok)->click();
  });
  Named(*window, "mnuHelpAbout")->trigger();
  QCOMPARE(text, QStringLiteral("Version 1.0.0"));
  QCOMPARE(title, QStringLiteral("Solvane"));
  QCOMPARE(icon, QMessageBox::Information);
  QCOMPARE(buttons.size(), 1);
  QVERIFY(okButton);
  QVERIFY2(width >= titleNeeds, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(titleNeeds)));
}

// The program names the desktop entry it is installed with, and its
// windows' class is the one the entry says, so that a dock shows the
// running window under the launcher's icon.
void FrmMainTest::namedAsTheDesktopEntry() {
  const QString name = QCoreApplication::applicationName();
  // The application's name is global to the process, so the guard restores it even when a check
  // below ends the test early.
  const auto restore = qScopeGuard([&name] { QCoreApplication::setApplicationName(name); });
  NameApplication();
  QCOMPARE(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"),
           QStringLiteral(SOLVANE_INSTALLED_ENTRY_NAME));
  // A desktop entry has the form of an INI file, so QSettings can read it with the group name as
  // its section.
  QSettings entry(QStringLiteral(SOLVANE_DESKTOP_ENTRY), QSettings::IniFormat);
  entry.beginGroup(QStringLiteral("Desktop Entry"));
  // Qt gives its windows the application's name as their class.
  QCOMPARE(entry.value(QStringLiteral("StartupWMClass")).toString(),
           QCoreApplication::applicationName());
  QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Solvane"));
}

// What a file given on the command line does: the analysis window opens
// with it picked; a file that is not there is said in a box over the main
// window, which stays.
void FrmMainTest::openWorkbookGivenByName() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString book = folder.filePath(QStringLiteral("book.xlsx"));
  QFile file(book);
  // Opening for writing creates the file. It stays empty, which is enough here: the test looks at
  // which workbook is picked, not at its content.
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();

  const auto window = start();
  QString said;
  // Answers the message box from inside its event loop, as the call that shows it does not return
  // before.
  QTimer::singleShot(0, this, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    said = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  const QString gone = folder.filePath(QStringLiteral("gone.xlsx"));
  window->openWorkbook(gone);
  QCOMPARE(said, "The workbook " + gone + " cannot be opened: no such file.");
  QVERIFY(window->isVisible());
  auto* terrain = window->findChild<frmTerrain*>();
  // The refused file did not even create the sub-window; the existing file below does.
  QVERIFY(!terrain->subWindow());

  window->openWorkbook(book);
  QVERIFY(terrain->subWindow() && terrain->subWindow()->isVisible());
  QCOMPARE(terrain->state().SourceFolder, QDir::cleanPath(folder.path()).toStdString() + "/");
  QCOMPARE(terrain->state().SourceName, std::string("book.xlsx"));
}

void FrmMainTest::loadTwiceGivesOneAnalysisWindow() {
  const auto window = start();
  Named(*window, "mnuFileLoad")->trigger();
  Named(*window, "mnuFileLoad")->trigger();
  const QList<QMdiSubWindow*> children = window->findChild<QMdiArea*>()->subWindowList();
  QCOMPARE(children.size(), 1);
  QVERIFY(children[0]->isVisible());
  // The second click brings back the same sub-window, and the analysis form agrees with the
  // workspace about which one it is.
  QCOMPARE(children[0], window->findChild<frmTerrain*>()->subWindow());
}

void FrmMainTest::loadAfterCloseKeepsTheState() {
  const auto window = start();
  Named(*window, "mnuFileLoad")->trigger();
  auto* terrain = window->findChild<frmTerrain*>();
  QMdiSubWindow* child = terrain->subWindow();
  // State is set directly instead of by running an analysis. The log line reaches the text box
  // with some delay, so the test waits for it before taking the text to compare.
  terrain->state().SourceFolder = "/data/";
  terrain->state().SourceName = "codes.xls";
  terrain->state().StatusLog.Add(u"Beginning processing.");
  QTRY_VERIFY(Named<QPlainTextEdit>(*child, "tbStatus")
                  ->toPlainText()
                  .startsWith(QLatin1String("Beginning processing.")));
  const QString status = Named<QPlainTextEdit>(*child, "tbStatus")->toPlainText();

  Named<QPushButton>(*child, "cmdClose")->click();
  QVERIFY(!child->isVisible());
  Named(*window, "mnuFileLoad")->trigger();

  // The very same object, so the Close button only hid the sub-window, and its widgets kept their
  // contents.
  QCOMPARE(terrain->subWindow(), child);
  QVERIFY(child->isVisible());
  QCOMPARE(Named<QPlainTextEdit>(*child, "tbStatus")->toPlainText(), status);
  QCOMPARE(terrain->state().SourceName, std::string("codes.xls"));
  QCOMPARE(window->findChild<QMdiArea*>()->subWindowList().size(), 1);
}

void FrmMainTest::exitWithTheAnalysisWindowOpen() {
  const auto window = start();
  Named(*window, "mnuFileLoad")->trigger();
  auto* terrain = window->findChild<frmTerrain*>();
  QVERIFY(terrain->subWindow()->isVisible());
  // Watches from before the exit, so that a placement written twice, once by the command and once
  // by the close event, would be counted.
  QSignalSpy written(window.get(), &frmMain::placementWritten);

  Named(*window, "mnuFileExit")->trigger();
  QTest::qWait(0);

  QCOMPARE(written.count(), 1);
  QVERIFY(!window->isVisible());
  // The analysis form itself belongs to the main window, which is closed but not yet destroyed, so
  // the pointer can still be used after the sub-window is gone.
  QVERIFY(!terrain->subWindow());  // its own close ends the widgets
  QCOMPARE(Stored("MainLeft"), QStringLiteral("1000"));
}

void FrmMainTest::dispatchByExactKey_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("clipboardText");  // "rtf": the selection's markup
  QTest::addColumn<QString>("text");
  // The selection is "brave" without the spaces around it, so cutting it leaves two spaces, and
  // pasting puts "sentinel" exactly in its place.
  const QString untouched = QStringLiteral("Hello brave world");
  QTest::newRow("Copy") << "Copy"
                        << "rtf" << untouched;
  QTest::newRow("Cut") << "Cut"
                       << "rtf"
                       << "Hello  world";
  QTest::newRow("Paste") << "Paste"
                         << "sentinel"
                         << "Hello sentinel world";
  // Near misses in case and spacing, an unknown name and an empty one: each must leave both the
  // text and the clipboard alone.
  for (const char* other : {"cut", "COPY", "paste", "Cut ", "Delete", ""}) {
    QTest::addRow("other key \"%s\"", other)
        << QString::fromLatin1(other) << "sentinel" << untouched;
  }
}

// The toolbar's own buttons for the three keys, an added one for the others.
void FrmMainTest::dispatchByExactKey() {
  QFETCH(QString, key);
  QFETCH(QString, clipboardText);
  QFETCH(QString, text);
  const auto window = start();
  QMdiSubWindow* child = addRichChild(*window, QStringLiteral("Hello brave world"));
  auto* rtfText = Named<RichTextBox>(*child, "rtfText");
  Select(*rtfText, 6, 11);
  auto* toolbar = Named<QToolBar>(*window, "tbToolBar");
  QAction* button = nullptr;
  for (QAction* action : toolbar->actions()) {
    if (action->objectName() == key) button = action;
  }
  // An added action is reported by the same toolbar signal as the built-in ones, so it reaches the
  // same dispatcher, which looks only at the object name.
  if (!button) {
    button = toolbar->addAction(QString());
    button->setObjectName(key);
  }

  button->trigger();

  QCOMPARE(rtfText->toPlainText(), text);
  // "rtf" is a marker in the table, not the expected text. The markup is checked by reading it
  // back, so the test does not depend on how it is written.
  if (clipboardText == QLatin1String("rtf")) {
    QVERIFY(IsRtf(Clipboard()));
    QCOMPARE(ReadRtf(Clipboard()).toPlainText(), QStringLiteral("brave"));
  } else {
    QCOMPARE(Clipboard(), clipboardText);
  }
  if (key == QLatin1String("Copy"))
    QCOMPARE(rtfText->textCursor().selectedText(), QStringLiteral("brave"));
}

// Copied from one child's rtfText and pasted into another's, then cut from
// there: the pasted text reads back as the very markup that was copied.
void FrmMainTest::formattingCrossesChildren() {
  const auto window = start();
  QMdiSubWindow* first = addRichChild(*window, QString());
  auto* source = Named<RichTextBox>(*first, "rtfText");
  QTextCursor cursor(source->document());
  QTextCharFormat format;
  cursor.insertText(QStringLiteral("plain "), format);
  format.setFontWeight(QFont::Bold);
  format.setFontItalic(true);
  format.setFontUnderline(true);
  format.setFontFamilies({QStringLiteral("DejaVu Serif")});
  format.setFontPointSize(17);
  format.setForeground(QColor(0, 128, 0));
  cursor.insertText(QStringLiteral("dressed"), format);
  // Starts inside the plain run and ends after the dressed one, taking "ain dressed", so the
  // markup must carry two different formats.
  Select(*source, 2, 13);
  Named(*window, "Copy")->trigger();
  const QString copied = Clipboard();
  QVERIFY(IsRtf(copied));

  QMdiSubWindow* second = addRichChild(*window, QStringLiteral("[old]"));
  auto* target = Named<RichTextBox>(*second, "rtfText");
  // A default font unlike the source's: pasted text that lost its own font would take on this one,
  // and the markup compared below would differ.
  QFont other(QStringLiteral("DejaVu Sans Mono"));
  other.setPointSize(9);
  target->document()->setDefaultFont(other);
  Select(*target, 1, 4);
  Named(*window, "Paste")->trigger();

  QCOMPARE(target->toPlainText(), QStringLiteral("[ain dressed]"));
  QTextCursor at(target->document());
  // A cursor reports the format of the character before it. In "[ain dressed]" position 8 follows
  // the first "e" of "dressed", well inside the bold run.
  at.setPosition(8);
  QVERIFY(at.charFormat().font().bold());
  QCOMPARE(at.charFormat().fontPointSize(), 17.0);
  // The eleven pasted characters without the brackets, which belong to the old text.
  Select(*target, 1, 12);
  QCOMPARE(target->selRtf(), copied);

  // Clears away the earlier copy; otherwise a Cut that copied nothing would still find the
  // expected markup there.
  QGuiApplication::clipboard()->setText(QStringLiteral("sentinel"));
  Named(*window, "Cut")->trigger();
  QCOMPARE(target->toPlainText(), QStringLiteral("[]"));
  QCOMPARE(Clipboard(), copied);
  QCOMPARE(source->toPlainText(), QStringLiteral("plain dressed"));
}

void FrmMainTest::buttonsWithoutRichText_data() {
  QTest::addColumn<bool>("analysisWindow");
  QTest::addColumn<QString>("key");
  for (const char* key : {"Cut", "Copy", "Paste"}) {
    QTest::addRow("no child, %s", key) << false << QString::fromLatin1(key);
    QTest::addRow("analysis window, %s", key) << true << QString::fromLatin1(key);
  }
}

// In both cases the search for rtfText is refused, once for want of a sub-window and once because
// the analysis window has no such control. The refusal must end the command silently, without a
// message box.
void FrmMainTest::buttonsWithoutRichText() {
  QFETCH(bool, analysisWindow);
  QFETCH(QString, key);
  const auto window = start();
  QPlainTextEdit* status = nullptr;
  QString before;
  if (analysisWindow) {
    Named(*window, "mnuFileLoad")->trigger();
    QMdiSubWindow* child = window->findChild<frmTerrain*>()->subWindow();
    // Confirms that the analysis window really is the commands' target; otherwise these rows would
    // merely repeat the ones without a child.
    QCOMPARE(window->findChild<QMdiArea*>()->currentSubWindow(), child);
    status = Named<QPlainTextEdit>(*child, "tbStatus");
    // With everything selected, a command that wrongly fell back on this text box would visibly
    // change it or the clipboard.
    status->selectAll();
    before = status->toPlainText();
  }
  Named(*window, key.toLatin1().constData())->trigger();
  QCOMPARE(Clipboard(), QStringLiteral("sentinel"));
  if (status) QCOMPARE(status->toPlainText(), before);
  QVERIFY(!QApplication::activeModalWidget());
}

// Cut's two steps stand apart: the copy fails on a control without SelRTF,
// and the selection is still removed.
void FrmMainTest::cutRemovesTheSelectionWhenCopyFails() {
  const auto window = start();
  auto* rtfText = new PlainTextOnly;
  addChild(*window, rtfText, QStringLiteral("Hello brave world"));
  // Takes "brave" and the space after it, so that the cut leaves "Hello world" with a single
  // space.
  Select(*rtfText, 6, 12);

  // Copy and Paste both need SelRTF, which this control lacks, so neither may change anything. Cut
  // then shows that its second step, through SelText, runs although its first was refused.
  Named(*window, "Copy")->trigger();
  Named(*window, "Paste")->trigger();
  QCOMPARE(rtfText->toPlainText(), QStringLiteral("Hello brave world"));
  Named(*window, "Cut")->trigger();
  QCOMPARE(rtfText->toPlainText(), QStringLiteral("Hello world"));
  QCOMPARE(Clipboard(), QStringLiteral("sentinel"));
}

}  // namespace solvane

// Supplies main() with the application object that widgets need. The moc include after it is
// required because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(solvane::FrmMainTest)
#include "frm_main_test.moc"
