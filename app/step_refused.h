// The one failure a step of the windows' skip-what-fails routines ends with:
// a property a control lacks, a string-table entry that does not exist, a
// design text that is no number, a command with no control to act on.
// controls::attempt skips the step that throws it; any other exception (no
// memory, a fault of ours) goes on to the caller.
#ifndef SOLVANE_APP_STEP_REFUSED_H_
#define SOLVANE_APP_STEP_REFUSED_H_

#include <stdexcept>

namespace solvane {

class StepRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace solvane

#endif  // SOLVANE_APP_STEP_REFUSED_H_
