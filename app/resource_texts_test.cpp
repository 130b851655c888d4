#include "app/resource_texts.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "app/controls.h"

// Carries the type name "TabStrip" without being a tab bar: its tabs cannot
// be listed.
class TabStrip : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
};

namespace solvane {
namespace {

const StringTable& TestStrings() {
  static const StringTable table{
      {12, QStringLiteral("Twelve")},    {1000, QStringLiteral("&File")},
      {1002, QStringLiteral("E&xit")},   {1014, QStringLiteral("&Help")},
      {1015, QStringLiteral("&About ")}, {1016, QStringLiteral("Cut")},
      {1017, QStringLiteral("Copy")},    {1018, QStringLiteral("Paste")},
  };
  return table;
}

// The window must already have a layout. It becomes the control's parent and deletes it, so the
// returned pointer is valid only as long as the window.
template <typename T>
T* Add(QWidget& window, const char* name) {
  auto* control = new T(&window);
  control->setObjectName(QString::fromLatin1(name));
  window.layout()->addWidget(control);
  return control;
}

// Qt's widgets and actions declare no "Tag", so setProperty adds it as a dynamic property.
void Tag(QObject* object, const QString& tag) { object->setProperty("Tag", tag); }

QPushButton* Button(QWidget& window, const char* name, const QString& tag,
                    const QString& tip = {}) {
  auto* button = Add<QPushButton>(window, name);
  // "design" marks an untouched caption: a row that still expects it says that the step was
  // skipped.
  button->setText(QStringLiteral("design"));
  button->setToolTip(tip);
  Tag(button, tag);
  return button;
}

// A window with one control of every kind the routine tells apart, each
// carrying design texts that name entries by number, or fail to.
std::unique_ptr<QWidget> MakeWindow() {
  auto window = std::make_unique<QWidget>();
  window->setObjectName(QStringLiteral("frmTest"));
  window->setWindowTitle(QStringLiteral("design"));
  Tag(window.get(), QStringLiteral("1014"));
  new QVBoxLayout(window.get());

  const std::pair<const char*, QString> labels[] = {
      {"lblEmpty", QString()},
      {"lblHelp", QStringLiteral("1014")},
      {"lblPadded", QStringLiteral(" 1014\t")},
      {"lbl12abc", QStringLiteral("12abc")},
      {"lblHalf", QStringLiteral("1014.5")},  // rounds to the even 1014
  };
  for (const auto& [name, tag] : labels) {
    auto* label = Add<QLabel>(*window, name);
    label->setText(QStringLiteral("design"));
    label->setToolTip(QStringLiteral("1016"));
    Tag(label, tag);
  }

  auto* bar = Add<QMenuBar>(*window, "mnuBar");
  QMenu* menu = bar->addMenu(QStringLiteral("1000"));
  menu->setObjectName(QStringLiteral("mnuTop"));
  const std::pair<const char*, const char*> items[] = {
      {"mnuWord", "Word"}, {"mnuDash", "-"}, {"mnuExit", "1002"}, {"mnuMissing", "1003"}};
  for (const auto& [name, caption] : items) {
    menu->addAction(QString::fromLatin1(caption))->setObjectName(QString::fromLatin1(name));
  }

  auto* tabs = Add<QTabBar>(*window, "tabStrip");
  Tag(tabs, QStringLiteral("1000"));
  tabs->setToolTip(QStringLiteral("1000"));
  tabs->addTab(QStringLiteral("design0"));
  tabs->setTabData(0, QStringLiteral("12abc"));  // fails; its tip still runs
  tabs->setTabToolTip(0, QStringLiteral("1016"));
  tabs->addTab(QStringLiteral("design1"));
  tabs->setTabData(1, QStringLiteral("1000"));
  tabs->setTabToolTip(1, QStringLiteral("tip"));

  auto* tools = Add<QToolBar>(*window, "tbTools");
  Tag(tools, QStringLiteral("1000"));
  QAction* cut = tools->addAction(QStringLiteral("1000"));
  cut->setObjectName(QStringLiteral("Cut"));
  cut->setToolTip(QStringLiteral("1016"));
  Tag(cut, QStringLiteral("1000"));
  QAction* word = tools->addAction(QStringLiteral("design"));
  word->setObjectName(QStringLiteral("Word"));
  word->setToolTip(QStringLiteral("17abc"));

  auto* list = Add<QTreeWidget>(*window, "lvList");
  list->setHeaderLabels({QStringLiteral("design0"), QStringLiteral("design1")});
  list->headerItem()->setData(0, Qt::UserRole, QStringLiteral("1002"));
  list->headerItem()->setData(1, Qt::UserRole, QStringLiteral("x"));

  Button(*window, "cmd12abc", QStringLiteral("12abc"), QStringLiteral(" 1 0 1 8 pieces"));
  Button(*window, "cmdZero", QStringLiteral("0"), QStringLiteral("-5"));
  Button(*window, "cmdNegative", QStringLiteral("-5"));
  Button(*window, "cmdHuge", QStringLiteral("99999"), QStringLiteral("99999"));
  Button(*window, "cmdEmpty", QString(), QStringLiteral("tip"));
  Button(*window, "cmdMissing", QStringLiteral("13"));  // no entry 13

  auto* text = Add<QLineEdit>(*window, "txtBox");
  text->setText(QStringLiteral("design"));
  Tag(text, QStringLiteral("1014"));  // has no Caption
  text->setToolTip(QStringLiteral("1015"));

  auto* strip = Add<TabStrip>(*window, "tabUnlisted");
  Tag(strip, QStringLiteral("1000"));
  auto* after = Add<QLabel>(*window, "lblAfter");
  Tag(after, QStringLiteral("1002"));
  return window;
}

// "Caption" names the control's own property, "Tabs/1/Caption" one of an
// item of its collection.
QString Read(QObject& object, const QString& property) {
  // A path has one part or three: collection, index from 0, and property. A collection shorter
  // than expected makes at() throw instead of reading past its end.
  const QStringList path = property.split(u'/');
  if (path.size() == 1) return controls::get(object, property).toString();
  return controls::items(object, path[0]).at(path[1].toInt()).get(path[2]).toString();
}

}  // namespace

class ResourceTextsTest : public QObject {
  Q_OBJECT

