// What the pickers ask of Windows: the drive letters and whether a folder
// can be listed.
#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include "analysis/picker_lists.h"

namespace solvane {

namespace {

// The system's own sentence for an error code, without its line break.
QString SystemReason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString reason = length ? QString::fromWCharArray(text, length).trimmed() : QString();
  ::LocalFree(text);
  if (reason.endsWith(u'.')) reason.chop(1);
  return reason.isEmpty() ? QStringLiteral("error %1").arg(error) : reason;
}

}  // namespace

QStringList SystemDrives() {
  // QDir::drives() names every letter in use: a removable or optical drive
  // without a medium, and a network drive not connected, too, as the
  // system's own drive lists show them.
  QStringList drives;
  for (const QFileInfo& drive : QDir::drives()) drives.append(drive.absoluteFilePath());
  drives.sort(Qt::CaseInsensitive);
  return drives;
}

QString FolderProblem(const QString& folder) {
  // Listing the folder's first entry needs the right to list it, as the
  // folder list does; a folder always holds "." to find.
  // In the long form, so that no length limit applies: \\?\C:\... or
  // \\?\UNC\server\share\...
  std::wstring pattern =
      QDir::toNativeSeparators(QDir(folder).absoluteFilePath(QStringLiteral("*"))).toStdWString();
  pattern =
      pattern.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + pattern.substr(2) : LR"(\\?\)" + pattern;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return SystemReason(::GetLastError());
  ::FindClose(search);
  return {};
}

}  // namespace solvane
