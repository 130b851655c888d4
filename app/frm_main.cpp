#include "app/frm_main.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "analysis/frm_terrain.h"
#include "app/controls.h"
#include "app/pictures.h"
#include "app/resource_texts.h"
#include "app/string_table.h"
#include "windows/twips.h"

namespace solvane {

namespace {

// The settings store's names for the placement: organisation and application
// "Solvane", group "Settings".
constexpr char16_t kSettingsName[] = u"Solvane";
constexpr char16_t kSettingsGroup[] = u"Settings";

struct PlacementKey {
  const char16_t* key;
  float fallback;     // twips
  std::size_t index;  // its place in frmMain::readTwips_
};
constexpr PlacementKey kLeft{u"MainLeft", 1000, 0};
constexpr PlacementKey kTop{u"MainTop", 1000, 1};
constexpr PlacementKey kWidth{u"MainWidth", 6500, 2};
constexpr PlacementKey kHeight{u"MainHeight", 6500, 3};

constexpr float kPanelMinimumTwips = 1440;
constexpr float kToolBarTwips = 420;
constexpr QSize kButtonSize{23, 22};  // pixels

// The locale's short time form without its seconds, which some locales
// include: the panel changes once a minute.
QString HoursAndMinutesFormat(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[:.]?s+(\\.z+)?"));
  format.remove(seconds);
  return format;
}

// The status bar's panels side by side from its left edge, the first taking
// the width the others leave. Each keeps at least its minimum width and the
// width of its text: where the bar is too narrow for them all, the strip
// cuts them off at its right edge rather than squeezing them over each
// other. It asks for no width of its own, so that the window can still be
// made as narrow as its other parts allow.
class PanelStrip : public QWidget {
 public:
  void add(QLabel* panel) {
    panel->setParent(this);
    panels_.push_back(panel);
  }

  QSize sizeHint() const override {
    int width = 0, height = 0;
    for (const QLabel* panel : panels_) {
      width += widthOf(panel) + spacing();
      height = std::max(height, panel->sizeHint().height());
    }
    return {std::max(0, width - spacing()), height};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  bool event(QEvent* event) override {
    // A panel's text changed its width.
    if (event->type() == QEvent::LayoutRequest) {
      place();
      updateGeometry();
    }
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    place();
    QWidget::resizeEvent(event);
  }

 private:
  static int widthOf(const QLabel* panel) {
    return std::max(panel->minimumWidth(), panel->sizeHint().width());
  }
  int spacing() const {
    return std::max(0, style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  }

  void place() {
    int others = 0;
    for (std::size_t i = 1; i < panels_.size(); ++i) others += spacing() + widthOf(panels_[i]);
    int left = 0;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
      const int width =
          i == 0 ? std::max(widthOf(panels_[0]), this->width() - others) : widthOf(panels_[i]);
      panels_[i]->setGeometry(left, 0, width, height());
      left += width + spacing();
    }
  }

  std::vector<QLabel*> panels_;
};

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128})
    icon.addPixmap(QPixmap::fromImage(AppIconPicture(size)));
  return icon;
}

}  // namespace

frmMain::frmMain(sheet::Workbooks& engine, const Clock& clock, QWidget* parent)
    : QMainWindow(parent), mdiArea_(new QMdiArea) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromUtf16(kAppTitle));
  setWindowIcon(AppIcon());
  mdiArea_->setBackground(palette().brush(QPalette::Dark));  // the workspace colour
  setCentralWidget(mdiArea_);

  createMenus();
  createToolBar();
  createStatusBar();

  frmTerrain_ = new frmTerrain(mdiArea_, engine, clock, this);
}

frmMain::~frmMain() = default;

// The menus' captions and the buttons' tool tips are numbers of the string
// table until the load step turns them into texts.
void frmMain::createMenus() {
  const auto item = [this](QMenu* menu, const char* name, const char* caption, auto slot) {
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, slot);
  };

  QMenu* mnuFile = menuBar()->addMenu(QStringLiteral("1000"));
  mnuFile->setObjectName(QStringLiteral("mnuFile"));
  item(mnuFile, "mnuFileLoad", "1001", &frmMain::mnuFileLoadClick);
  item(mnuFile, "mnuFileExit", "1002", &frmMain::mnuFileExitClick);

  QMenu* mnuHelp = menuBar()->addMenu(QStringLiteral("1014"));
  mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
  item(mnuHelp, "mnuHelpAbout", "1015", &frmMain::mnuHelpAboutClick);
}

