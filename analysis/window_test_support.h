// What the analysis window's tests share: a clock fixed at the worked
// example's moment, and the status box's lines after a run of the worked
// example (a header, codes in rows 2 and 4, a blank row 3, END in row 5).
#ifndef SOLVANE_ANALYSIS_WINDOW_TEST_SUPPORT_H_
#define SOLVANE_ANALYSIS_WINDOW_TEST_SUPPORT_H_

#include <QString>
#include <QStringList>

#include "analysis/frm_terrain.h"
#include "run/fixed_clock.h"

namespace solvane {

inline QString PromptText() { return QString::fromStdU16String(std::u16string(kPromptText)); }

// `copy`: the copy's full path.
inline QString WorkedExampleStatus(const QString& copy) {
  return QStringList{"File saved as: " + copy + "Processing completed",
                     "",
                     "...row: 4",
                     "",
                     "...row: 2",
                     "",
                     "Beginning processing.",
                     "",
                     PromptText()}
      .join('\n');
}

}  // namespace solvane

#endif  // SOLVANE_ANALYSIS_WINDOW_TEST_SUPPORT_H_
