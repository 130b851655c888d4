// The analysis window "Terrain Code Interpreter": a child of the main
// window's workspace where the user picks a workbook (drive, folder and file
// lists), starts a run with "Analyze" and follows it in the status box.
//
// The window state (status log, pick, run state, scanner tables) lives in this
// object for the program's life; the widgets come and go. "Close" hides the
// widgets and keeps everything; the window's own close control destroys them;
// Show() after that builds them afresh and runs the load steps again.
#ifndef SOLVANE_ANALYSIS_FRM_TERRAIN_H_
#define SOLVANE_ANALYSIS_FRM_TERRAIN_H_

#include <QObject>
#include <QPointer>

#include "analysis/run.h"
#include "analysis/sheet/sheet.h"

class QMdiArea;
class QMdiSubWindow;

namespace solvane {

class TerrainWidgets;  // the controls; defined in frm_terrain.cpp

class frmTerrain : public QObject {
  Q_OBJECT

 public:
  // `engine` and `clock` must outlive this object.
  frmTerrain(QMdiArea* area, sheet::Workbooks& engine, const Clock& clock,
             QObject* parent = nullptr);
  ~frmTerrain() override;

  // Shows the one analysis window, maximized, creating its widgets and
  // running the load steps when they do not exist (first use, or after the
  // window was closed by its own close control).
  void Show();

  // The sub-window while the widgets exist, else null.
  QMdiSubWindow* subWindow() const;

  AnalysisState& state() { return state_; }

 private:
  QMdiArea* area_;
  sheet::Workbooks& engine_;
  const Clock& clock_;
  AnalysisState state_;
  QPointer<QMdiSubWindow> subWindow_;
};

}  // namespace solvane

#endif  // SOLVANE_ANALYSIS_FRM_TERRAIN_H_
