#include "sheet/xls/file_pass.h"

#include <algorithm>

#include "sheet/compound/compound_file.h"
#include "sheet/sniff.h"
#include "sheet/xls/biff.h"

namespace solvane::sheet::xls {
namespace {

// The workbook globals come first in a workbook stream, and FILEPASS right
// after their BOF; this is far more than any file needs to reach it.
constexpr std::size_t kGlobalsBytes = 1 << 16;

}  // namespace

std::optional<std::string> FilePassIn(std::string_view stream, bool biff8) {
  const std::size_t limit = std::min(stream.size(), kGlobalsBytes);
  std::size_t at = 0;
  for (int index = 0; at + 4 <= limit; ++index) {
    const std::uint16_t type = U16(stream, at);
    const std::uint16_t size = U16(stream, at + 2);
    if (index == 0 && !IsBof(type)) return std::nullopt;  // no record stream
    if (index > 0 && (type == rt::kEof || type == rt::kBof)) return std::nullopt;
    if (type == rt::kFilePass) {
      if (at + 4 + size > stream.size()) return std::string("XOR obfuscation");
      return FilePassEncryption(stream.substr(at + 4, size), biff8);
    }
    at += 4 + size;
  }
  return std::nullopt;
}

std::string FilePassEncryption(std::string_view data, bool biff8) {
  if (!biff8 || data.size() < 2 || U16(data, 0) == 0) return "XOR obfuscation";
  // The RC4 header's major version: 1 for RC4, 2 to 4 for CryptoAPI.
  if (data.size() >= 4 && U16(data, 2) >= 2) return "RC4 CryptoAPI encryption";
  return "RC4 encryption";
}

std::optional<std::string> EncryptionOf(const CompoundFile& file) {
  if (auto how = sheet::EncryptionOf(file)) return how;
  if (const CfbEntry* workbook = file.FindStream("Workbook")) {
    return FilePassIn(workbook->bytes, true);
  }
  if (const CfbEntry* book = file.FindStream("Book")) return FilePassIn(book->bytes, false);
  return std::nullopt;
}

}  // namespace solvane::sheet::xls
