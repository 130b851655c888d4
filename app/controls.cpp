/*
 * Turns property names given at run time into Qt calls, testing a control's class with a chain of
 * casts. get() and set() try the specially mapped names first and fall back to the properties in
 * the class's meta-object. items() hands out Item handles that hold a control and a position, and
 * each later access looks the entry up afresh. A name or value that finds no match ends in
 * Missing(), whose exception attempt() can absorb.
 */
#include "app/controls.h"

#include <QAbstractButton>
#include <QAction>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QTreeWidget>

namespace solvane::controls {

namespace {

// Names compare case-sensitively: "caption" is not kCaption, and get() would look it up as a
// declared property.
const QString kTag = QStringLiteral("Tag");
const QString kCaption = QStringLiteral("Caption");
const QString kToolTipText = QStringLiteral("ToolTipText");
const QString kText = QStringLiteral("Text");
const QString kFont = QStringLiteral("Font");
const QString kKey = QStringLiteral("Key");

// Being noreturn, it can end a function that returns a value, and code after a guarded call may
// rely on the guard.
[[noreturn]] void Missing(const QObject& control, const QString& name) {
  throw PropertyError(control, name);
}

// One menu among the places that show the action is enough, so an action on both a toolbar and a
// menu counts.
bool IsMenuItem(const QAction& action) {
  for (const QObject* shown_in : action.associatedObjects()) {
    if (qobject_cast<const QMenu*>(shown_in)) return true;
  }
  return false;
}

// The name test comes first and applies to widgets and actions alike. A named action that sits on
// a toolbar alone is no control; it is reached through the toolbar's "Buttons".
bool IsControl(const QObject& object) {
  const QString name = object.objectName();
  if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) return false;
  if (object.isWidgetType()) return true;
  const auto* action = qobject_cast<const QAction*>(&object);
  return action && IsMenuItem(*action);
}

// Appends a control before its descendants, and descends even into objects that are not controls,
// so that a named label inside an unnamed container is still found. The starting object itself is
// not added.
void Collect(QObject& parent, QList<QObject*>& found) {
  for (QObject* child : parent.children()) {
    if (IsControl(*child)) found.append(child);
    Collect(*child, found);
  }
}

// The test is on the value's type: the number 5 passes and becomes "5", while a QSize, which has
// no string conversion, is refused.
QString Text(const QObject& control, const QString& name, const QVariant& value) {
  if (!value.canConvert<QString>()) Missing(control, name);
  return value.toString();
}

// A tag never set reads as an invalid QVariant; callers get an empty string in its place.
QString TagText(const QVariant& tag) { return tag.isValid() ? tag.toString() : QString(); }

// The window test must stay last: a QMenu is a popup and so a window too, and would otherwise
// answer with its window title. A child widget that matches none of the classes is refused.
QVariant GetCaption(const QObject& control) {
  if (const auto* menu = qobject_cast<const QMenu*>(&control)) return menu->title();
  if (const auto* action = qobject_cast<const QAction*>(&control)) return action->text();
  if (const auto* label = qobject_cast<const QLabel*>(&control)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) return button->text();
  if (const auto* box = qobject_cast<const QGroupBox*>(&control)) return box->title();
  if (const auto* widget = qobject_cast<const QWidget*>(&control); widget && widget->isWindow()) {
    return widget->windowTitle();
  }
  Missing(control, kCaption);
}

// Keeps the order of GetCaption(), so that a caption is read back from the place it was written
// to.
void SetCaption(QObject& control, const QString& text) {
  if (auto* menu = qobject_cast<QMenu*>(&control)) return menu->setTitle(text);
  if (auto* action = qobject_cast<QAction*>(&control)) return action->setText(text);
  if (auto* label = qobject_cast<QLabel*>(&control)) return label->setText(text);
  if (auto* button = qobject_cast<QAbstractButton*>(&control)) return button->setText(text);
  if (auto* box = qobject_cast<QGroupBox*>(&control)) return box->setTitle(text);
  if (auto* widget = qobject_cast<QWidget*>(&control); widget && widget->isWindow()) {
    return widget->setWindowTitle(text);
  }
  Missing(control, kCaption);
}

// QPlainTextEdit does not derive from QTextEdit, so each needs its own cast. Formatting is left
// out of the result.
QVariant GetText(const QObject& control) {
  if (const auto* line = qobject_cast<const QLineEdit*>(&control)) return line->text();
  if (const auto* edit = qobject_cast<const QTextEdit*>(&control)) return edit->toPlainText();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&control))
    return plain->toPlainText();
  Missing(control, kText);
}

