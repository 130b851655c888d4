#include "analysis/picker_lists.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <system_error>

#include "platform/file.h"

namespace solvane {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

// Every workbook the engines take: "*.xls*" (.xls, .xlsx, .xlsm and their
// kin, as the window always listed them) and, a deliberate widening, the
// Excel templates and the OpenDocument spreadsheets, their templates and flat
// files, so that a file the desktop entry opens, and its copy, is listed too.
const QStringList kWorkbookPatterns{QStringLiteral("*.xls*"), QStringLiteral("*.xltx"),
                                    QStringLiteral("*.xltm"), QStringLiteral("*.ods"),
                                    QStringLiteral("*.ots"),  QStringLiteral("*.fods")};

// Whether `path` is `folder` or lies inside it.
bool Within(const QString& path, QStringView folder) {
  return path == folder || (path.startsWith(folder) && path.at(folder.size()) == u'/');
}

bool IsNetworkType(const QByteArray& type) {
  // Not 9p: virtual machines and sandboxes share the host's files through it.
  static const QByteArrayList kNetwork{"nfs",   "nfs4",        "cifs",       "smb3",  "smbfs",
                                       "afs",   "ncpfs",       "fuse.sshfs", "sshfs", "fuse.rclone",
                                       "davfs", "fuse.davfs2", "glusterfs",  "ceph",  "fuse.ceph"};
  return kNetwork.contains(type);
}

// File systems that hold no user's files: the kernel's views, memory-backed
// scratch, container layers and read-only package images.
bool IsPseudoType(const QByteArray& type) {
  static const QByteArrayList kPseudo{"proc",        "sysfs",     "tmpfs",           "devtmpfs",
                                      "devpts",      "cgroup",    "cgroup2",         "overlay",
                                      "aufs",        "squashfs",  "autofs",          "mqueue",
                                      "debugfs",     "tracefs",   "securityfs",      "pstore",
                                      "bpf",         "configfs",  "fusectl",         "hugetlbfs",
                                      "binfmt_misc", "efivarfs",  "ramfs",           "nsfs",
                                      "rpc_pipefs",  "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal",
                                      "fuse.lxcfs",  "none"};
  return kPseudo.contains(type);
}

// Draws each folder indented by its depth, so the chain from the root reads
// as a path and the subfolders sit one step below the current folder.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented = option;
    indented.rect.adjust(indent(option, index), 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += indent(option, index);
    return size;
  }

 private:
  static int indent(const QStyleOptionViewItem& option, const QModelIndex& index) {
    return index.data(kDepthRole).toInt() * option.fontMetrics.averageCharWidth() * 2;
  }
};

}  // namespace

QString FolderProblem(const QString& folder) {
  const QByteArray name = QFile::encodeName(folder);
  // Listing needs read rights; reaching the files inside needs search rights.
  if (const std::error_code error = platform::MayList(name.toStdString())) {
    return QString::fromLocal8Bit(error.message());
  }
  return {};
}

QStringList UserDrives(const QList<Mount>& mounts, const QString& home) {
  static const QStringList kSystemRoots{QStringLiteral("/proc"),    QStringLiteral("/sys"),
                                        QStringLiteral("/dev"),     QStringLiteral("/run/user"),
                                        QStringLiteral("/boot"),    QStringLiteral("/snap"),
                                        QStringLiteral("/etc"),     QStringLiteral("/usr"),
                                        QStringLiteral("/var/lib"), QStringLiteral("/efi")};
  static const QStringList kMediaRoots{QStringLiteral("/media"), QStringLiteral("/mnt"),
                                       QStringLiteral("/run/media")};
  const auto under = [](const QString& root, const QStringList& folders) {
    for (const QString& folder : folders) {
      if (Within(root, folder)) return true;
    }
    return false;
  };

  QStringList media;
  for (const Mount& mount : mounts) {
    const QString root = QDir::cleanPath(mount.root);
    if (!root.startsWith(u'/') || root == u'/' || under(root, kSystemRoots)) continue;
    if (IsPseudoType(mount.type)) continue;
    // A network file system is the user's wherever it is mounted; a local
    // one only where removable media go (a disk mounted at /home/user or
    // /var is reached through its folders, and a file bound over
    // /etc/hosts is no drive at all).
    if (!IsNetworkType(mount.type) && !under(root, kMediaRoots)) continue;
    // The media folders themselves, when something is mounted on them, are
    // drives only for a real device or network share.
    if (!mount.device.startsWith('/') && !IsNetworkType(mount.type) &&
        !mount.device.contains(':')) {
      continue;
    }
    if (!media.contains(root)) media.append(root);
  }
  media.sort();

  QStringList drives{QStringLiteral("/")};
  const QString homeRoot = home.isEmpty() ? QString() : QDir::cleanPath(home);
  if (!homeRoot.isEmpty() && homeRoot != u'/') drives.append(homeRoot);
  for (const QString& root : media) {
    if (!drives.contains(root)) drives.append(root);
  }
  return drives;
}

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) emit driveChanged(itemData(index).toString());
  });
}

