#include "app/resource_texts.h"

#include <QFont>
#include <QWidget>
#include <exception>
#include <stdexcept>

#include "app/controls.h"
#include "app/number_text.h"

namespace solvane {

namespace {

constexpr std::int16_t kFontNameEntry = 20;
constexpr std::int16_t kFontSizeEntry = 21;

using controls::attempt;

std::int16_t Strict(const QVariant& text) {
  const auto number = StrictNumber(text.toString());
  if (!number) throw StepRefused("not a number");
  return *number;
}

using controls::Item;

// Reads a number strictly from `from` and writes its entry's text to `to`.
template <typename Target>
void StrictStep(Target& target, const StringTable& table, const QString& from, const QString& to) {
  // The number is read and looked up before set runs, so a failure in either leaves `to`
  // untouched. Both names may be the same: a menu caption "1002" is replaced by its text, and a
  // later call finds no number in "E&xit" and leaves it.
  attempt([&] { target.set(to, table.text(Strict(target.get(from)))); });
}

// The same on a control, through the adapter's free functions.
struct ControlTarget {
  QObject& control;
  QVariant get(const QString& name) const { return controls::get(control, name); }
  void set(const QString& name, const QVariant& value) { controls::set(control, name, value); }
};

// Reads a number leniently from `from`; a number above 0 is looked up and its
// text written to `to`.
void LenientStep(QObject& control, const StringTable& table, const QString& from,
                 const QString& to) {
  attempt([&] {
    std::int16_t number = 0;
    // A failed reading ends as 0 and so skips the lookup: number keeps its 0 when the property
    // cannot be read, value_or gives 0 for "99999", and LenientNumber itself gives 0 for "abc".
    // "12abc" is looked up as 12.
    attempt([&] { number = LenientNumber(controls::get(control, from).toString()).value_or(0); });
    if (number > 0) controls::set(control, to, table.text(number));
  });
}

// Runs `step` on every item of the collection; one that cannot be listed
// changes nothing.
template <typename Step>
void ForEachItem(QObject& control, const QString& collection, Step&& step) {
  std::vector<Item> all;
  // Only the listing is inside the try; the steps guard themselves, so one item's failure does not
  // end the loop.
  try {
    all = controls::items(control, collection);
  } catch (const StepRefused&) {
    return;
  }
  for (Item& item : all) step(item);
}

void ApplyToControl(QObject& control, const QFont& font, const StringTable& table) {
  const QString Tag = QStringLiteral("Tag");
  const QString Caption = QStringLiteral("Caption");
  const QString ToolTipText = QStringLiteral("ToolTipText");

  attempt([&] { controls::set(control, QStringLiteral("Font"), font); });

  ControlTarget target{control};
  const QString type = controls::typeName(control);
  if (type == QLatin1String("Label")) {
    StrictStep(target, table, Tag, Caption);
  } else if (type == QLatin1String("Menu")) {
    StrictStep(target, table, Caption, Caption);
  } else if (type == QLatin1String("TabStrip")) {
    ForEachItem(control, QStringLiteral("Tabs"), [&](Item& tab) {
      StrictStep(tab, table, Tag, Caption);
      StrictStep(tab, table, ToolTipText, ToolTipText);
    });
  } else if (type == QLatin1String("Toolbar")) {
    ForEachItem(control, QStringLiteral("Buttons"),
                [&](Item& button) { StrictStep(button, table, ToolTipText, ToolTipText); });
  } else if (type == QLatin1String("ListView")) {
    ForEachItem(control, QStringLiteral("ColumnHeaders"),
                [&](Item& header) { StrictStep(header, table, Tag, QStringLiteral("Text")); });
  } else {
    LenientStep(control, table, Tag, Caption);
    LenientStep(control, table, ToolTipText, ToolTipText);
  }
}

}  // namespace

void ApplyResourceTexts(QWidget& window, const StringTable& table) {
  ControlTarget self{window};
  StrictStep(self, table, QStringLiteral("Tag"), QStringLiteral("Caption"));
  attempt([&] {
    QFont font = window.font();
    font.setFamily(table.text(kFontNameEntry));
    window.setFont(font);
  });
  attempt([&] {
    // The size is itself a text in the table: "9.5" gives 10, while "12abc" or "40000" throws and
    // keeps the old size.
    const std::int16_t size = Strict(table.text(kFontSizeEntry));
    // A font takes no size of 0 or below.
    if (size <= 0) throw StepRefused("font size");
    // Read again from the window, so that the size is added to the face set just before.
    QFont font = window.font();
    font.setPointSize(size);
    window.setFont(font);
  });

  // Taken only after both font steps; an earlier copy would hand the controls the design font.
  const QFont font = window.font();
  for (QObject* control : controls::list(window)) ApplyToControl(*control, font, table);
}

}  // namespace solvane