void SetText(QObject& control, const QString& text) {
  if (auto* line = qobject_cast<QLineEdit*>(&control)) return line->setText(text);
  if (auto* edit = qobject_cast<QTextEdit*>(&control)) return edit->setPlainText(text);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(&control)) return plain->setPlainText(text);
  Missing(control, kText);
}

// Finds properties of the class and its bases, such as QWidget's "enabled", but not dynamic ones
// set on a single object. That is why the callers handle Tag before coming here.
QMetaProperty Declared(const QObject& control, const QString& name) {
  const QMetaObject* meta = control.metaObject();
  const int index = meta->indexOfProperty(name.toLatin1().constData());
  if (index < 0) Missing(control, name);
  return meta->property(index);
}

}  // namespace

// Both values go into one arg() call, which replaces them in a single pass, so a "%2" inside a
// control's name stays as it is.
PropertyError::PropertyError(const QObject& control, const QString& name)
    : StepRefused(QStringLiteral("%1 has no property %2 that takes this")
                      .arg(control.objectName(), name)
                      .toStdString()) {}

QList<QObject*> list(QObject& window) {
  QList<QObject*> found;
  Collect(window, found);
  return found;
}

// The casts accept subclasses, so a class derived from QLabel is a "Label" as well.
QString typeName(const QObject& control) {
  if (qobject_cast<const QLabel*>(&control)) return QStringLiteral("Label");
  if (qobject_cast<const QMenu*>(&control) || qobject_cast<const QAction*>(&control)) {
    return QStringLiteral("Menu");
  }
  if (qobject_cast<const QTabBar*>(&control)) return QStringLiteral("TabStrip");
  if (qobject_cast<const QToolBar*>(&control)) return QStringLiteral("Toolbar");
  if (qobject_cast<const QTreeWidget*>(&control) || qobject_cast<const QTableWidget*>(&control)) {
    return QStringLiteral("ListView");
  }
  // The class name carries its namespace, as in "solvane::StatusBox".
  return QString::fromLatin1(control.metaObject()->className());
}

// The mapped names win over a Q_PROPERTY of the same spelling, since Declared() is reached last.
QVariant get(const QObject& control, const QString& name) {
  if (name == kTag) return TagText(control.property("Tag"));
  if (name == kCaption) return GetCaption(control);
  if (name == kText) return GetText(control);
  const auto* widget = qobject_cast<const QWidget*>(&control);
  const auto* action = qobject_cast<const QAction*>(&control);
  if (name == kToolTipText) {
    if (widget) return widget->toolTip();
    if (action) return action->toolTip();
    Missing(control, name);
  }
  if (name == kFont) {
    if (widget) return widget->font();
    Missing(control, name);
  }
  const QMetaProperty property = Declared(control, name);
  if (!property.isReadable()) Missing(control, name);
  return property.read(&control);
}

void set(QObject& control, const QString& name, const QVariant& value) {
  if (name == kTag) {
    // The result goes untested because setProperty() returns false for a dynamic property even
    // when it has stored the value.
    control.setProperty("Tag", Text(control, name, value));
    return;
  }
  if (name == kCaption) return SetCaption(control, Text(control, name, value));
  if (name == kText) return SetText(control, Text(control, name, value));
  auto* widget = qobject_cast<QWidget*>(&control);
  auto* action = qobject_cast<QAction*>(&control);
  if (name == kToolTipText) {
    const QString text = Text(control, name, value);
    if (widget) return widget->setToolTip(text);
    if (action) return action->setToolTip(text);
    Missing(control, name);
  }
  if (name == kFont) {
    // The type must be QFont exactly: a QVariant could convert a string to a font, but a string is
    // refused here.
    if (!widget || value.metaType() != QMetaType::fromType<QFont>()) Missing(control, name);
    return widget->setFont(value.value<QFont>());
  }
  QMetaProperty property = Declared(control, name);
  // write() returns false when the value does not convert to the property's type, such as "abc"
  // for an int.
  if (!property.isWritable() || !property.write(&control, value)) Missing(control, name);
}

Item::Item(QObject& control, Kind kind, int index)
    : control_(&control), kind_(kind), index_(index) {}

