#include "analysis/frm_terrain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTextDocument>
#include <map>
#include <memory>

#include "analysis/picker_lists.h"
#include "analysis/status_box.h"
#include "interpret/utf.h"
#include "windows/caption.h"
#include "windows/twips.h"

namespace solvane {

namespace {

constexpr double kSmallestPoints = 6;  // below this the window would not be legible

// Places and sizes in twips, as the window was designed.
struct Place {
  int left, top, width, height;
};
constexpr int kClientWidth = 6090;
constexpr int kClientHeight = 4005;
constexpr Place kNote{120, 120, 4455, 735};
constexpr Place kDrive{3120, 960, 2055, 315};
constexpr Place kStatus{120, 1200, 2895, 2295};
constexpr Place kDir{3120, 1320, 2895, 990};
constexpr Place kFile{3120, 2400, 2895, 1065};
constexpr Place kAnal{120, 3600, 2415, 375};
constexpr Place kClose{4920, 3600, 855, 375};

const char kCaption[] = "Terrain Code Interpreter";
const char kNoteText[] =
    "Note: The Excel Terrain Sheet must have the word 'END' immediately following "
    "the last data row. The sheet must also be named 'Codes', however the file may "
    "be given any name.";

QStringView View(std::u16string_view text) {
  return {text.data(), static_cast<qsizetype>(text.size())};
}

std::string FileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInformation: return QMessageBox::Information;
    case MessageKind::kWarning: return QMessageBox::Warning;
    case MessageKind::kCritical: break;
  }
  return QMessageBox::Critical;
}

// The engine as the run sees it from the window: before each operation on
// whole workbooks, which can keep the run waiting (the office starting, a
// file loading or being written), the status box catches up, so that it
// shows the newest message while the run waits. Cells go straight through.
class CatchingUp : public sheet::Workbooks {
 public:
  CatchingUp(sheet::Workbooks& inner, std::function<void()> catchUp)
      : inner_(inner), catchUp_(std::move(catchUp)) {}

  void Open(const std::string& path, sheet::Access access) override {
    catchUp_();
    inner_.Open(path, access);
  }
  // Told what the run writes, so that the engine refuses before the copy
  // what it would refuse at a write.
  void Open(const std::string& path, sheet::Access access,
            const sheet::WriteScope& writes) override {
    catchUp_();
    inner_.Open(path, access, writes);
  }
  sheet::Workbook& Get(const std::string& name) override {
    sheet::Workbook& book = inner_.Get(name);
    std::unique_ptr<Book>& ours = books_[&book];
    if (!ours) ours = std::make_unique<Book>(book, catchUp_);
    return *ours;
  }
  void Close() override {
    catchUp_();
    inner_.Close();
  }

 private:
  class Book : public sheet::Workbook {
   public:
    Book(sheet::Workbook& inner, const std::function<void()>& catchUp)
        : inner_(inner), catchUp_(catchUp) {}
    void SaveAs(const std::string& path) override {
      catchUp_();
      inner_.SaveAs(path);
    }
    sheet::Worksheet& Sheets(std::u16string_view name) override { return inner_.Sheets(name); }
    void Save() override {
      catchUp_();
      inner_.Save();
    }
    std::string FullName() const override { return inner_.FullName(); }

   private:
    sheet::Workbook& inner_;
    const std::function<void()>& catchUp_;
  };

  sheet::Workbooks& inner_;
  std::function<void()> catchUp_;
  // One for each workbook the engine gave, for the life of the run: the
  // engine's references stay valid until its Close, and may be given again.
  std::map<sheet::Workbook*, std::unique_ptr<Book>> books_;
};

}  // namespace

// The window's controls, at fixed places: the window has no layout logic, so
// resizing or maximizing it moves nothing.
class TerrainWidgets : public QWidget {
 public:
  TerrainWidgets(int dpiX, int dpiY, std::function<void()> gone)
      : dpiX_(dpiX), dpiY_(dpiY), gone_(std::move(gone)) {
    fitFont();
    lblNote = new QLabel(QString::fromLatin1(kNoteText), this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    lblNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette red = lblNote->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    lblNote->setPalette(red);
    place(lblNote, kNote);

    // Made in focus order, so that the chain runs as the Tab key should.
    lbDrive = new DriveList(this);
    lbDrive->setObjectName(QStringLiteral("lbDrive"));
    // The pickers and the status box have no labels beside them; a screen
    // reader says these names.
    lbDrive->setAccessibleName(tr("Drive"));
    place(lbDrive, kDrive);

    lbDir = new FolderList(this);
    lbDir->setObjectName(QStringLiteral("lbDir"));
    lbDir->setAccessibleName(tr("Folder"));
    place(lbDir, kDir);

    lbFile = new FileList(this);
    lbFile->setObjectName(QStringLiteral("lbFile"));
    lbFile->setAccessibleName(tr("Workbook"));
    place(lbFile, kFile);

    cmdClose = button(QStringLiteral("cmdClose"), QStringLiteral("Close"), kClose);
    cmdAnal = button(QStringLiteral("cmdAnal"), QStringLiteral("Analyze"), kAnal);

    tbStatus = new StatusBox(this);
    tbStatus->setObjectName(QStringLiteral("tbStatus"));
    tbStatus->setAccessibleName(tr("Status"));
    place(tbStatus, kStatus);

    setTabOrder(lbDrive, lbDir);
    setTabOrder(lbDir, lbFile);
    setTabOrder(lbFile, cmdClose);
    setTabOrder(cmdClose, cmdAnal);
    setTabOrder(cmdAnal, tbStatus);
  }

  ~TerrainWidgets() override {
    // The controls die after this body; what they signal while dying must
    // not reach the window state.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      control->blockSignals(true);
    }
    if (gone_) gone_();
  }