void frmMain::createToolBar() {
  QToolBar* tbToolBar = addToolBar(QString());
  tbToolBar->setObjectName(QStringLiteral("tbToolBar"));
  tbToolBar->setMovable(false);
  tbToolBar->setIconSize(QSize(16, 16));
  tbToolBar->setFixedHeight(TwipsToPixels(kToolBarTwips, dpiY()));  // the buttons are fixed too

  struct Button {
    const char* key;
    const char* toolTip;
    const char* themeIcon;
    QImage (*picture)();
  };
  const Button buttons[] = {
      {"Cut", "1016", "edit-cut", &CutPicture},
      {"Copy", "1017", "edit-copy", &CopyPicture},
      {"Paste", "1018", "edit-paste", &PastePicture},
  };
  for (const Button& button : buttons) {
    const QIcon ours(QPixmap::fromImage(button.picture()));
    QAction* action = tbToolBar->addAction(
        QIcon::fromTheme(QString::fromLatin1(button.themeIcon), ours), QString());
    action->setObjectName(QString::fromLatin1(button.key));
    action->setToolTip(QString::fromLatin1(button.toolTip));
    tbToolBar->widgetForAction(action)->setFixedSize(kButtonSize);
  }
  connect(tbToolBar, &QToolBar::actionTriggered, this, &frmMain::tbToolBarButtonClick);
}

// The panels are the status bar's items, not controls: they have no names.
void frmMain::createStatusBar() {
  QStatusBar* sbStatusBar = statusBar();
  sbStatusBar->setObjectName(QStringLiteral("sbStatusBar"));
  const auto panel = [this](const QString& text) {
    auto* label = new QLabel(text);
    label->setMinimumWidth(TwipsToPixels(kPanelMinimumTwips, dpiX()));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setContentsMargins(2, 0, 2, 0);
    return label;
  };
  auto* panels = new PanelStrip;
  datePanel_ = panel(QString());
  timePanel_ = panel(QString());
  panels->add(panel(QString::fromUtf16(kStatusPanelText)));
  panels->add(datePanel_);
  panels->add(timePanel_);
  sbStatusBar->addWidget(panels, 1);

  clockTimer_ = new QTimer(this);
  clockTimer_->setSingleShot(true);
  clockTimer_->setTimerType(Qt::PreciseTimer);
  connect(clockTimer_, &QTimer::timeout, this, &frmMain::updateClockPanels);
  updateClockPanels();
}

// Shows the date and time and wakes up again at the start of the next minute.
void frmMain::updateClockPanels() {
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale;
  datePanel_->setText(locale.toString(now.date(), QLocale::ShortFormat));
  timePanel_->setText(locale.toString(now.time(), HoursAndMinutesFormat(locale)));
  constexpr int kMinute = 60'000;
  clockTimer_->start(kMinute - now.time().msecsSinceStartOfDay() % kMinute + 20);
}

