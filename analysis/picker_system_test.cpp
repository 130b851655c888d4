// What the pickers take from the system they run on: the drives the drive
// list offers, and the folder list's chain from the root the path names.
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include "analysis/picker_lists.h"

namespace solvane {

class PickerSystemTest : public QObject {
  Q_OBJECT

 private slots:
  void drivesHoldTheSystemsRoot();
  void chainStartsAtThePathsRoot();
};

// Linux offers "/" first; Windows every drive letter's root, the system's
// drive among them, in letter order, each once.
void PickerSystemTest::drivesHoldTheSystemsRoot() {
  const QStringList drives = SystemDrives();
  QVERIFY(!drives.isEmpty());
  QVERIFY2(drives.contains(QDir::rootPath()), qPrintable(drives.join(u' ')));
#ifdef _WIN32
  static const QRegularExpression kDriveRoot(QStringLiteral("^[A-Z]:/$"));
  for (const QString& drive : drives)
    QVERIFY2(kDriveRoot.match(drive).hasMatch(), qPrintable(drive));
  QStringList sorted = drives;
  sorted.sort();
  sorted.removeDuplicates();
  QCOMPARE(drives, sorted);
#else
  QCOMPARE(drives.first(), QStringLiteral("/"));
#endif
}

// The first item of the folder list is the root, written as the system
// writes it, and each folder on the way follows it once.
void PickerSystemTest::chainStartsAtThePathsRoot() {
  const QString root = QDir::rootPath();
  FolderList folders;
  QVERIFY(folders.setPath(root).isEmpty());
  QCOMPARE(folders.path(), root);
  QCOMPARE(folders.item(0)->text(), QDir::toNativeSeparators(root));
  QCOMPARE(FolderList::itemPath(folders.item(0)), root);
  QCOMPARE(DriveList::rootOf(root + QStringLiteral("no such folder/below")), root);

  const QString here = QDir::currentPath();
  QVERIFY(folders.setPath(here).isEmpty());
  const QStringList parts =
      here.mid(DriveList::rootOf(here).size()).split(u'/', Qt::SkipEmptyParts);
  int row = 0;
  while (row < folders.count() && FolderList::itemPath(folders.item(row)) != here) ++row;
  QVERIFY(row < folders.count());
  QCOMPARE(folders.item(row)->text(),
           parts.isEmpty() ? QDir::toNativeSeparators(here) : parts.last());
}

}  // namespace solvane

QTEST_MAIN(solvane::PickerSystemTest)
#include "picker_system_test.moc"
