// The clock of the machine the program runs on, as its user reads it.
#ifndef SOLVANE_PLATFORM_CLOCK_H_
#define SOLVANE_PLATFORM_CLOCK_H_

#include <ctime>

namespace solvane::platform {

// The time now in the local time zone, as the user's clock shows it (the
// zone and daylight saving the system is set to). Never fails: should the
// system give no local time, every field is 0, which formats as a valid,
// if wrong, time.
std::tm LocalTimeNow();

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_CLOCK_H_
