// The module's side of office_module.h: the one exported function.
#include "sheet/office/office_module.h"

#include "sheet/office/office_engine.h"

namespace {

solvane::sheet::Workbooks* MakeWorkbooks() { return new solvane::sheet::OfficeWorkbooks(); }

// The loader compares the first two fields with its own values before it uses the factory.
constexpr solvane::sheet::OfficeModule kModule{solvane::sheet::kOfficeModuleAbi, SOLVANE_VERSION,
                                               &MakeWorkbooks};

}  // namespace

// C linkage keeps the name unmangled, as the loader's dlsym looks it up.
extern "C" __attribute__((visibility("default"))) const solvane::sheet::OfficeModule*
solvane_office_module() {
  return &kModule;
}
