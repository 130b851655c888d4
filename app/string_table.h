// The program's user-visible texts: the string table, whose entries the main
// window's design texts name by number, and the few fixed texts that no
// design text names.
//
// A StringTable maps 16-bit numbers to texts. text() throws LookupError for a
// number without an entry; nothing else in it can fail.
#ifndef SOLVANE_APP_STRING_TABLE_H_
#define SOLVANE_APP_STRING_TABLE_H_

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <utility>

#include "app/step_refused.h"
#include "windows/caption.h"

namespace solvane {

class LookupError : public StepRefused {
 public:
  explicit LookupError(int number);
};

class StringTable {
 public:
  StringTable(std::initializer_list<std::pair<const std::int16_t, QString>> entries);

  QString text(std::int16_t number) const;

 private:
  std::map<std::int16_t, QString> entries_;
};

// The table compiled into the program.
const StringTable& ProgramStrings();

// The first status bar panel's text, for the program's whole run.
inline constexpr char16_t kStatusPanelText[] = u"Status";

// "Version 1.0.0": each number in plain decimal digits.
QString VersionMessage(int major, int minor, int revision);

}  // namespace solvane

#endif  // SOLVANE_APP_STRING_TABLE_H_
