// The two ways the resource-text routine reads an entry number out of a
// design text. Both give a 16-bit number or nothing; neither throws.
//
// StrictNumber takes the whole text as one number, with blanks (spaces and
// tabs) allowed around it. LenientNumber takes the number the text begins
// with, after leaving out every blank, tab and line feed, and gives 0 for a
// text that does not begin with a number. Both accept an optional sign,
// digits with at most one "." as the decimal point and an optional exponent
// ("e" or "E", an optional sign, digits); both round a fraction to the nearest
// whole number, a half to the even neighbour, and give nothing for a result
// outside -32768..32767. The decimal point is always ".", whatever the user's
// locale: a design text must not change its meaning from one desktop to the
// next. Grouping separators and hexadecimal forms are not numbers here.
#ifndef SOLVANE_APP_NUMBER_TEXT_H_
#define SOLVANE_APP_NUMBER_TEXT_H_

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace solvane {

std::optional<std::int16_t> StrictNumber(QStringView text);
std::optional<std::int16_t> LenientNumber(QStringView text);

}  // namespace solvane

#endif  // SOLVANE_APP_NUMBER_TEXT_H_
