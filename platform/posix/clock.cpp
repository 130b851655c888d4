/*
 * Gives the current local time using localtime_r, which fills the caller's own struct rather than
 * shared static storage.
 */
#include "platform/clock.h"

#include <time.h>

namespace solvane::platform {

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace solvane::platform
