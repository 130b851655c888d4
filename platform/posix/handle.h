// The descriptor a File keeps, for the POSIX implementation alone.
#ifndef SOLVANE_PLATFORM_POSIX_HANDLE_H_
#define SOLVANE_PLATFORM_POSIX_HANDLE_H_

#include <utility>

#include "platform/file.h"

namespace solvane::platform {

struct FileHandle {
  // A File that owns `fd` (-1: none).
  static File Make(int fd) {
    File file;
    file.handle_ = fd;
    return file;
  }
  // The descriptor `file` keeps (-1: none), still its.
  static int Of(const File& file) { return static_cast<int>(file.handle_); }
  // The descriptor, handed over: `file` holds none after.
  static int Take(File& file) { return static_cast<int>(std::exchange(file.handle_, File::kNone)); }
};

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_POSIX_HANDLE_H_