  QSize sizeHint() const override { return {pixelsX(kClientWidth), pixelsY(kClientHeight)}; }

  QLabel* lblNote;
  DriveList* lbDrive;
  FolderList* lbDir;
  FileList* lbFile;
  QPushButton* cmdClose;
  QPushButton* cmdAnal;
  StatusBox* tbStatus;

 private:
  int pixelsX(int twips) const { return TwipsToPixels(static_cast<float>(twips), dpiX_); }
  int pixelsY(int twips) const { return TwipsToPixels(static_cast<float>(twips), dpiY_); }

  // The places were designed for a small dialog font; a platform's default
  // font is often larger and would cut the note off. The window's font is
  // the default one, made smaller in half points until the note fits its box.
  void fitFont() {
    const QString note = QString::fromLatin1(kNoteText);
    const QRect box(0, 0, pixelsX(kNote.width), pixelsY(kNote.height));
    QFont fitted = font();
    if (fitted.pointSizeF() <= 0) return;
    for (double size = fitted.pointSizeF(); size >= kSmallestPoints; size -= 0.5) {
      fitted.setPointSizeF(size);
      const QRect needed =
          QFontMetrics(fitted, this)
              .boundingRect(QRect(0, 0, box.width(), 1 << 20), Qt::TextWordWrap, note);
      if (needed.height() <= box.height()) break;
    }
    if (fitted != font()) setFont(fitted);
  }

  void place(QWidget* control, const Place& at) {
    control->setGeometry(pixelsX(at.left), pixelsY(at.top), pixelsX(at.width), pixelsY(at.height));
  }

  QPushButton* button(const QString& name, const QString& text, const Place& at) {
    auto* push = new QPushButton(text, this);
    push->setObjectName(name);
    // Neither button answers Enter or Escape for the window.
    push->setAutoDefault(false);
    push->setDefault(false);
    place(push, at);
    return push;
  }

  int dpiX_;
  int dpiY_;
  std::function<void()> gone_;
};

frmTerrain::frmTerrain(QMdiArea* area, sheet::Workbooks& engine, const Clock& clock,
                       QObject* parent)
    : QObject(parent), area_(area), engine_(engine), clock_(clock) {
  state_.StatusLog.SetListener([this](std::u16string_view added) { postStatus(added); });
}

frmTerrain::~frmTerrain() {
  state_.StatusLog.SetListener(nullptr);
  delete subWindow_.data();
}

QMdiSubWindow* frmTerrain::subWindow() const { return subWindow_.data(); }

TerrainWidgets* frmTerrain::widgets() const { return subWindow_ ? widgets_ : nullptr; }

void frmTerrain::Show() {
  if (!widgets()) {
    build();
    load();
    subWindow_->showMaximized();
    widgets_->lbDrive->setFocus();
  } else {
    subWindow_->show();
  }
  area_->setActiveSubWindow(subWindow_);
}

void frmTerrain::ShowPicked(const QString& path) {
  const QFileInfo file(path);
  QString why;
  if (!file.exists()) {
    why = tr("no such file");
  } else if (!file.isFile()) {
    why = tr("it is not a file");
  } else if (!file.isReadable()) {
    why = tr("it cannot be read");
  } else if (const QString folderWhy = FolderProblem(file.absolutePath()); !folderWhy.isEmpty()) {
    why = folderWhy;
  }
  if (!why.isEmpty()) {
    message(MessageKind::kWarning, tr("The workbook %1 cannot be opened: %2.").arg(path, why));
    return;
  }
  Show();
  TerrainWidgets* w = widgets_;
  const QString folder = QDir::cleanPath(file.absolutePath());
  w->lbDrive->fill(folder);
  w->lbDir->setPath(folder);  // readable: checked above
  w->lbFile->select(file.fileName());
}

