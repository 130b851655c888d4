// What the compound file container tells of a file: whether it is one, and
// whether it is an encrypted Office Open XML package, which is a compound
// file whatever the format of the workbook inside.
#ifndef SOLVANE_SHEET_SNIFF_H_
#define SOLVANE_SHEET_SNIFF_H_

#include <optional>
#include <string>
#include <string_view>

namespace solvane::sheet {

struct CompoundFile;

// Whether `bytes` begin as every compound file does (the container of
// Excel 97-2003 workbooks and of encrypted Office Open XML packages).
bool StartsAsCompoundFile(std::string_view bytes);

// "an encrypted Office Open XML package" when the compound file `file`
// holds EncryptionInfo and EncryptedPackage, whatever its name; nothing
// otherwise. Of the workbooks a compound file holds, the xls engine tells
// whether they are encrypted (sheet/xls/file_pass.h).
std::optional<std::string> EncryptionOf(const CompoundFile& file);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_SNIFF_H_