 private slots:
  void texts_data();
  void texts();
  void font_data();
  void font();
  void emptyWindowTagKeepsCaption();
};

void ResourceTextsTest::texts_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("property");
  QTest::addColumn<QString>("expected");
  auto row = [](const char* control, const char* property, const QString& expected) {
    // The row's name joins control and property, as in "lblHelp.Caption", so a failure names the
    // text concerned.
    QTest::addRow("%s.%s", control, property)
        << QString::fromLatin1(control) << QString::fromLatin1(property) << expected;
  };
  row("frmTest", "Caption", QStringLiteral("&Help"));
  row("lblEmpty", "Caption", QStringLiteral("design"));
  row("lblHelp", "Caption", QStringLiteral("&Help"));
  row("lblHelp", "ToolTipText", QStringLiteral("1016"));
  row("lblPadded", "Caption", QStringLiteral("&Help"));
  row("lbl12abc", "Caption", QStringLiteral("design"));
  row("lblHalf", "Caption", QStringLiteral("&Help"));
  row("mnuTop", "Caption", QStringLiteral("&File"));
  row("mnuWord", "Caption", QStringLiteral("Word"));
  row("mnuDash", "Caption", QStringLiteral("-"));
  row("mnuExit", "Caption", QStringLiteral("E&xit"));
  row("mnuMissing", "Caption", QStringLiteral("1003"));
  row("cmd12abc", "Caption", QStringLiteral("Twelve"));
  row("cmd12abc", "ToolTipText", QStringLiteral("Paste"));
  row("cmdZero", "Caption", QStringLiteral("design"));
  row("cmdZero", "ToolTipText", QStringLiteral("-5"));
  row("cmdNegative", "Caption", QStringLiteral("design"));
  row("cmdHuge", "Caption", QStringLiteral("design"));
  row("cmdHuge", "ToolTipText", QStringLiteral("99999"));
  row("cmdEmpty", "Caption", QStringLiteral("design"));
  row("cmdEmpty", "ToolTipText", QStringLiteral("tip"));
  row("cmdMissing", "Caption", QStringLiteral("design"));
  row("txtBox", "Text", QStringLiteral("design"));
  row("txtBox", "ToolTipText", QStringLiteral("&About "));
  // The next two rows check the strip itself and the four after them its tabs, where tab 0 has a
  // bad tag but a good tip and tab 1 the reverse.
  row("tabStrip", "Tag", QStringLiteral("1000"));
  row("tabStrip", "ToolTipText", QStringLiteral("1000"));
  row("tabStrip", "Tabs/0/Caption", QStringLiteral("design0"));
  row("tabStrip", "Tabs/0/ToolTipText", QStringLiteral("Cut"));
  row("tabStrip", "Tabs/1/Caption", QStringLiteral("&File"));
  row("tabStrip", "Tabs/1/ToolTipText", QStringLiteral("tip"));
  row("tbTools", "ToolTipText", QString());
  row("tbTools", "Buttons/0/ToolTipText", QStringLiteral("Cut"));
  row("tbTools", "Buttons/0/Caption", QStringLiteral("1000"));
  row("tbTools", "Buttons/0/Tag", QStringLiteral("1000"));
  row("tbTools", "Buttons/1/ToolTipText", QStringLiteral("17abc"));
  row("lvList", "ColumnHeaders/0/Text", QStringLiteral("E&xit"));
  row("lvList", "ColumnHeaders/1/Text", QStringLiteral("design1"));
  row("tabUnlisted", "Tag", QStringLiteral("1000"));
  row("lblAfter", "Caption", QStringLiteral("E&xit"));
}

