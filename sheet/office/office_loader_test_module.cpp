// A stand-in for the office engine's module, for office_loader_test: its
// constructor leaves a mark in the file that SOLVANE_TEST_MODULE_MARK
// names, so a test sees whether it was ever loaded, and its entry is of
// another build than the program's.
#include <cstdlib>
#include <fstream>

#include "sheet/office/office_module.h"

namespace {

__attribute__((constructor)) void LeaveMark() {
  if (const char* mark = std::getenv("SOLVANE_TEST_MODULE_MARK")) {
    std::ofstream(mark, std::ios::app).close();
  }
}

constexpr solvane::sheet::OfficeModule kModule{solvane::sheet::kOfficeModuleAbi, "another build",
                                               nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const solvane::sheet::OfficeModule*
solvane_office_module() {
  return &kModule;
}
