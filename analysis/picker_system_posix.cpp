// What the pickers ask of a POSIX system: the mounted volumes and the
// rights on a folder.
#include <dirent.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>

#include "analysis/picker_lists.h"

namespace solvane {

namespace {

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QStringList SystemDrives() {
  QList<Mount> mounts;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (volume.isValid())
      mounts.append({volume.rootPath(), volume.fileSystemType(), volume.device()});
  }
  return UserDrives(mounts, QDir::homePath());
}

QString FolderProblem(const QString& folder) {
  const QByteArray name = QFile::encodeName(folder);
  DIR* dir = ::opendir(name.constData());
  if (dir == nullptr) return SystemReason(errno);
  ::closedir(dir);
  // Listing needs read rights; reaching the files inside needs search rights.
  if (::access(name.constData(), X_OK) != 0) return SystemReason(errno);
  return {};
}

}  // namespace solvane
