// What cell values of the office file formats read as, alike in every
// engine: a date as the serial number spreadsheets count days by, and an
// error value of LibreOffice's as the number Excel gives the same error.
#ifndef SOLVANE_SHEET_VALUES_H_
#define SOLVANE_SHEET_VALUES_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace solvane::sheet {

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d);

// A number as XML Schema writes a double ("12", "-1.5E3", " 2 "), white
// space around it allowed; nothing for anything else, and for NaN and the
// infinities, which no workbook cell holds.
std::optional<double> NumberOf(std::string_view text);

// An ISO 8601 date and time ("2024-01-31T12:00:00", "2024-01-31") as days
// since 1899-12-30, or a time of day alone ("12:00:00") as a fraction of a
// day; nothing for anything else.
std::optional<double> DaysOf(std::string_view text);

// Excel's number (a CellError's code) for an error value by its text
// ("#DIV/0!" is 2007); 2048, Excel's "unknown" error, for any other text.
int ExcelErrorOfText(std::string_view text);

// The code Excel gives the error LibreOffice numbers `office_code` (532 is
// #DIV/0!); a code Excel has no error for stays as it is.
int ExcelErrorOfOffice(std::int32_t office_code);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_VALUES_H_
