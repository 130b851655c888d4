// What the in-process engines' fuzz targets share: the fault a round finds,
// the check that a refusal names what is wrong by its number, the cells a
// round writes by address, and a package written to memory. Without gtest,
// so that a libFuzzer target can use it as well as a test.
#ifndef SOLVANE_SHEET_TESTING_FUZZ_SUPPORT_H_
#define SOLVANE_SHEET_TESTING_FUZZ_SUPPORT_H_

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "interpret/error.h"
#include "platform/file.h"
#include "platform/testing.h"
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

// What `write` puts into a file in memory, read back from its start;
// nothing when no such file can be made, or when what it holds cannot be
// read back (`unreadable` then says why).
inline std::optional<std::string> WrittenToMemory(
    const std::function<void(platform::File& file)>& write, std::error_code& unreadable) {
  platform::File file = platform::MemoryFile(unreadable);
  unreadable.clear();
  if (!file.IsOpen()) return std::nullopt;
  write(file);
  std::string out;
  char buffer[1 << 16];
  for (std::uint64_t at = 0;;) {
    const std::size_t got = platform::ReadAt(file, at, buffer, sizeof buffer, unreadable);
    if (unreadable) return std::nullopt;
    if (got == 0) break;
    out.append(buffer, got);
    at += got;
  }
  return out;
}

// The archive `package` writes with `changes`, through a file in memory;
// empty when no such file can be made.
inline std::string WrittenPackage(const package::Package& package,
                                  const package::PackageChanges& changes) {
  std::error_code ignored;
  return WrittenToMemory([&](platform::File& file) { package.Write(file, changes); }, ignored)
      .value_or(std::string());
}

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_TESTING_FUZZ_SUPPORT_H_
