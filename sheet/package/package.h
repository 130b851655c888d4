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
// that belong to no entry (a gap between entries) are not written. Zip64 archives (over 4 GiB or
// 65,535 entries) are refused: no workbook comes near.
//
// The reader takes hostile input. Opening checks the archive's structure
// without inflating anything: the end record and the central directory, each
// entry's local header against its central record (name, method, CRC and
// sizes, the data descriptor where there is one), entries that overlap,
// names given twice, more than kMaxPackageEntries entries, and offsets
// beyond the end. The disk numbers of the end record and the central records
// are not read: every offset is checked in this one file, so an archive that
// says it lies on a disk other than the first but holds all its entries reads
// as any other, and a part of an archive split over several files does not
// pass the checks. Two names that differ only in ASCII case are declined
// (Declined, which another engine may take) where part names ignore case,
// as in an OOXML package, since which one a part's name means is unclear;
// where they do not (ODF), each is its own entry.
//
// Reading an entry inflates at most kMaxEntryBytes, all the reads of one
// package together at most kMaxInflatedBytes, and an entry above
// kRatioFreeBytes at most kMaxInflateRatio times its compressed size; the
// bytes it gives are checked against the entry's size and CRC. Nothing is
// allocated for a size the archive states before that size is checked
// against these bounds, so a zip bomb costs no more time and memory than a
// real part of the largest size. Every failure of a hostile, damaged or
// unusual archive is Error(kErrNotWorkbook) naming the file and the entry.
//
// A Package is not changed after it is made, so its functions may be called
// from any thread at once.
#ifndef SOLVANE_SHEET_PACKAGE_PACKAGE_H_
#define SOLVANE_SHEET_PACKAGE_PACKAGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/error.h"
#include "sheet/declined.h"

namespace solvane::platform {
class File;
}  // namespace solvane::platform

namespace solvane::sheet::package {

// Workbooks hold a few dozen entries and parts of a few megabytes, up to a
// few hundred for the largest sheets. A sheet compresses some 10 to 30
// times, a sheet of one text over thousands of rows some 200 to 300 times;
// deflate cannot go past some 1,030 to 1, which a zip bomb comes near.
inline constexpr std::size_t kMaxPackageEntries = 16384;
inline constexpr std::uint32_t kMaxEntryBytes = 512u << 20;
inline constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t(1) << 30;
inline constexpr std::uint32_t kRatioFreeBytes = 64u << 20;
inline constexpr std::uint32_t kMaxInflateRatio = 500;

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

// What the floor declines: a package or part that other readers take but
// that the engines do not patch in place: "<name> <what>: the engine does
// not patch it in place." (`what` without its closing period), with the
// advice to save the workbook again.
Declined NotPatched(const std::string& name, const std::string& what);

// Whether the names of a package's entries ignore ASCII case, as an OOXML
// package's part names do, or are exact, as an ODF package's are.
enum class EntryNames { kIgnoringCase, kExact };

// `text` with its ASCII capitals made small letters, as entry names are
// compared when their case is ignored.
std::string AsciiLower(std::string_view text);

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
  // Throws kErrNotWorkbook for anything that is no sound zip archive, and
  // Declined for two names that differ only in case when `names` ignore it.
  Package(std::string bytes, std::string name, EntryNames names = EntryNames::kIgnoringCase);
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
  // large (also when the package's reads so far leave no room for it), or
  // damaged is kErrNotWorkbook.
  std::string Read(std::string_view entry) const;

  // Writes the archive with `changes` to the open file `file`, at its
  // offset (files::ReplaceBy gives an empty one); the file stays
  // open and is not synced. A replaced entry keeps its place, name, time,
  // extra fields, comment and attributes, and gets its new bytes, CRC and
  // sizes in its headers, with no data descriptor. Changes that name no
  // entry, a result that would need zip64, or a write that fails is
  // Error(kErrCannotWrite), with the system's reason for the last.
  void Write(platform::File& file, const PackageChanges& changes) const;

 private:
  // Refuses `changes` that name an entry the archive lacks, or one twice.
  void CheckChanges(const PackageChanges& changes) const;

  std::string bytes_;
  std::string name_;
  std::vector<PackageEntry> entries_;  // central directory order
  std::uint32_t comment_offset_ = 0;   // the archive comment runs to the end
  // What the reads of deflated entries have inflated so far.
  std::unique_ptr<std::atomic<std::uint64_t>> inflated_ =
      std::make_unique<std::atomic<std::uint64_t>>(0);
};

}  // namespace solvane::sheet::package

#endif  // SOLVANE_SHEET_PACKAGE_PACKAGE_H_
