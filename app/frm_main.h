// The main window: a workspace for the analysis window, with the File and
// Help menus, the toolbar's Cut, Copy and Paste, and a status bar that shows
// "Status", the date and the time.
//
// Its first showing loads it: the numbered design texts of its menus and tool
// tips become texts, and its placement comes from the settings, each value
// applied as it is read. Closing it (its close box or File > Exit) writes the
// placement back once, unless it is minimised, and closes the analysis window
// with it. The toolbar's commands act on the control named "rtfText" of the
// current child window, when it has one, and skip whatever fails.
#ifndef SOLVANE_APP_FRM_MAIN_H_
#define SOLVANE_APP_FRM_MAIN_H_

#include <QMainWindow>
#include <QRect>
#include <array>
#include <optional>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QTimer;

namespace solvane {

class Clock;
namespace sheet {
class Workbooks;
}  // namespace sheet

class frmTerrain;

class frmMain : public QMainWindow {
  Q_OBJECT

 public:
  // `engine` and `clock` are the analysis window's, and must outlive this
  // window.
  frmMain(sheet::Workbooks& engine, const Clock& clock, QWidget* parent = nullptr);
  ~frmMain() override;

  // Opens the analysis window with the workbook at `path` picked, as a file
  // given on the command line asks; a missing file is said in a message box
  // and the analysis window stays as it was.
  void openWorkbook(const QString& path);

 signals:
  // The unload step wrote the four placement values.
  void placementWritten();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The bars are fixed parts of the window: no menu offers to hide them.
  QMenu* createPopupMenu() override;

 private slots:
  void mnuFileLoadClick();
  void mnuFileExitClick();
  void mnuHelpAboutClick();
  void tbToolBarButtonClick(QAction* button);
  void updateClockPanels();

 private:
  void createMenus();
  void createToolBar();
  void createStatusBar();
  void load();
  void readSettings();
  void writeSettings();

  void EditCut();
  void EditCopy();
  void EditPaste();
  QObject& activeRtfText() const;

  qreal dpiX() const;
  qreal dpiY() const;

  QMdiArea* mdiArea_;
  frmTerrain* frmTerrain_;
  QLabel* datePanel_ = nullptr;
  QLabel* timePanel_ = nullptr;
  QTimer* clockTimer_ = nullptr;
  bool loaded_ = false;
  // The outer placement the load step meant, kept while the window manager
  // has not yet told how large its frame is.
  std::optional<QRect> frameToFit_;
  // The twips the load step read for left, top, width and height. A pixel is
  // some 15 twips, so 1000 shows as 67 pixels, which are 1005 twips: while
  // the window still stands on the pixel a value gave, the unload step writes
  // that value back as it was read, and a start and close that move nothing
  // store nothing new.
  std::array<float, 4> readTwips_{};
};

}  // namespace solvane

#endif  // SOLVANE_APP_FRM_MAIN_H_
