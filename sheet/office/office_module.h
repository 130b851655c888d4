// The office engine as a module that the programs load at run time
// (solvane-office.so, the Debian package solvane-office), so that they link
// no UNO library and run where LibreOffice is not installed.
//
// The module exports one C function, which hands out an OfficeModule: the
// version of what the program and the module share (the sheet interface,
// the error type, the clean-up registry), the identifier of the build it
// came from (office_build_id.h, a digest of those headers and of the
// compiler and flags they were built with), and a factory of office
// workbooks. The program takes the module only when both match its own. The module registers what a
// signal must clean up in the program's registry (sheet/cleanup.h), which the programs export to
// it, and throws solvane::Error across the boundary as the program catches it.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_MODULE_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_MODULE_H_

#include <memory>
#include <string>

#include "sheet/engine.h"
#include "sheet/sheet.h"

namespace solvane::sheet {

// The office engine's row of the engines' table (sheet/engine.h):
// "office", the fallback. It takes what no other engine takes, and what they
// decline where they let it; it can be used where LibreOffice is installed
// and the module loads. Its descriptor loads the module only at an open.
extern const EngineDescriptor kOfficeEngine;

// Raised whenever sheet.h, interpret/error.h or cleanup.h change in a way
// that a module built before the change would not keep.
inline constexpr int kOfficeModuleAbi = 2;

struct OfficeModule {
  int abi;
  const char* build;  // SOLVANE_OFFICE_BUILD_ID of the build the module came from
  // A new collection of workbooks of its own office process (OfficeWorkbooks
  // with the default options), owned by the caller.
  Workbooks* (*make_workbooks)();
};

// The program's side. The office engine's workbooks from the module, loaded
// at the first call (RTLD_NOW, RTLD_LOCAL) and kept for the program's life:
// nullptr when there is no usable module, and then `why`, when given, says
// what was missing. A program run from the build folder loads the module
// built beside it, or the one that the environment variable
// SOLVANE_OFFICE_MODULE names by an absolute path (tests name a missing one
// to see a program without the module); an installed program loads only
// the installed module. Before anything of it runs, the module must be a
// regular file owned by root or by the user and writable by no one else,
// in folders where no one else can put a file in its place.
std::unique_ptr<Workbooks> MakeOfficeWorkbooks(std::string* why = nullptr);

// Whether the module loads, without starting an office; `why` as above.
bool OfficeModuleLoads(std::string* why = nullptr);

}  // namespace solvane::sheet

// The one symbol the module exports.
extern "C" const solvane::sheet::OfficeModule* solvane_office_module();

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_MODULE_H_
