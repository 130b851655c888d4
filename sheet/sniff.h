// Checks of a workbook file's content that every engine makes before it
// opens the file: whether it is encrypted, in any of the ways spreadsheet
// files are, told from the bytes alone, so that no office is asked and no
// copy is made of a file that cannot be read without its password.
#ifndef SOLVANE_SHEET_SNIFF_H_
#define SOLVANE_SHEET_SNIFF_H_

#include <optional>
#include <string>
#include <string_view>

#include "sheet/compound/compound_file.h"

namespace solvane::sheet {

// The largest workbook file an engine reads. A workbook whose sheet "Codes"
// fills all 32,767 rows a run reads, every slot written, is some 50 MB; this
// leaves room for other sheets and pictures, and keeps the memory a hostile
// file can make us take (some four times its size) in bounds.
inline constexpr long long kMaxWorkbookBytes = 256LL << 20;

// How the file at `path` is encrypted ("RC4 CryptoAPI encryption", "an
// encrypted Office Open XML package", ...), or nothing when it is not or
// cannot be read. Recognised: a FILEPASS record in the workbook globals of
// an Excel 97-2003 (XOR, RC4, RC4 CryptoAPI), Excel 5.0/95 or raw old
// worksheet file; a compound file holding EncryptionInfo and
// EncryptedPackage, whatever its name; an OpenDocument package whose
// manifest has encryption data. A workbook that is only protected against
// editing is not encrypted.
std::optional<std::string> EncryptionOf(const std::string& path);

// How the compound file `file` is encrypted, as EncryptionOf(path) tells it
// for a compound file, or nothing.
std::optional<std::string> EncryptionOf(const CompoundFile& file);

// How the globals of the BIFF record stream `stream` say it is encrypted
// (its FILEPASS record named by FilePassEncryption), or nothing; `biff8` as
// there. Only the first 64 KiB are looked at, where the globals put it.
std::optional<std::string> FilePassIn(std::string_view stream, bool biff8);

// How the data of a FILEPASS record says a workbook stream is encrypted:
// "XOR obfuscation", "RC4 encryption" or "RC4 CryptoAPI encryption".
// `biff8`: of an Excel 97-2003 stream; older ones know only XOR.
std::string FilePassEncryption(std::string_view data, bool biff8);

// The error an engine's Open throws for such a file (kErrEncrypted), with
// how it is encrypted when that is known, and what to do about it.
[[noreturn]] void ThrowEncrypted(const std::string& path, const std::string& how = {});

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_SNIFF_H_
