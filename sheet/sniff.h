// What the compound file container tells of a file: whether it is one
// (sheet/compound/compound_file.h), and whether it is an encrypted Office
// Open XML package, which is a compound file whatever the format of the
// workbook inside.
#ifndef SOLVANE_SHEET_SNIFF_H_
#define SOLVANE_SHEET_SNIFF_H_

#include <optional>
#include <string>

#include "sheet/compound/compound_file.h"

namespace solvane::sheet {

// "an encrypted Office Open XML package" when the compound file `file`
// holds EncryptionInfo and EncryptedPackage, whatever its name; nothing
// otherwise. Of the workbooks a compound file holds, the xls engine tells
// whether they are encrypted (sheet/xls/file_pass.h).
std::optional<std::string> EncryptionOf(const CompoundFile& file);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_SNIFF_H_
