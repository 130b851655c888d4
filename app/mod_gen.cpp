/*
 * Makes and shows the main window from the stored engine and clock.
 */
#include "app/mod_gen.h"

#include "app/frm_main.h"

namespace solvane {

ModGen::ModGen(sheet::Workbooks& engine, const Clock& clock) : engine_(engine), clock_(clock) {}

// Defined here because unique_ptr needs the complete frmMain to delete it.
ModGen::~ModGen() = default;

void ModGen::StartUp() {
  frmMain_ = std::make_unique<frmMain>(engine_, clock_);
  frmMain_->show();
}

}  // namespace solvane
