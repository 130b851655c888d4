// The program's module: StartUp creates the one main window and shows it,
// and the module holds it for the program's life, so that the window goes
// before the engine and clock it was given.
#ifndef SOLVANE_APP_MOD_GEN_H_
#define SOLVANE_APP_MOD_GEN_H_

#include <memory>

namespace solvane {

class Clock;
namespace sheet {
class Workbooks;
}  // namespace sheet

class frmMain;

class ModGen {
 public:
  // `engine` and `clock` must outlive this object.
  ModGen(sheet::Workbooks& engine, const Clock& clock);
  ~ModGen();
  ModGen(const ModGen&) = delete;
  ModGen& operator=(const ModGen&) = delete;

  // Creates the main window and shows it, which loads it; returns at once,
  // and the program lives on in the window's events.
  void StartUp();

  // The main window once StartUp has made it, else null.
  frmMain* mainWindow() const { return frmMain_.get(); }

 private:
  sheet::Workbooks& engine_;
  const Clock& clock_;
  std::unique_ptr<frmMain> frmMain_;
};

}  // namespace solvane

#endif  // SOLVANE_APP_MOD_GEN_H_
