// The analysis window "Terrain Code Interpreter": a child of the main
// window's workspace where the user picks a workbook (drive, folder and file
// lists), starts a run with "Analyze" and follows it in the status box.
//
// The window state (status log, pick, run state, scanner tables) lives in this
// object for the program's life; the widgets come and go. "Close" hides the
// widgets and keeps everything; the window's own close control destroys them;
// Show() after that builds them afresh and runs the load steps again.
//
// A run takes place inside the Analyze click, on the user-interface thread.
// tbStatus follows the status log at most one screen frame behind: the
// messages of a frame reach it in one update, the newest message is on
// screen whenever the run waits on a workbook, and the last one before the
// click returns. Posting a message costs in proportion to the message, not
// to the log. A failed run is reported in a message box with the error's
// number and description, over the box's last message, with the icon of an
// error (a place or a workbook that cannot be read gets that of a warning).
// After a run, the file list is read again, keeping its selection, so the
// copy shows.
#ifndef SOLVANE_ANALYSIS_FRM_TERRAIN_H_
#define SOLVANE_ANALYSIS_FRM_TERRAIN_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string_view>

#include "run/run.h"
#include "sheet/sheet.h"

class QMdiArea;
class QMdiSubWindow;
class QWidget;

namespace solvane {

// The state of the analysis window that outlives its widgets: the run's.
using AnalysisState = RunState;

// What the status box says before the first run.
inline constexpr std::u16string_view kPromptText =
    u"Select the Excel Terrain File and click on the Analyze button to begin.";

class TerrainWidgets;  // the controls; defined in frm_terrain.cpp

// What a message box says, shown by its icon: news, a warning (nothing was
// done; the user can go on) or an error (an operation failed).
enum class MessageKind { kInformation, kWarning, kCritical };

class frmTerrain : public QObject {
  Q_OBJECT

 public:
  // Shows `text` to the user and returns when the user has read it.
  using MessageBox = std::function<void(QWidget* parent, MessageKind kind, const QString& text)>;
  // The same for a caller that reads only the text.
  using TextBox = std::function<void(QWidget* parent, const QString& text)>;

  // `engine` and `clock` must outlive this object.
  frmTerrain(QMdiArea* area, sheet::Workbooks& engine, const Clock& clock,
             QObject* parent = nullptr);
  ~frmTerrain() override;

  // Shows the one analysis window, maximized, creating its widgets and
  // running the load steps when they do not exist (first use, or after the
  // window was closed by its own close control).
  void Show();

  // Shows the window as Show does, with the pickers at `path`'s drive and
  // folder and the workbook picked, ready for Analyze; nothing runs. A path
  // that names no readable file is said in a message box instead, and
  // neither the window nor the pick changes.
  void ShowPicked(const QString& path);

  // The sub-window while the widgets exist, else null.
  QMdiSubWindow* subWindow() const;

  AnalysisState& state() { return state_; }

  // Replaces the modal message box (OK only, captioned "Solvane"), so that
  // tests can read messages without a box waiting for a click.
  void setMessageBox(MessageBox box) { messageBox_ = std::move(box); }
  void setMessageBox(TextBox box);

  // The standard box: OK only, captioned "Solvane", with the standard icon
  // of its kind (QMessageBox::Information, Warning or Critical).
  static void showMessageBox(QWidget* parent, MessageKind kind, const QString& text);

 private slots:
  void lbDriveChange(const QString& root);
  void lbDirOpen(const QString& folder);
  void lbDirChange(const QString& folder);
  void lbFileClick(const QString& name);
  void cmdAnalClick();
  void cmdCloseClick();

 private:
  void build();
  void load();
  void postStatus(std::u16string_view message);
  void catchUpStatus();
  void message(MessageKind kind, const QString& text);
  TerrainWidgets* widgets() const;

  QMdiArea* area_;
  sheet::Workbooks& engine_;
  const Clock& clock_;
  AnalysisState state_;
  QPointer<QMdiSubWindow> subWindow_;
  TerrainWidgets* widgets_ = nullptr;  // valid while subWindow_ is
  MessageBox messageBox_ = &frmTerrain::showMessageBox;
};

}  // namespace solvane

#endif  // SOLVANE_ANALYSIS_FRM_TERRAIN_H_
