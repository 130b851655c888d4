#include "app/controls.h"

#include <QObject>
#include <QTest>
#include <new>
#include <stdexcept>

#include "app/string_table.h"

namespace solvane {

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // A refused step ends that step alone; anything else reaches the caller,
  // so running out of memory or a fault of ours is never hidden.
  void attemptSkipsOnlyARefusedStep() {
    QObject control;
    control.setObjectName(QStringLiteral("control"));
    bool went_on = false;
    controls::attempt([&] {
      controls::get(control, QStringLiteral("NoSuchProperty"));
      went_on = true;
    });
    QVERIFY(!went_on);
    controls::attempt([] { ProgramStrings().text(-1); });
    controls::attempt([] { throw StepRefused("refused"); });

    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, controls::attempt([] { throw std::bad_alloc(); }));
    QVERIFY_THROWS_EXCEPTION(std::logic_error,
                             controls::attempt([] { throw std::logic_error("a fault"); }));
  }
};

}  // namespace solvane

QTEST_MAIN(solvane::ControlsTest)
#include "controls_test.moc"
