// The three lists through which the analysis window picks a workbook: the
// drive list (the root, the home folder and the mounted removable and network
// media), the folder list (the chain from the root to the current folder,
// then its subfolders) and the file list (the folder's workbooks of every
// type the engines take, in any letter case, hidden files left out).
//
// Each list only reports what the user did; the window chains them. A list
// that is asked to show a place it cannot read stays where it was and returns
// why, so the window can keep the previous drive and folder and say so.
#ifndef SOLVANE_ANALYSIS_PICKER_LISTS_H_
#define SOLVANE_ANALYSIS_PICKER_LISTS_H_

#include <QByteArray>
#include <QComboBox>
#include <QList>
#include <QListWidget>
#include <QString>
#include <QStringList>

namespace solvane {

// One line of the system's mount table.
struct Mount {
  QString root;       // where it is mounted
  QByteArray type;    // its file system type ("ext4", "nfs4", "fuse.sshfs", ...)
  QByteArray device;  // what is mounted ("/dev/sdb1", "server:/export", "tmpfs", ...)
};

// The places the drive list offers, as a file manager's side bar does: "/"
// first, then `home` (unless it is "/" or empty), then, sorted, the mounts
// of removable media (under /media, /mnt, /run/media) and of network file
// systems (NFS, SMB/CIFS, SSHFS and the like). Pseudo, system and
// container mounts (proc, sysfs, tmpfs, cgroup, overlay, squashfs, /boot,
// /snap, a file bound over /etc/hosts, ...) are left out, as is each root
// a second time.
QStringList UserDrives(const QList<Mount>& mounts, const QString& home);

// The drives the drive list offers on the system the program runs on
// (picker_system_*.cpp): on Linux UserDrives of the mounted volumes and the
// home folder; on Windows every drive letter's root ("C:/", "D:/"...), the
// fixed, removable, optical and network drives alike, in letter order.
QStringList SystemDrives();

// Why `folder` cannot be listed (the system's reason), or the empty text
// when it can.
QString FolderProblem(const QString& folder);

// A drop-down list of the drives UserDrives picks from the mounted volumes,
// each item holding its root path.
// It remembers the drive last accepted, so that a drive which turns out to be
// unreadable can be taken back without signalling.
class DriveList : public QComboBox {
  Q_OBJECT

 public:
  explicit DriveList(QWidget* parent = nullptr);

  // Fills the list with the drives and shows the volume holding `folder`
  // (listed even when UserDrives leaves it out), without signalling.
  void fill(const QString& folder);

  // The root path of the drive shown.
  QString drive() const;

  // Marks the drive shown as accepted, or goes back to the accepted one
  // without signalling.
  void accept();
  void revert();

  // The volume root that holds `folder` ("/" for the root file system, "C:/"
  // for a folder of drive C).
  static QString rootOf(const QString& folder);

 signals:
  // The user, or the program, chose another drive.
  void driveChanged(const QString& root);

 private:
  int accepted_ = -1;
};

// The folder list. Item data: the folder's full path and its depth in the
// tree. A single click or the arrow keys only highlight; a double click or
// Enter asks to open the highlighted folder.
class FolderList : public QListWidget {
  Q_OBJECT

 public:
  explicit FolderList(QWidget* parent = nullptr);

  // The current folder: a clean absolute path ("/" at the root).
  QString path() const { return path_; }

  // Moves to `folder` and emits pathChanged. When `folder` cannot be
  // listed, nothing changes and the reason comes back; else the empty text.
  QString setPath(const QString& folder);

  // The full path an item stands for.
  static QString itemPath(const QListWidgetItem* item);

 signals:
  void pathChanged(const QString& folder);
  void openRequested(const QString& folder);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString path_;
};

// The file list of one folder: the names matching "*.xls*", "*.xltx",
// "*.xltm", "*.ods", "*.ots" or "*.fods" in any letter case (.xls, .XLS,
// .xlsx, .xlsm, .Ods, ...), hidden files left out, sorted by name.
// Selecting a name, with the mouse or the keyboard, reports it; filling the
// list selects nothing.
class FileList : public QListWidget {
  Q_OBJECT

 public:
  explicit FileList(QWidget* parent = nullptr);

  QString folder() const { return folder_; }
  void setFolder(const QString& folder);

  // Selects `name`, reporting it as a pick; a name the patterns leave out
  // (a workbook given by name, such as a .csv) is added to the list first.
  void select(const QString& name);

  // Lists the folder again (files come and go, a run adds its copy), keeping
  // the selected name selected, while its file is there, without reporting
  // it again.
  void refresh();

 signals:
  void fileSelected(const QString& name);

 private:
  QString folder_;
};

}  // namespace solvane

#endif  // SOLVANE_ANALYSIS_PICKER_LISTS_H_
