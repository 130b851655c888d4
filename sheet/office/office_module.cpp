// The module's side of office_module.h: the one exported function.
#include "sheet/office/office_module.h"

#include "sheet/office/office_build_id.h"
#include "sheet/office/office_engine.h"

namespace {

solvane::sheet::Workbooks* MakeWorkbooks() { return new solvane::sheet::OfficeWorkbooks(); }

// Filled by position, so the order must follow OfficeModule's fields.
constexpr solvane::sheet::OfficeModule kModule{solvane::sheet::kOfficeModuleAbi,
                                               SOLVANE_OFFICE_BUILD_ID, &MakeWorkbooks};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up as written.
extern "C" __attribute__((visibility("default"))) const solvane::sheet::OfficeModule*
solvane_office_module() {
  // Points to static storage: valid while the module stays loaded, not to be freed.
  return &kModule;
}
