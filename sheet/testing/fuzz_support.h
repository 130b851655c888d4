// What the in-process engines' fuzz targets share: the fault a round finds,
// the check that a refusal names what is wrong by its number, the cells a
// round writes by address, and a package written to memory. Without gtest,
// so that a libFuzzer target can use it as well as a test.
#ifndef SOLVANE_SHEET_TESTING_FUZZ_SUPPORT_H_
#define SOLVANE_SHEET_TESTING_FUZZ_SUPPORT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "interpret/error.h"
#include "sheet/address.h"
#include "sheet/package/package.h"

namespace solvane::sheet {

// What a round found wrong with the engine.
class FuzzFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void Fault(const std::string& what) { throw FuzzFault(what); }

// A refusal says what is wrong with the file by its number: one of
// `numbers`, or the engine misnamed what it found.
inline void CheckRefusal(const Error& e, std::initializer_list<int> numbers,
                         const std::string& what) {
  if (std::find(numbers.begin(), numbers.end(), e.number()) == numbers.end()) {
    Fault(what + " is refused with the error " + std::to_string(e.number()) + ": " + e.what());
  }
}

using FuzzCell = std::pair<int, int>;  // row, column; 1-based

inline std::string Address(FuzzCell cell) { return CellName({cell.second, cell.first}); }

// The archive `package` writes with `changes`, through a file in memory;
// empty when no such file can be made.
inline std::string WrittenPackage(const package::Package& package,
                                  const package::PackageChanges& changes) {
  const int fd = ::memfd_create("package", 0);
  if (fd < 0) return {};
  std::string out;
  try {
    package.Write(fd, changes);
    char buffer[1 << 16];
    ssize_t got = 0;
    ::lseek(fd, 0, SEEK_SET);
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(got));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return out;
}

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_TESTING_FUZZ_SUPPORT_H_
