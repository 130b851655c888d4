// The HANDLE a File keeps, for the Windows implementation alone.
#ifndef SOLVANE_PLATFORM_WINDOWS_HANDLE_H_
#define SOLVANE_PLATFORM_WINDOWS_HANDLE_H_

#include <windows.h>

#include "platform/file.h"

namespace solvane::platform {

struct FileHandle {
  // A File that owns `handle`.
  static File Make(HANDLE handle) {
    File file;
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    return file;
  }
  // The handle `file` keeps, still its.
  static HANDLE Of(const File& file) { return reinterpret_cast<HANDLE>(file.handle_); }
};

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_WINDOWS_HANDLE_H_
