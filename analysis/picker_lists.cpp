#include "analysis/picker_lists.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>

namespace solvane {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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
  DIR* dir = ::opendir(name.constData());
  if (dir == nullptr) return SystemReason(errno);
  ::closedir(dir);
  // Listing needs read rights; reaching the files inside needs search rights.
  if (::access(name.constData(), X_OK) != 0) return SystemReason(errno);
  return {};
}

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) emit driveChanged(itemData(index).toString());
  });
}

QString DriveList::rootOf(const QString& folder) {
  const QStorageInfo volume(folder);
  return volume.isValid() ? volume.rootPath() : QStringLiteral("/");
}

void DriveList::fill(const QString& folder) {
  const QSignalBlocker quiet(this);
  clear();
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || roots.contains(volume.rootPath())) continue;
    roots.append(volume.rootPath());
  }
  const QString current = rootOf(folder);
  if (!roots.contains(current)) roots.append(current);
  roots.sort();
  for (const QString& root : roots) {
    const QString label = QStorageInfo(root).name();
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

  QListWidgetItem* here = add(open, QStringLiteral("/"), QStringLiteral("/"), 0);
  QString chain;
  int depth = 0;
  for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    chain += QLatin1Char('/') + part;
    here = add(open, part, chain, ++depth);
  }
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
  const QStringList names =
      QDir(folder).entryList({QStringLiteral("*.xls")}, QDir::Files,
                             QDir::Name | QDir::IgnoreCase);
  const QSignalBlocker quiet(this);
  clear();
  addItems(names);
}

}  // namespace solvane