void frmTerrain::build() {
  widgets_ = new TerrainWidgets(area_->logicalDpiX(), area_->logicalDpiY(),
                                [this] { widgets_ = nullptr; });
  TerrainWidgets* w = widgets_;

  subWindow_ = area_->addSubWindow(w);
  subWindow_->setWindowTitle(QString::fromLatin1(kCaption));
  // The own close control ends the widgets; the state stays in this object.
  subWindow_->setAttribute(Qt::WA_DeleteOnClose);
  subWindow_->adjustSize();

  connect(w->lbDrive, &DriveList::driveChanged, this, &frmTerrain::lbDriveChange);
  connect(w->lbDir, &FolderList::openRequested, this, &frmTerrain::lbDirOpen);
  connect(w->lbDir, &FolderList::pathChanged, this, &frmTerrain::lbDirChange);
  connect(w->lbFile, &FileList::fileSelected, this, &frmTerrain::lbFileClick);
  connect(w->cmdAnal, &QPushButton::clicked, this, &frmTerrain::cmdAnalClick);
  connect(w->cmdClose, &QPushButton::clicked, this, &frmTerrain::cmdCloseClick);
}

void frmTerrain::load() {
  state_.Scanner = CodeScanner();  // the digit classes and the column tables
  state_.StatusLog.Reset(kPromptText);
  widgets_->tbStatus->showWhole(View(state_.StatusLog.Text()));

  TerrainWidgets* w = widgets_;
  const QString here = QDir::currentPath();
  w->lbDrive->fill(here);
  // A current folder that cannot be listed (removed meanwhile) leaves the
  // pickers at its drive's root, or at the root of everything.
  for (const QString& start : {here, DriveList::rootOf(here), QDir::rootPath()}) {
    if (w->lbDir->setPath(start).isEmpty()) break;
  }
}

void frmTerrain::postStatus(std::u16string_view added) {
  TerrainWidgets* w = widgets();
  if (!w) return;
  // What the user typed into the box is not part of the log: the next
  // posting shows the whole log again.
  if (w->tbStatus->userEdited()) {
    w->tbStatus->showWhole(View(state_.StatusLog.Text()));
  } else {
    w->tbStatus->postAtTop(View(added));
  }
}

void frmTerrain::lbDriveChange(const QString& root) {
  TerrainWidgets* w = widgets();
  // The drive's current folder: the process's, where it lies on that drive.
  const QString here = QDir::currentPath();
  const QString folder = DriveList::rootOf(here) == root ? here : root;
  const QString why = w->lbDir->setPath(folder);
  if (why.isEmpty()) {
    w->lbDrive->accept();
    return;
  }
  w->lbDrive->revert();
  message(MessageKind::kWarning, tr("The drive %1 cannot be read: %2.").arg(root, why));
}

void frmTerrain::lbDirOpen(const QString& folder) {
  const QString why = widgets()->lbDir->setPath(folder);
  if (!why.isEmpty()) {
    message(MessageKind::kWarning, tr("The folder %1 cannot be opened: %2.").arg(folder, why));
  }
}

void frmTerrain::lbDirChange(const QString& folder) { widgets()->lbFile->setFolder(folder); }

void frmTerrain::lbFileClick(const QString& name) {
  std::string folder = FileName(widgets()->lbFile->folder());
  if (!folder.ends_with('/')) folder += '/';
  state_.SourceFolder = std::move(folder);
  state_.SourceName = FileName(name);
}

void frmTerrain::cmdAnalClick() {
  QString failed;
  {
    CatchingUp engine(engine_, [this] { catchUpStatus(); });
    try {
      RunAnalysis(state_, engine, clock_);
    } catch (const Error& failure) {
      failed = tr("Error %1: %2")
                   .arg(failure.number())
                   .arg(QString::fromStdString(failure.description()));
    } catch (const std::exception& failure) {
      // Nothing but Error is expected; an exception must still not cross the
      // event loop.
      failed = tr("Error: %1").arg(QString::fromLocal8Bit(failure.what()));
    }
  }
  // The run's last message is on screen before the click returns, and under
  // the box that reports a failure.
  catchUpStatus();
  // The copy lands beside the workbook, often in the folder shown.
  if (TerrainWidgets* w = widgets()) w->lbFile->refresh();
  if (!failed.isEmpty()) message(MessageKind::kCritical, failed);
}

void frmTerrain::catchUpStatus() {
  if (TerrainWidgets* w = widgets()) w->tbStatus->catchUp();
}

void frmTerrain::cmdCloseClick() { subWindow_->hide(); }

void frmTerrain::message(MessageKind kind, const QString& text) {
  TerrainWidgets* w = widgets();
  messageBox_(w ? static_cast<QWidget*>(w) : area_, kind, text);
}

void frmTerrain::setMessageBox(TextBox box) {
  messageBox_ = [box = std::move(box)](QWidget* parent, MessageKind, const QString& text) {
    box(parent, text);
  };
}

void frmTerrain::showMessageBox(QWidget* parent, MessageKind kind, const QString& text) {
  QMessageBox box(IconOf(kind), AppTitle(), text, QMessageBox::Ok, parent);
  // The box sizes itself to its text, with little room for its caption: a
  // short text such as the version gave a box whose title bar cut the
  // caption short. A strut across the box's first row (it shares the row
  // with the text, and adds no height) keeps it wide enough.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(WholeTitleWidth(box.windowTitle(), box), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  0, 0, 1, grid->columnCount());
  } else {
    box.setMinimumWidth(WholeTitleWidth(box.windowTitle(), box));
  }
  box.exec();
}

}  // namespace solvane