QString DriveList::rootOf(const QString& folder) {
  const QStorageInfo volume(folder);
  if (volume.isValid()) return volume.rootPath();
  // No volume to ask (the folder is gone): the root its path names.
  QString root = QDir::cleanPath(QDir(folder).absolutePath());
  for (QString up = QFileInfo(root).path(); up != root; up = QFileInfo(root).path()) root = up;
  return root;
}

void DriveList::fill(const QString& folder) {
  const QSignalBlocker quiet(this);
  clear();
  QStringList roots = SystemDrives();
  // The volume of the folder shown must be there to be shown.
  const QString current = rootOf(folder);
  if (!roots.contains(current)) roots.append(current);
  for (const QString& root : roots) {
    // A volume's label, for the drives that are volumes (not the home folder).
    const QStorageInfo volume(root);
    const QString label = root != u'/' && volume.rootPath() == root ? volume.name() : QString();
    addItem(label.isEmpty() ? root : QStringLiteral("%1 [%2]").arg(root, label), root);
  }
  setCurrentIndex(static_cast<int>(roots.indexOf(current)));
  accepted_ = currentIndex();
}

QString DriveList::drive() const { return currentData().toString(); }

void DriveList::accept() { accepted_ = currentIndex(); }

void DriveList::revert() {
  const QSignalBlocker quiet(this);
  setCurrentIndex(accepted_);
}

FolderList::FolderList(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new IndentDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Opening is a double click on every platform style; some styles would
  // otherwise activate items on a single click.
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { emit openRequested(itemPath(item)); });
}

QString FolderList::itemPath(const QListWidgetItem* item) {
  return item->data(kPathRole).toString();
}

QString FolderList::setPath(const QString& folder) {
  const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
  if (QString why = FolderProblem(clean); !why.isEmpty()) return why;

  const QDir dir(clean);
  const QStringList subfolders =
      dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);

  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  auto add = [this](const QIcon& icon, const QString& text, const QString& full, int depth) {
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(kPathRole, full);
    item->setData(kDepthRole, depth);
    return item;
  };

  // The chain from the root of the path ("/", "C:/", "//server/share/"),
  // shown as the system writes it.
  QStringList chain{clean};
  for (QString up = QFileInfo(clean).path(); up != chain.back(); up = QFileInfo(up).path()) {
    chain.append(up);
  }
  std::reverse(chain.begin(), chain.end());
  QListWidgetItem* here = nullptr;
  int depth = 0;
  for (const QString& link : chain) {
    const QString text = depth == 0 ? QDir::toNativeSeparators(link) : QFileInfo(link).fileName();
    here = add(open, text, link, depth++);
  }
  --depth;
  for (const QString& name : subfolders) {
    add(closed, name, dir.filePath(name), depth + 1);
  }
  setCurrentItem(here);

  path_ = clean;
  emit pathChanged(path_);
  return {};
}

void FolderList::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
    emit openRequested(itemPath(currentItem()));
    return;
  }
  QListWidget::keyPressEvent(event);
}

FileList::FileList(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Selection, not the current item: the view makes an item current when it
  // merely gets the focus, and that must not count as a pick.
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    const QList<QListWidgetItem*> picked = selectedItems();
    if (!picked.isEmpty()) emit fileSelected(picked.first()->text());
  });
}

void FileList::setFolder(const QString& folder) {
  folder_ = folder;
  // Without QDir::CaseSensitive the patterns match in any letter case.
  const QStringList names =
      QDir(folder).entryList(kWorkbookPatterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
  const QSignalBlocker quiet(this);
  clear();
  addItems(names);
}

void FileList::select(const QString& name) {
  QList<QListWidgetItem*> found = findItems(name, Qt::MatchExactly);
  QListWidgetItem* target = found.isEmpty() ? nullptr : found.first();
  if (!target) {
    int row = 0;
    while (row < count() && item(row)->text().compare(name, Qt::CaseInsensitive) < 0) ++row;
    target = new QListWidgetItem(name);
    const QSignalBlocker quiet(this);
    insertItem(row, target);
  }
  setCurrentItem(target);
  target->setSelected(true);
  scrollToItem(target);
}

void FileList::refresh() {
  const QList<QListWidgetItem*> picked = selectedItems();
  const QString name = picked.isEmpty() ? QString() : picked.first()->text();
  const int scrolled = verticalScrollBar()->value();
  setFolder(folder_);
  // A name the patterns leave out stays as long as its file does.
  if (!name.isEmpty() && QFileInfo::exists(QDir(folder_).filePath(name))) {
    const QSignalBlocker quiet(this);
    select(name);
  }
  verticalScrollBar()->setValue(scrolled);
}

}  // namespace solvane
