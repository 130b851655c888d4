// The office's tables: which of its filters read spreadsheets, the filter a
// copy is stored with, and its error codes as Excel numbers them. Pure
// lookups: no office, no I/O.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_FORMATS_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_FORMATS_H_

#include <cstdint>
#include <string>

namespace solvane::sheet::office {

// The filter a converted copy is stored with, by the extension of `path`
// (.xls, .xlsx, .ods, .fods); kErrCannotWrite for any other.
std::string FilterForExtension(const std::string& path);

// Whether the office's filter `filter` reads spreadsheets. Anything else the
// office loads a file with (text, HTML, other document kinds) means the file
// is no workbook.
bool IsWorkbookFilter(const std::string& filter);

// The filter that stores a workbook loaded with `load_filter`: the same,
// except for the old Excel formats the office reads but cannot write, which
// become Excel 97-2003.
std::string StoreFilter(const std::string& load_filter);

}  // namespace solvane::sheet::office

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_FORMATS_H_
