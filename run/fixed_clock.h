// A clock for tests, fixed at 21 December 2026, 10:28:17: a run's stamp is
// then 12_21_2026_10_28_17.
#ifndef SOLVANE_RUN_FIXED_CLOCK_H_
#define SOLVANE_RUN_FIXED_CLOCK_H_

#include "run/run.h"

namespace solvane {

class FixedClock : public Clock {
 public:
  std::string Date() const override { return "12-21-2026"; }
  std::string Time() const override { return "10:28:17"; }
};

}  // namespace solvane

#endif  // SOLVANE_RUN_FIXED_CLOCK_H_
