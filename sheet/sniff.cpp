#include "sheet/sniff.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "interpret/error.h"
#include "sheet/compound/compound_file.h"
#include "sheet/files.h"
#include "sheet/names.h"

namespace solvane::sheet {
namespace {

// The workbook globals come first in a workbook stream, and FILEPASS right
// after their BOF; this is far more than any file needs to reach it.
constexpr std::size_t kGlobalsBytes = 1 << 16;
constexpr std::size_t kMaxManifest = 1 << 20;

constexpr std::uint16_t kBof8 = 0x0809, kBof4 = 0x0409, kBof3 = 0x0209, kBof2 = 0x0009;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A compound file is read through the compound file floor, with its checks
// of the header, allocation tables and directory; one too big for a
// workbook is left to whoever opens it.
std::optional<std::string> CompoundEncryption(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0 || size > kMaxWorkbookBytes) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::nullopt;
  try {
    return EncryptionOf(ReadCompoundFileFromBytes(bytes, files::Quoted(FileNameOf(path))));
  } catch (const Error&) {
    return std::nullopt;  // no sound compound file: the engine says what it is
  }
}

// The uncompressed bytes of the zip member `wanted`, or nothing.
std::optional<std::string> ZipMember(const std::string& zip, std::string_view wanted) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(zip.data());
  const std::size_t size = zip.size();
  if (size < 22) return std::nullopt;
  // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
  std::size_t end = std::string::npos;
  for (std::size_t at = size - 22;; --at) {
    if (U32(bytes + at) == 0x06054b50) {
      end = at;
      break;
    }
    if (at == 0 || size - at > 65535 + 22) break;
  }
  if (end == std::string::npos) return std::nullopt;
  const std::uint16_t count = U16(bytes + end + 10);
  std::size_t at = U32(bytes + end + 16);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + 46 > size || U32(bytes + at) != 0x02014b50) return std::nullopt;
    const std::uint16_t method = U16(bytes + at + 10);
    const std::uint32_t packed = U32(bytes + at + 20);
    const std::uint32_t unpacked = U32(bytes + at + 24);
    const std::uint16_t name_length = U16(bytes + at + 28);
    const std::uint16_t extra = U16(bytes + at + 30);
    const std::uint16_t comment = U16(bytes + at + 32);
    const std::uint32_t local = U32(bytes + at + 42);
    if (at + 46 + name_length > size) return std::nullopt;
    const std::string_view name(zip.data() + at + 46, name_length);
    at += 46 + name_length + extra + comment;
    if (name != wanted) continue;
    if (local + 30 > size || U32(bytes + local) != 0x04034b50) return std::nullopt;
    const std::size_t data = local + 30 + U16(bytes + local + 26) + U16(bytes + local + 28);
    if (data + packed > size || unpacked > kMaxManifest) return std::nullopt;
    if (method == 0) return zip.substr(data, packed);
    if (method != 8) return std::nullopt;
    std::string out(unpacked, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(bytes + data);
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EncryptionOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (StartsAsCompoundFile(std::string_view(reinterpret_cast<const char*>(head), sizeof head))) {
    return CompoundEncryption(path);
  }
  if (head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) {
    in.seekg(0);
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<std::string> manifest = ZipMember(zip, "META-INF/manifest.xml");
    if (manifest && manifest->find("encryption-data") != std::string::npos) {
      return std::string("an encrypted OpenDocument file");
    }
    return std::nullopt;
  }
  // A raw old worksheet: its records start at the first byte.
  in.seekg(0);
  std::string stream(kGlobalsBytes, '\0');
  in.read(stream.data(), static_cast<std::streamsize>(stream.size()));
  stream.resize(static_cast<std::size_t>(in.gcount()));
  return FilePassIn(stream, false);
}

std::optional<std::string> EncryptionOf(const CompoundFile& file) {
  if (IsEncryptedPackage(file)) return std::string("an encrypted Office Open XML package");
  if (const CfbEntry* workbook = file.FindStream("Workbook")) {
    return FilePassIn(workbook->bytes, true);
  }
  if (const CfbEntry* book = file.FindStream("Book")) return FilePassIn(book->bytes, false);
  return std::nullopt;
}

std::optional<std::string> FilePassIn(std::string_view stream, bool biff8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  const std::size_t limit = std::min(stream.size(), kGlobalsBytes);
  std::size_t at = 0;
  for (int index = 0; at + 4 <= limit; ++index) {
    const std::uint16_t type = U16(bytes + at);
    const std::uint16_t size = U16(bytes + at + 2);
    if (index == 0 && type != kBof8 && type != kBof4 && type != kBof3 && type != kBof2) {
      return std::nullopt;  // no record stream
    }
    if (index > 0 && (type == kEof || type == kBof8)) return std::nullopt;
    if (type == kFilePass) {
      if (at + 4 + size > stream.size()) return std::string("XOR obfuscation");
      return FilePassEncryption(stream.substr(at + 4, size), biff8);
    }
    at += 4 + size;
  }
  return std::nullopt;
}

std::string FilePassEncryption(std::string_view data, bool biff8) {
  const auto u16 = [&](std::size_t at) {
    return U16(reinterpret_cast<const unsigned char*>(data.data()) + at);
  };
  if (!biff8 || data.size() < 2 || u16(0) == 0) return "XOR obfuscation";
  // The RC4 header's major version: 1 for RC4, 2 to 4 for CryptoAPI.
  if (data.size() >= 4 && u16(2) >= 2) return "RC4 CryptoAPI encryption";
  return "RC4 encryption";
}

void ThrowEncrypted(const std::string& path, const std::string& how) {
  throw Error(kErrEncrypted, "The workbook " + files::Quoted(FileNameOf(path)) +
                                 " is protected by a password" +
                                 (how.empty() ? "" : " (" + how + ")") +
                                 " and cannot be opened, even if Excel opens it without asking. "
                                 "Save a copy without the password in a spreadsheet program and "
                                 "pick that copy.");
}

}  // namespace solvane::sheet
