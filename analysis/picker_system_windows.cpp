// What the drive list asks of Windows: the drive letters.
#include <QDir>
#include <QFileInfo>

#include "analysis/picker_lists.h"

namespace solvane {

QStringList SystemDrives() {
  // QDir::drives() names every letter in use: a removable or optical drive
  // without a medium, and a network drive not connected, too, as the
  // system's own drive lists show them.
  QStringList drives;
  for (const QFileInfo& drive : QDir::drives()) drives.append(drive.absoluteFilePath());
  drives.sort(Qt::CaseInsensitive);
  return drives;
}

}  // namespace solvane
