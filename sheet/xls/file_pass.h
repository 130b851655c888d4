// How a BIFF workbook says it is encrypted: its FILEPASS record, right after
// the BOF of its globals, in an Excel 97-2003 workbook stream, an Excel
// 5.0/95 one or a raw old worksheet file.
#ifndef SOLVANE_SHEET_XLS_FILE_PASS_H_
#define SOLVANE_SHEET_XLS_FILE_PASS_H_

#include <optional>
#include <string>
#include <string_view>

namespace solvane::sheet {

struct CompoundFile;

namespace xls {

// How the globals of the BIFF record stream `stream` say it is encrypted
// (its FILEPASS record named by FilePassEncryption), or nothing; `biff8` as
// there. Only the first 64 KiB are looked at, where the globals put it.
std::optional<std::string> FilePassIn(std::string_view stream, bool biff8);

// How the data of a FILEPASS record says a workbook stream is encrypted:
// "XOR obfuscation", "RC4 encryption" or "RC4 CryptoAPI encryption".
// `biff8`: of an Excel 97-2003 stream; older ones know only XOR.
std::string FilePassEncryption(std::string_view data, bool biff8);

// How the compound file `file` is encrypted: an encrypted Office Open XML
// package (sheet/sniff.h), or a workbook stream, "Workbook" or the Excel
// 5.0/95 "Book", whose FILEPASS says so; nothing when neither is.
std::optional<std::string> EncryptionOf(const CompoundFile& file);

}  // namespace xls
}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_XLS_FILE_PASS_H_
