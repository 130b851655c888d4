// What the drive list asks of a POSIX system: the mounted volumes.
#include <QDir>
#include <QStorageInfo>

#include "analysis/picker_lists.h"

namespace solvane {

QStringList SystemDrives() {
  QList<Mount> mounts;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (volume.isValid())
      mounts.append({volume.rootPath(), volume.fileSystemType(), volume.device()});
  }
  return UserDrives(mounts, QDir::homePath());
}

}  // namespace solvane
