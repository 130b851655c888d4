// The zip package that holds an .xlsx or .ods workbook: its entries read from
// the file's bytes in memory, and the archive written anew with some entries
// replaced and every other one copied as it stands.
//
// The container is our own code over zlib: libzip (the library Debian ships
// for this) rewrites the local header of every entry it copies, which puts
// the extra fields of a file made by `zip` in another order and turns an
// entry with a data descriptor into one without, so an untouched part would
// not keep its bytes. Here an untouched entry is copied raw: its local
// header, compressed data and data descriptor, and its central directory
// record, byte for byte, with only the record's offset of the local header
// changed when an entry before it changed size. The entries keep their order
// and the archive its comment; an entry `mimetype` that was first and stored
// stays first and stored (a replaced entry that was stored stays stored,
// every other replaced entry is deflated, at zlib's fastest level). Bytes
// that belong to no entry (a gap between entries) are not written. Zip64 archives (over 4 GiB or 65,535
// entries) are refused: no workbook comes near.
//
// The reader takes hostile input. Opening checks the archive's structure
// without inflating anything: the end record and the central directory, each
// entry's local header against its central record (name, method, CRC and
// sizes, the data descriptor where there is one), entries that overlap,
// names given twice (also when they differ only in ASCII case, since part
// names of OOXML packages are case-insensitive), more than
// kMaxPackageEntries entries, and offsets beyond the end. Reading an entry
// inflates at most kMaxEntryBytes, and, for an entry above kRatioFreeBytes,
// at most kMaxInflateRatio times its compressed size; the bytes it gives are
// checked against the entry's size and CRC. Nothing is allocated for a size
// the archive states before that size is checked against these bounds.
// Every failure of a hostile, damaged or unusual archive is
// Error(kErrNotWorkbook) naming the file and the entry.
//
// A Package is not changed after it is made, so its functions may be called
// from any thread at once.
#ifndef SOLVANE_SHEET_PACKAGE_PACKAGE_H_
#define SOLVANE_SHEET_PACKAGE_PACKAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/error.h"

namespace solvane::sheet::package {

// Workbooks hold a few dozen entries and parts of a few megabytes; a sheet
// compresses some 10 to 30 times. A zip bomb inflates a thousand times.
inline constexpr std::size_t kMaxPackageEntries = 16384;
inline constexpr std::uint32_t kMaxEntryBytes = 256u << 20;
inline constexpr std::uint32_t kRatioFreeBytes = 1u << 20;
inline constexpr std::uint32_t kMaxInflateRatio = 200;

// The compression methods an entry can be read in.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

// Whether `bytes` begin as a zip archive does (a local file header).
inline bool StartsAsZip(std::string_view bytes) { return bytes.starts_with("PK\x03\x04"); }

// The error for a file that cannot be read as a workbook: "<name> cannot be
// read as a workbook: <reason>." `name` is what the messages call the file
// ("The file \"/home/ann/survey.ods\""); `reason` has no closing period.
// The engines use it for what they find wrong in a part.
Error NotWorkbook(const std::string& name, const std::string& reason);

struct PackageEntry {
  std::string name;  // as stored, e.g. "xl/worksheets/sheet1.xml"
  std::uint16_t method = kStored;
  std::uint16_t flags = 0;  // the general purpose bits of its central record
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;  // uncompressed, as the archive states it
  bool encrypted() const { return (flags & 1) != 0; }

  // Where its bytes lie: the local header, the data, and the end of the data
  // descriptor (or of the data, when there is none).
  std::uint32_t local_offset = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t end_offset = 0;
  // Its record in the central directory.
  std::uint32_t central_offset = 0;
  std::uint32_t central_size = 0;
};

// What a write changes: entries with new content, and entries left out.
// Each name must name an entry of the package, and none may be in both.
struct PackageChanges {
  std::map<std::string, std::string, std::less<>> replaced;
  std::set<std::string, std::less<>> removed;
};

class Package {
 public:
  // Checks the structure of the archive `bytes` and keeps them. `name` is
  // what the messages call them ("The file \"/home/ann/survey.ods\"").
  // Throws kErrNotWorkbook for anything that is no sound zip archive.
  Package(std::string bytes, std::string name);
  Package(Package&&) = default;
  Package& operator=(Package&&) = default;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const std::string& name() const { return name_; }
  const std::string& bytes() const { return bytes_; }
  // In the order of the central directory.
  const std::vector<PackageEntry>& entries() const { return entries_; }
  // The entry named exactly `entry`, or nullptr.
  const PackageEntry* Find(std::string_view entry) const;
  std::string_view comment() const;

  // The uncompressed bytes of the entry named `entry`, within the bounds
  // above and checked against its size and CRC. An entry that is missing,
  // encrypted, compressed by another method than stored or deflated, too
  // large, or damaged is kErrNotWorkbook.
  std::string Read(std::string_view entry) const;

  // Writes the archive with `changes` to the open file descriptor `fd`, at
  // its offset (files::ReplaceBy gives an empty one); the descriptor stays
  // open and is not synced. A replaced entry keeps its place, name, time,
  // extra fields, comment and attributes, and gets its new bytes, CRC and
  // sizes in its headers, with no data descriptor. Changes that name no
  // entry, a result that would need zip64, or a write that fails is
  // Error(kErrCannotWrite), with the system's reason for the last.
  void Write(int fd, const PackageChanges& changes) const;

 private:
  std::string bytes_;
  std::string name_;
  std::vector<PackageEntry> entries_;  // central directory order
  std::uint32_t comment_offset_ = 0;   // the archive comment runs to the end
};

}  // namespace solvane::sheet::package

#endif  // SOLVANE_SHEET_PACKAGE_PACKAGE_H_
