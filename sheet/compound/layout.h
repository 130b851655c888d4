// Inside the compound file floor: the layout of a compound file read from
// its bytes (header, allocation tables, directory and each stream's
// sectors), which the reader turns into a tree and the copy writer edits,
// and the bytes a writer puts out.
#ifndef SOLVANE_SHEET_COMPOUND_LAYOUT_H_
#define SOLVANE_SHEET_COMPOUND_LAYOUT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace solvane::platform {
class File;
}  // namespace solvane::platform

namespace solvane::sheet::compound {

// Sector numbers with a meaning of their own, in the allocation tables and
// the directory's links.
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kHeaderFatSlots = 109;
inline constexpr std::size_t kEntrySize = 128;
inline constexpr std::uint32_t kMiniStreamCutoff = 4096;
inline constexpr std::uint32_t kMiniSectorSize = 64;
inline constexpr std::uint8_t kTypeStorage = 1;
inline constexpr std::uint8_t kTypeStream = 2;
inline constexpr std::uint8_t kTypeRoot = 5;

// Offsets in the header and in a directory entry.
inline constexpr std::size_t kHeaderFatCount = 0x2C, kHeaderDirStart = 0x30,
                             kHeaderMiniFatStart = 0x3C, kHeaderMiniFatCount = 0x40,
                             kHeaderDifatStart = 0x44, kHeaderDifatCount = 0x48,
                             kHeaderFatIds = 0x4C;
inline constexpr std::size_t kEntryNameBytes = 0x40, kEntryType = 0x42, kEntryColor = 0x43,
                             kEntryLeft = 0x44, kEntryRight = 0x48, kEntryChild = 0x4C,
                             kEntryClsid = 0x50, kEntryModified = 0x6C, kEntryStart = 0x74,
                             kEntrySizeLow = 0x78, kEntrySizeHigh = 0x7C;

inline std::uint16_t Le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline void Put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A directory entry that the walk from the root reached, as stored.
struct DirEntry {
  std::uint32_t id = 0;  // its index in the directory
  std::uint8_t type = 0;
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  std::uint32_t start = kEndOfChain;
  std::uint32_t size = 0;  // the low 32 bits; v3 files may hold anything above
  std::string name;        // UTF-8
  int depth = 0;           // 0 for the root, 1 for its children, and so on
};

// The structure of a compound file, checked as it is read: every sector an
// allocation table, the directory or a reached stream names lies in the
// file, no chain loops, the directory is a tree of at most kMaxCfbEntries
// entries no deeper than kMaxCfbDepth, and the streams together hold no
// more bytes than the file. Failures are Error(kErrNotWorkbook) naming the
// file as `name`. `bytes` must outlive the layout.
class Layout {
 public:
  Layout(std::string_view bytes, std::string name);

  std::string_view bytes() const { return bytes_; }
  int sector_shift() const { return sector_shift_; }
  std::size_t sector_size() const { return sector_size_; }
  std::uint64_t data_start() const { return data_start_; }
  // Whole sectors after the header, and the first sector past the file's
  // end (one more when the file ends in part of a sector).
  std::uint64_t sectors() const { return sectors_; }
  std::uint64_t end_sector() const;

  const std::vector<std::uint32_t>& fat() const { return fat_; }
  const std::vector<std::uint32_t>& fat_ids() const { return fat_ids_; }
  const std::vector<std::uint32_t>& difat_ids() const { return difat_ids_; }
  const std::vector<std::uint32_t>& directory() const { return directory_; }
  const std::vector<std::uint32_t>& mini_fat() const { return mini_fat_; }
  const std::vector<std::uint32_t>& mini_fat_ids() const { return mini_fat_ids_; }
  const std::vector<std::uint32_t>& mini_stream() const { return mini_stream_; }
  // The root first, then every entry the walk reached.
  const std::vector<DirEntry>& entries() const { return entries_; }
  const DirEntry* Entry(std::uint32_t id) const;

  // The 128 bytes of the directory entry `id`.
  const unsigned char* EntryBytes(std::uint32_t id) const;
  // The sectors that hold the stream `entry`: mini sectors below the
  // cutoff, regular ones from it.
  std::vector<std::uint32_t> Sectors(const DirEntry& entry) const;
  static bool InMini(std::uint32_t size) { return size < kMiniStreamCutoff; }
  // The bytes of the stream `entry`.
  std::string Read(const DirEntry& entry) const;
  // The first byte of regular sector `sector` in the file.
  std::uint64_t Offset(std::uint32_t sector) const {
    return data_start_ + (std::uint64_t(sector) << sector_shift_);
  }
  // Where mini sector `mini` lies in the file.
  std::uint64_t MiniOffset(std::uint32_t mini) const;

  [[noreturn]] void Corrupt(const std::string& what) const;

 private:
  void ReadHeader();
  void ReadFat();
  void ReadDifat(std::vector<std::uint32_t>& ids, std::uint32_t fat_sectors);
  std::vector<std::uint32_t> Chain(std::uint32_t start, const char* what) const;
  std::vector<std::uint32_t> Follow(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                    std::uint64_t count, std::uint64_t limit,
                                    const std::string& what) const;
  void WalkDirectory();
  DirEntry ParseEntry(std::uint32_t id, int depth) const;
  void ReadMiniStream();
  void CheckSectorsOwned() const;

  std::string_view bytes_;
  std::string name_;
  const unsigned char* header_ = nullptr;
  int sector_shift_ = 9;
  std::size_t sector_size_ = 512;
  std::uint64_t data_start_ = kHeaderSize;
  std::uint64_t sectors_ = 0;
  std::vector<std::uint32_t> fat_, fat_ids_, difat_ids_, directory_;
  std::vector<std::uint32_t> mini_fat_, mini_fat_ids_, mini_stream_;
  std::vector<DirEntry> entries_;
  std::vector<std::int32_t> index_;  // directory id -> place in entries_, or -1
};

// Bytes put out to an open file in large writes, the first failure
// kept: Error(kErrCannotWrite) with the system's reason at Finish.
class Output {
 public:
  explicit Output(platform::File& file) : file_(file) {}
  void Put(std::string_view bytes);
  void Zeros(std::uint64_t count);
  void Finish();

 private:
  void Flush();
  platform::File& file_;
  std::error_code error_;
  std::string buffer_;
};

// The UTF-16 units of `name`, and the order of names in a storage's tree:
// shorter first, then by the upper case of each unit.
std::u16string NameUnits(const std::string& name);
bool NameBefore(const std::u16string& a, const std::u16string& b);

[[noreturn]] void Unwritable(const std::string& reason);

}  // namespace solvane::sheet::compound

#endif  // SOLVANE_SHEET_COMPOUND_LAYOUT_H_
