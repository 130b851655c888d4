/*
 * Gives the current local time, or an all-zero std::tm when the conversion fails.
 */
#include "platform/clock.h"

#include <time.h>

namespace solvane::platform {

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_s(&local, &now) != 0) local = std::tm{};
  return local;
}

}  // namespace solvane::platform