bool frmMain::event(QEvent* event) {
  // Hovering a menu or a button would put its status tip over the first
  // panel, which reads "Status" at all times.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

void frmMain::showEvent(QShowEvent* event) {
  if (!loaded_) {
    loaded_ = true;
    load();
  }
  QMainWindow::showEvent(event);
}

void frmMain::load() {
  ApplyResourceTexts(*this);
  readSettings();
  // Most window managers frame a window only when it is mapped: until then
  // its outer size is its inner one. Where the frame was not known, the
  // first exposure places and sizes the frame itself, so that what the next
  // close stores is what was read.
  if (frameGeometry().size() == size() && windowHandle()) {
    frameToFit_ = frameGeometry();
    windowHandle()->installEventFilter(this);
  }
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && frameToFit_) {
    const QRect target = *frameToFit_;
    frameToFit_.reset();
    watched->removeEventFilter(this);
    const QSize frame = frameGeometry().size() - size();
    if (frame != QSize(0, 0) && windowState() == Qt::WindowNoState) {
      move(target.topLeft());
      resize(target.size() - frame);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void frmMain::closeEvent(QCloseEvent* event) {
  if (!isMinimized()) writeSettings();
  mdiArea_->closeAllSubWindows();
  event->accept();
}

QMenu* frmMain::createPopupMenu() { return nullptr; }

qreal frmMain::dpiX() const { return screen()->logicalDotsPerInchX(); }
qreal frmMain::dpiY() const { return screen()->logicalDotsPerInchY(); }

// Each value moves or sizes the window before the next is read. Left, top,
// width and height are the outer frame's.
void frmMain::readSettings() {
  QSettings settings(QString::fromUtf16(kSettingsName), QString::fromUtf16(kSettingsName));
  settings.beginGroup(QString::fromUtf16(kSettingsGroup));
  const auto read = [&](const PlacementKey& key) {
    const QVariant stored = settings.value(QString::fromUtf16(key.key));
    // The store holds what the unload step wrote; anything else that is no
    // number counts as missing.
    const float twips = ReadSingle(stored.toString()).value_or(key.fallback);
    readTwips_[key.index] = twips;
    return twips;
  };
  const auto frameExtra = [this] { return frameGeometry().size() - size(); };

  move(TwipsToPixels(read(kLeft), dpiX()), pos().y());
  move(pos().x(), TwipsToPixels(read(kTop), dpiY()));
  resize(TwipsToPixels(read(kWidth), dpiX()) - frameExtra().width(), height());
  resize(width(), TwipsToPixels(read(kHeight), dpiY()) - frameExtra().height());
}

void frmMain::writeSettings() {
  QSettings settings(QString::fromUtf16(kSettingsName), QString::fromUtf16(kSettingsName));
  settings.beginGroup(QString::fromUtf16(kSettingsGroup));
  const QRect frame = frameGeometry();
  const auto write = [&](const PlacementKey& key, int pixels, qreal dpi) {
    const float read = readTwips_[key.index];
    const float twips = TwipsToPixels(read, dpi) == pixels ? read : PixelsToTwips(pixels, dpi);
    settings.setValue(QString::fromUtf16(key.key), SingleText(twips));
  };
  write(kLeft, frame.x(), dpiX());
  write(kTop, frame.y(), dpiY());
  write(kWidth, frame.width(), dpiX());
  write(kHeight, frame.height(), dpiY());
  settings.sync();
  emit placementWritten();
}

void frmMain::mnuFileLoadClick() { frmTerrain_->Show(); }

void frmMain::openWorkbook(const QString& path) { frmTerrain_->ShowPicked(path); }

void frmMain::mnuFileExitClick() { close(); }

void frmMain::mnuHelpAboutClick() {
  frmTerrain::showMessageBox(
      this, MessageKind::kInformation,
      VersionMessage(SOLVANE_VERSION_MAJOR, SOLVANE_VERSION_MINOR, SOLVANE_VERSION_PATCH));
}

void frmMain::tbToolBarButtonClick(QAction* button) {
  const QString key = button->objectName();
  if (key == QLatin1String("Cut")) {
    EditCut();
  } else if (key == QLatin1String("Copy")) {
    EditCopy();
  } else if (key == QLatin1String("Paste")) {
    EditPaste();
  }
}

// The current sub-window rather than the active one: the active one is
// unset while another program has the focus, and the commands mean the
// child the user last worked in.
QObject& frmMain::activeRtfText() const {
  const QMdiSubWindow* child = mdiArea_->currentSubWindow();
  QWidget* content = child ? child->widget() : nullptr;
  if (!content) throw StepRefused("no child window");
  const QString name = QStringLiteral("rtfText");
  QObject* control = content->objectName() == name ? content : content->findChild<QObject*>(name);
  if (!control) throw StepRefused("the child window has no rtfText");
  return *control;
}

// The markup is complete before the clipboard is touched.
void frmMain::EditCopy() {
  controls::attempt([this] {
    const QString rtf = controls::get(activeRtfText(), QStringLiteral("SelRTF")).toString();
    QGuiApplication::clipboard()->setText(rtf);
  });
}

void frmMain::EditCut() {
  EditCopy();
  controls::attempt(
      [this] { controls::set(activeRtfText(), QStringLiteral("SelText"), QString()); });
}

void frmMain::EditPaste() {
  controls::attempt([this] {
    const QString text = QGuiApplication::clipboard()->text();
    controls::set(activeRtfText(), QStringLiteral("SelRTF"), text);
  });
}

}  // namespace solvane