// Each row holds after one call and still holds after a second one.
void ResourceTextsTest::texts() {
  QFETCH(QString, control);
  QFETCH(QString, property);
  QFETCH(QString, expected);
  const auto window = MakeWindow();
  QObject* object =
      control == window->objectName() ? window.get() : window->findChild<QObject*>(control);
  QVERIFY(object);
  for (int call = 1; call <= 2; ++call) {
    ApplyResourceTexts(*window, TestStrings());
    QCOMPARE(Read(*object, property), expected);
  }
}

void ResourceTextsTest::font_data() {
  QTest::addColumn<QString>("sizeText");
  QTest::addColumn<int>("expectedSize");
  // Must equal the point size font() sets before the call, so that these rows hold only when the
  // size step was skipped.
  const int design = 13;
  QTest::newRow("9.5 rounds to 10") << QStringLiteral("9.5") << 10;
  QTest::newRow("8.5 rounds to 8") << QStringLiteral("8.5") << 8;
  QTest::newRow("blanks around") << QStringLiteral(" 11 ") << 11;
  QTest::newRow("not a number") << QStringLiteral("12abc") << design;
  QTest::newRow("zero is refused") << QStringLiteral("0") << design;
  QTest::newRow("out of range") << QStringLiteral("40000") << design;
}

// Entries 20 and 21 set the window's face and size, every control takes the
// window's font, and the items keep their design texts through it all.
void ResourceTextsTest::font() {
  QFETCH(QString, sizeText);
  QFETCH(int, expectedSize);
  const StringTable table{{20, QStringLiteral("Testface")},
                          {21, sizeText},
                          {1016, QStringLiteral("Cut")},
                          {1002, QStringLiteral("E&xit")}};
  const auto window = MakeWindow();
  QFont design = window->font();
  design.setPointSize(13);
  window->setFont(design);

  ApplyResourceTexts(*window, table);

  QCOMPARE(window->font().family(), QStringLiteral("Testface"));
  QCOMPARE(window->font().pointSize(), expectedSize);
  for (const char* name :
       {"lblHelp", "mnuTop", "tabStrip", "tbTools", "lvList", "cmdZero", "txtBox"}) {
    const QFont font = window->findChild<QWidget*>(QString::fromLatin1(name))->font();
    QCOMPARE(font.family(), QStringLiteral("Testface"));
    QCOMPARE(font.pointSize(), expectedSize);
  }
  auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tabStrip"));
  QCOMPARE(tabs->tabText(0), QStringLiteral("design0"));
  QCOMPARE(tabs->tabToolTip(0), QStringLiteral("Cut"));
  QCOMPARE(tabs->tabText(1), QStringLiteral("design1"));  // no entry 1000 here
  QCOMPARE(tabs->tabToolTip(1), QStringLiteral("tip"));
  auto* tools = window->findChild<QToolBar*>(QStringLiteral("tbTools"));
  QCOMPARE(tools->actions()[0]->toolTip(), QStringLiteral("Cut"));
  QCOMPARE(tools->actions()[0]->text(), QStringLiteral("1000"));
  QCOMPARE(tools->actions()[1]->toolTip(), QStringLiteral("17abc"));
  auto* list = window->findChild<QTreeWidget*>(QStringLiteral("lvList"));
  QCOMPARE(list->headerItem()->text(0), QStringLiteral("E&xit"));
  QCOMPARE(list->headerItem()->text(1), QStringLiteral("design1"));
}

void ResourceTextsTest::emptyWindowTagKeepsCaption() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Solvane"));
  // Uses the default table. The window was given no Tag, so the caption step has no number to look
  // up, whatever entries that table holds.
  ApplyResourceTexts(window);
  QCOMPARE(window.windowTitle(), QStringLiteral("Solvane"));
}

}  // namespace solvane

// Widgets need an application object before the first one is made, and QTEST_MAIN supplies it.
QTEST_MAIN(solvane::ResourceTextsTest)
#include "resource_texts_test.moc"