// A toolbar with three actions yields positions 0, 1 and 2, separators counted. An empty
// collection gives an empty vector, whereas a known collection name on the wrong class falls
// through to the refusal at the end.
std::vector<Item> items(QObject& control, const QString& collection) {
  std::vector<Item> found;
  auto add = [&](Item::Kind kind, int count) {
    for (int i = 0; i < count; ++i) found.push_back(Item(control, kind, i));
  };
  if (collection == QLatin1String("Tabs")) {
    if (auto* tabs = qobject_cast<QTabBar*>(&control)) {
      add(Item::Kind::kTab, tabs->count());
      return found;
    }
  } else if (collection == QLatin1String("Buttons")) {
    if (auto* bar = qobject_cast<QToolBar*>(&control)) {
      add(Item::Kind::kButton, static_cast<int>(bar->actions().size()));
      return found;
    }
  } else if (collection == QLatin1String("ColumnHeaders")) {
    if (auto* tree = qobject_cast<QTreeWidget*>(&control)) {
      add(Item::Kind::kTreeHeader, tree->columnCount());
      return found;
    }
    if (auto* table = qobject_cast<QTableWidget*>(&control)) {
      add(Item::Kind::kTableHeader, table->columnCount());
      return found;
    }
  }
  Missing(control, collection);
}

// The static casts rest on items() having matched the kind to the control's class. An Item follows
// a position, not an entry: once tab 0 is removed, the Item for position 1 reads what was tab 2.
QVariant Item::get(const QString& name) const {
  QObject* control = control_.data();
  // With no control left to name, PropertyError cannot be built, so its base class is thrown.
  if (!control) throw StepRefused("the item's control is gone");
  switch (kind_) {
    case Kind::kTab: {
      auto* tabs = static_cast<QTabBar*>(control);
      // The collection may have shrunk since items() ran; leaving the switch leads to the refusal
      // below it.
      if (index_ >= tabs->count()) break;
      if (name == kTag) return TagText(tabs->tabData(index_));
      if (name == kCaption) return tabs->tabText(index_);
      if (name == kToolTipText) return tabs->tabToolTip(index_);
      break;
    }
    case Kind::kButton: {
      const QList<QAction*> buttons = static_cast<QToolBar*>(control)->actions();
      if (index_ >= buttons.size()) break;
      const QAction* button = buttons[index_];
      if (name == kTag) return TagText(button->property("Tag"));
      if (name == kCaption) return button->text();
      if (name == kToolTipText) return button->toolTip();
      if (name == kKey) return button->objectName();
      break;
    }
    case Kind::kTreeHeader: {
      const QTreeWidgetItem* header = static_cast<QTreeWidget*>(control)->headerItem();
      if (!header || index_ >= header->columnCount()) break;
      if (name == kTag) return TagText(header->data(index_, Qt::UserRole));
      if (name == kText) return header->text(index_);
      break;
    }
    case Kind::kTableHeader: {
      const QTableWidgetItem* header =
          static_cast<QTableWidget*>(control)->horizontalHeaderItem(index_);
      // A column without a header item set is still counted by items(), but refuses every property
      // here.
      if (!header) break;
      if (name == kTag) return TagText(header->data(Qt::UserRole));
      if (name == kText) return header->text();
      break;
    }
  }
  Missing(*control, name);
}

void Item::set(const QString& name, const QVariant& value) {
  QObject* control = control_.data();
  if (!control) throw StepRefused("the item's control is gone");
  // Converted before the position or name is looked at, so an unsuitable value is refused with
  // nothing changed.
  const QString text = Text(*control, name, value);
  switch (kind_) {
    case Kind::kTab: {
      auto* tabs = static_cast<QTabBar*>(control);
      if (index_ >= tabs->count()) break;
      if (name == kTag) return tabs->setTabData(index_, text);
      if (name == kCaption) return tabs->setTabText(index_, text);
      if (name == kToolTipText) return tabs->setTabToolTip(index_, text);
      break;
    }
    case Kind::kButton: {
      const QList<QAction*> buttons = static_cast<QToolBar*>(control)->actions();
      if (index_ >= buttons.size()) break;
      QAction* button = buttons[index_];
      // setProperty() returns a bool; the cast lets this void function return the expression.
      if (name == kTag) return void(button->setProperty("Tag", text));
      if (name == kCaption) return button->setText(text);
      if (name == kToolTipText) return button->setToolTip(text);
      // The key is the object name that IsControl() reads, so for an action also shown in a menu,
      // an empty key takes it out of list().
      if (name == kKey) return button->setObjectName(text);
      break;
    }
    case Kind::kTreeHeader: {
      QTreeWidgetItem* header = static_cast<QTreeWidget*>(control)->headerItem();
      if (!header || index_ >= header->columnCount()) break;
      if (name == kTag) return header->setData(index_, Qt::UserRole, text);
      if (name == kText) return header->setText(index_, text);
      break;
    }
    case Kind::kTableHeader: {
      QTableWidgetItem* header = static_cast<QTableWidget*>(control)->horizontalHeaderItem(index_);
      if (!header) break;
      if (name == kTag) return header->setData(Qt::UserRole, text);
      if (name == kText) return header->setText(text);
      break;
    }
  }
  Missing(*control, name);
}

}  // namespace solvane::controls
