/*
 * Keeps numbered texts in a map and turns a missing number into a LookupError, which is a
 * StepRefused. The program's own table is built on the first ProgramStrings() call and handed out
 * by reference after that.
 */
#include "app/string_table.h"

#include <string>

namespace solvane {

LookupError::LookupError(int number)
    : StepRefused("no string table entry " + std::to_string(number)) {}

// Entries that share a number don't fail here: the map keeps just one of them.
StringTable::StringTable(std::initializer_list<std::pair<const std::int16_t, QString>> entries)
    : entries_(entries) {}

QString StringTable::text(std::int16_t number) const {
  const auto found = entries_.find(number);
  if (found == entries_.end()) throw LookupError(number);
  return found->second;
}

const StringTable& ProgramStrings() {
  static const StringTable table{
      {1000, QStringLiteral("&File")},   {1001, QStringLiteral("&Load Excel Terrain Sheet")},
      {1002, QStringLiteral("E&xit")},   {1014, QStringLiteral("&Help")},
      {1015, QStringLiteral("&About ")},  // the blank belongs to the text
      {1016, QStringLiteral("Cut")},     {1017, QStringLiteral("Copy")},
      {1018, QStringLiteral("Paste")},
  };
  return table;
}

QString VersionMessage(int major, int minor, int revision) {
  return QStringLiteral("Version %1.%2.%3").arg(major).arg(minor).arg(revision);
}

}  // namespace solvane
