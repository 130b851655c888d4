// The writes a rewrite's table test makes: cells with their numbers or
// texts, buffered as the engines buffer a run's writes (patched.h).
#ifndef SOLVANE_SHEET_TESTING_PENDING_WRITES_H_
#define SOLVANE_SHEET_TESTING_PENDING_WRITES_H_

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sheet/patched.h"

namespace solvane::testing_files {

struct Write {
  const char* at;  // "B2"
  std::variant<double, std::u16string> value;
};

inline sheet::PendingRows Pending(const std::vector<Write>& writes) {
  sheet::PendingRows pending;
  for (const Write& w : writes) {
    if (const auto* number = std::get_if<double>(&w.value)) {
      sheet::BufferWrite(pending, sheet::ParseAddress(w.at), *number);
    } else {
      sheet::BufferWrite(pending, sheet::ParseAddress(w.at),
                         std::u16string_view(std::get<std::u16string>(w.value)));
    }
  }
  return pending;
}

}  // namespace solvane::testing_files

#endif  // SOLVANE_SHEET_TESTING_PENDING_WRITES_H_
