// Run-time access to a window's controls by type name and property name, over
// Qt's object tree.
//
// A window's controls are its named widgets and its named menu items (actions
// shown in a menu), in depth-first order of the object tree, nested ones
// included. Unnamed objects and Qt's own helpers (names beginning "qt_") are
// the inner parts of other controls, not controls of their own.
//
// Each control has a type name: "Label" (QLabel), "Menu" (QMenu or a menu
// item), "TabStrip" (QTabBar), "Toolbar" (QToolBar), "ListView" (QTreeWidget,
// QTableWidget), else its class name. Properties by name:
//   Tag          free-form text, the dynamic property "Tag"; every control has
//                it, empty until set;
//   Caption      a window's title, the text of a label or a button, the title
//                of a menu or a group box, the text of a menu item;
//   ToolTipText  any widget's or menu item's tool tip;
//   Text         the text of a line edit or text edit;
//   Font         any widget's font (a QFont value);
//   any other    a Q_PROPERTY the control's class declares under that name.
// Reading or writing a property the control does not have throws
// PropertyError, and so does writing a value the property cannot take.
//
// Item collections: "Tabs" of a tab strip (Tag is the tab's data, Caption its
// text, ToolTipText its tool tip), "Buttons" of a toolbar (its actions: Tag,
// Caption, ToolTipText, and Key, the action's object name), "ColumnHeaders" of
// a list view (Tag is the header's Qt::UserRole data, Text its text). Listing
// a collection the control does not have throws PropertyError.
#ifndef SOLVANE_APP_CONTROLS_H_
#define SOLVANE_APP_CONTROLS_H_

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <vector>

#include "app/step_refused.h"

class QObject;

namespace solvane::controls {

class PropertyError : public StepRefused {
 public:
  PropertyError(const QObject& control, const QString& name);
};

QList<QObject*> list(QObject& window);

QString typeName(const QObject& control);

QVariant get(const QObject& control, const QString& name);
void set(QObject& control, const QString& name, const QVariant& value);

// One entry of a control's item collection. It refers to the control and the
// entry's place; an item whose control is gone fails like a missing property.
class Item {
 public:
  QVariant get(const QString& name) const;
  void set(const QString& name, const QVariant& value);

 private:
  friend std::vector<Item> items(QObject& control, const QString& collection);
  enum class Kind { kTab, kButton, kTreeHeader, kTableHeader };
  Item(QObject& control, Kind kind, int index);

  QPointer<QObject> control_;
  Kind kind_;
  int index_;
};

std::vector<Item> items(QObject& control, const QString& collection);

// Runs one step of a routine that skips what fails: a StepRefused inside the
// step ends that step alone, with no message, and the caller goes on.
template <typename Step>
void attempt(Step&& step) {
  try {
    step();
  } catch (const StepRefused&) {
  }
}

}  // namespace solvane::controls

#endif  // SOLVANE_APP_CONTROLS_H_
