/*
 * Finds its way through the sectors of a compound file, and buffers the output of a new one. The
 * Layout constructor does all the checking, in an order that matters: the header gives the sector
 * size and count, the allocation table then lets chains be followed, and the directory and the
 * mini stream are reached through those chains. Last, every sector is checked to have one owner.
 * The first defect throws, so Entry, Sectors and Read work on a layout that has passed. Output
 * collects bytes for the file, and its Finish has to come last.
 */
#include "sheet/compound/layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "platform/file.h"
#include "sheet/compound/compound_file.h"
#include "sheet/files.h"

namespace solvane::sheet::compound {
namespace {

// The reason is set into the middle of a sentence, so it takes no capital and no full stop.
[[noreturn]] void Unreadable(const std::string& name, const std::string& reason) {
  throw Error(kErrNotWorkbook,
              name + " cannot be read as an Excel 97-2003 workbook: " + reason + ".");
}

// Does no range check; callers first compare the sector with sectors_, which counts whole sectors
// only.
const unsigned char* At(std::string_view bytes, std::uint64_t offset) {
  return reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
}

}  // namespace

Layout::Layout(std::string_view bytes, std::string name) : bytes_(bytes), name_(std::move(name)) {
  ReadHeader();
  ReadFat();
  directory_ = Chain(Le32(header_ + kHeaderDirStart), "directory");
  // Chain gives an empty list when the start is itself the end mark; the root entry would then
  // have no sector to be read from.
  if (directory_.empty()) Corrupt("the directory's sector chain is broken");
  WalkDirectory();
  ReadMiniStream();
  CheckSectorsOwned();
}

void Layout::Corrupt(const std::string& what) const {
  Unreadable(name_, "its compound file is corrupt or truncated (" + what + ")");
}

// Rounds up, so a partial last sector counts, while sectors_ rounds down. With 1000 bytes after
// the header and 512-byte sectors this gives 2 and sectors_ is 1.
std::uint64_t Layout::end_sector() const {
  const std::uint64_t data = bytes_.size() - data_start_;
  return (data + sector_size_ - 1) >> sector_shift_;
}

void Layout::ReadHeader() {
  if (!StartsAsCompoundFile(bytes_)) {
    Unreadable(name_, "it is not a compound file, the container such workbooks are kept in");
  }
  if (bytes_.size() < kHeaderSize) Corrupt("short header");
  header_ = At(bytes_, 0);
  if (Le16(header_ + 0x1C) != 0xFFFE) Corrupt("wrong byte order mark");
  sector_shift_ = Le16(header_ + 0x1E);
  if (sector_shift_ != 9 && sector_shift_ != 12) {
    Corrupt("sector size 2^" + std::to_string(sector_shift_));
  }
  if (Le16(header_ + 0x20) != 6 || Le32(header_ + 0x38) != kMiniStreamCutoff) {
    Corrupt("unusual mini stream layout");
  }
  sector_size_ = std::size_t(1) << sector_shift_;
  // In a file of 4096-byte sectors the header takes up a whole sector, so sector 0 begins at 4096
  // and not at 512.
  data_start_ = std::max(kHeaderSize, sector_size_);
  if (bytes_.size() < data_start_) Corrupt("short header");
  // A partial sector at the end is not counted, so any id below sectors_ can be read in full.
  sectors_ = (bytes_.size() - data_start_) >> sector_shift_;
}

// Appends the table sector ids that do not fit in the header. A 512-byte index sector holds 127
// ids, and its last four bytes, at 508, name the next index sector. ReadFat has already checked
// the number of these sectors against the table's size.
void Layout::ReadDifat(std::vector<std::uint32_t>& ids, std::uint32_t fat_sectors) {
  const std::size_t per_sector = sector_size_ / 4;
  const std::uint32_t difat_sectors = Le32(header_ + kHeaderDifatCount);
  std::uint32_t next = Le32(header_ + kHeaderDifatStart);
  std::vector<bool> seen(sectors_);
  for (std::uint32_t i = 0; i < difat_sectors; ++i) {
    if (next < sectors_ && seen[next]) Corrupt("allocation table index loops");
    if (next >= sectors_) Corrupt("allocation table index sector beyond the end of the file");
    seen[next] = true;
    difat_ids_.push_back(next);
    const unsigned char* sector = At(bytes_, Offset(next));
    for (std::size_t j = 0; j + 1 < per_sector && ids.size() < fat_sectors; ++j) {
      ids.push_back(Le32(sector + 4 * j));
    }
    next = Le32(sector + 4 * (per_sector - 1));
  }
}

void Layout::ReadFat() {
  const std::uint32_t fat_sectors = Le32(header_ + kHeaderFatCount);
  const std::uint32_t difat_sectors = Le32(header_ + kHeaderDifatCount);
  const std::size_t per_sector = sector_size_ / 4;
  // Each table sector is itself a sector of the file. This bound has to come before fat_ is
  // allocated from the count.
  if (fat_sectors == 0 || fat_sectors > sectors_) Corrupt("allocation table size");
  const std::uint64_t beyond_header =
      fat_sectors > kHeaderFatSlots ? fat_sectors - kHeaderFatSlots : 0;
  // The ids beyond the header's slots divided by 127 for 512-byte sectors, rounded up: 109 table
  // sectors need no index sector, 110 need one, and 237 need two.
  if (difat_sectors != (beyond_header + per_sector - 2) / (per_sector - 1)) {
    Corrupt("allocation table index size");
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(fat_sectors, kHeaderFatSlots); ++i) {
    fat_ids_.push_back(Le32(header_ + kHeaderFatIds + 4 * i));
  }
  ReadDifat(fat_ids_, fat_sectors);
  // Filled with the free mark, so that the entries of a slot skipped below read as free.
  fat_.assign(std::size_t(fat_sectors) * per_sector, kFreeSector);
  for (std::size_t i = 0; i < fat_ids_.size(); ++i) {
    // A free slot in the index stands for a run of free sectors.
    if (fat_ids_[i] == kFreeSector) continue;
    if (fat_ids_[i] >= sectors_) Corrupt("allocation table sector beyond the end of the file");
    const unsigned char* sector = At(bytes_, Offset(fat_ids_[i]));
    for (std::size_t j = 0; j < per_sector; ++j) {
      const std::uint32_t value = Le32(sector + 4 * j);
      // Values from kDifatSector up are marks, not sectors. An id that passes may still lie beyond
      // the file, since the table is rounded up to whole sectors: 130 sectors need 256 entries.
      // Chain and Follow therefore compare with sectors_ as well.
      if (value >= fat_.size() && value < kDifatSector) {
        Corrupt("allocation table entry out of range");
      }
      fat_[i * per_sector + j] = value;
    }
  }
}

// Follows a chain whose length is not known beforehand, for the directory, the mini allocation
// table and the mini stream. The loop ends at the first value outside the table, which must be the
// end mark.
std::vector<std::uint32_t> Layout::Chain(std::uint32_t sector, const char* what) const {
  std::vector<std::uint32_t> chain;
  std::vector<bool> seen(fat_.size());
  while (sector < fat_.size()) {
    if (seen[sector]) Corrupt(std::string("the ") + what + "'s sector chain loops");
    if (sector >= sectors_) Corrupt(std::string(what) + " sector beyond the end of the file");
    seen[sector] = true;
    chain.push_back(sector);
    sector = fat_[sector];
  }
  if (sector != kEndOfChain) Corrupt(std::string("the ") + what + "'s sector chain is broken");
  return chain;
}

// Takes exactly `count` sectors, worked out from the stream's size, and does not ask that the
// chain end there. A chain 8, 9, 8 with a count of 16 runs through all 16 steps and is then
// refused for its repeats. `limit` is the number of sectors, or of mini sectors, that really
// exist.
std::vector<std::uint32_t> Layout::Follow(const std::vector<std::uint32_t>& table,
                                          std::uint32_t sector, std::uint64_t count,
                                          std::uint64_t limit, const std::string& what) const {
  std::vector<std::uint32_t> chain;
  chain.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (sector >= limit || sector >= table.size()) Corrupt("the stream " + what + " is cut short");
    chain.push_back(sector);
    sector = table[sector];
  }
  // A loop repeats a sector; sorting a copy finds one in n log n, with no
  // table the size of the file for each stream.
  std::vector<std::uint32_t> sorted = chain;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    Corrupt("the stream " + what + " is cut short");
  }
  return chain;
}

// With 512-byte sectors entry 5 is at 640, which is byte 128 of the directory's second sector.
// Entries are 128 bytes and never cross a sector's end.
const unsigned char* Layout::EntryBytes(std::uint32_t id) const {
  const std::uint64_t offset = std::uint64_t(id) * kEntrySize;
  return At(bytes_, Offset(directory_[offset >> sector_shift_]) + (offset & (sector_size_ - 1)));
}

// Checks what one entry can show by itself; its links are checked by WalkDirectory when it follows
// them.
DirEntry Layout::ParseEntry(std::uint32_t id, int depth) const {
  const unsigned char* entry = EntryBytes(id);
  DirEntry parsed;
  parsed.id = id;
  parsed.depth = depth;
  parsed.type = entry[kEntryType];
  parsed.left = Le32(entry + kEntryLeft);
  parsed.right = Le32(entry + kEntryRight);
  parsed.child = Le32(entry + kEntryChild);
  parsed.start = Le32(entry + kEntryStart);
  parsed.size = Le32(entry + kEntrySizeLow);
  const std::uint16_t name_bytes = Le16(entry + kEntryNameBytes);
  if (id == 0) {
    if (parsed.type != kTypeRoot || parsed.left != kNoStream || parsed.right != kNoStream) {
      Corrupt("no root entry");
    }
  } else if (parsed.type != kTypeStorage && parsed.type != kTypeStream) {
    Corrupt("directory entry of unknown kind");
  } else if (name_bytes == 0 || name_bytes > 64) {
    Corrupt("directory entry without a name");
  } else if (parsed.type == kTypeStream && parsed.size > bytes_.size()) {
    // Bounds what Follow reserves and Read allocates for the stream.
    Corrupt("stream larger than the file");
  }
  if (id != 0) {
    std::u16string units;
    // The stored length is in bytes and includes the terminating zero: "Book" has 10, which is 5
    // units, of which 4 are read.
    for (std::size_t i = 0; i + 1 < name_bytes / 2u; ++i) {
      units += char16_t(Le16(entry + 2 * i));
    }
    if (HasLoneSurrogate(units) || units.find(u'\0') != std::u16string::npos) {
      Corrupt("an entry with an unusable name");
    }
    parsed.name = ToUtf8(units);
  }
  return parsed;
}

// Walks the tree with a stack of its own, since thousands of siblings in a row would make
// recursion just as deep. Siblings keep the depth and a child link adds one. Entries that no link
// reaches are never parsed, and keep -1 in index_.
void Layout::WalkDirectory() {
  const std::uint64_t count = std::uint64_t(directory_.size()) * (sector_size_ / kEntrySize);
  index_.assign(count, -1);
  struct Pending {
    std::uint32_t entry;
    int depth;
  };
  std::vector<Pending> pending{{0, 0}};
  while (!pending.empty()) {
    const Pending at = pending.back();
    pending.pop_back();
    if (at.entry == kNoStream) continue;
    if (at.entry >= count) Corrupt("directory link out of range");
    if (index_[at.entry] >= 0) Corrupt("the directory's links loop");
    if (entries_.size() >= std::size_t(kMaxCfbEntries)) {
      Unreadable(name_,
                 "its compound file has more than " + std::to_string(kMaxCfbEntries) + " entries");
    }
    // Set before the entry is added, when the size is still its future position. The root comes
    // first, so entries_[0] is the root.
    index_[at.entry] = std::int32_t(entries_.size());
    const DirEntry& entry = entries_.emplace_back(ParseEntry(at.entry, at.depth));
    const std::uint32_t left = entry.left, right = entry.right, child = entry.child;
    const bool stream = entry.type == kTypeStream;
    pending.push_back({left, at.depth});
    pending.push_back({right, at.depth});
    if (!stream && child != kNoStream) {
      if (at.depth + 1 > kMaxCfbDepth) {
        Unreadable(name_, "its compound file nests storages more than " +
                              std::to_string(kMaxCfbDepth) + " deep");
      }
      pending.push_back({child, at.depth + 1});
    }
  }
}

void Layout::ReadMiniStream() {
  // The mini stream and its table are read only when a stream lives there.
  const bool used = std::any_of(entries_.begin(), entries_.end(), [](const DirEntry& e) {
    return e.type == kTypeStream && e.size > 0 && InMini(e.size);
  });
  const std::uint32_t fat_start = Le32(header_ + kHeaderMiniFatStart);
  // Without a small stream, starts that lead nowhere are let pass. If both lie within the table
  // they are followed all the same, and CheckSectorsOwned then counts their sectors as taken.
  if (!used && (fat_start >= fat_.size() || entries_[0].start >= fat_.size())) return;
  mini_fat_ids_ = Chain(fat_start, "mini allocation table");
  mini_stream_ = Chain(entries_[0].start, "mini stream");
  mini_fat_.reserve(mini_fat_ids_.size() * (sector_size_ / 4));
  for (std::uint32_t sector : mini_fat_ids_) {
    const unsigned char* p = At(bytes_, Offset(sector));
    for (std::size_t j = 0; j < sector_size_ / 4; ++j) mini_fat_.push_back(Le32(p + 4 * j));
  }
}

// Every sector belongs to one thing: a table, the directory, the mini
// stream or one stream, and every mini sector to one stream; so a stream
// given new bytes in place changes nothing else.
void Layout::CheckSectorsOwned() const {
  // 64 bits, as the sum of many 32-bit sizes can pass 4 GiB. The check on it also bounds the work
  // of following every stream below.
  std::uint64_t total = 0;
  for (const DirEntry& entry : entries_) {
    if (entry.type == kTypeStream) total += entry.size;
  }
  if (total > bytes_.size()) Corrupt("its streams hold more bytes than the file");
  std::vector<bool> used(sectors_), mini_used(mini_fat_.size());
  const auto claim = [&](std::vector<bool>& owned, const std::vector<std::uint32_t>& sectors) {
    for (std::uint32_t sector : sectors) {
      if (sector < owned.size()) {
        if (owned[sector]) Corrupt("two parts of the file share a sector");
        owned[sector] = true;
      }
    }
  };
  std::vector<std::uint32_t> tables = fat_ids_;
  tables.erase(std::remove(tables.begin(), tables.end(), kFreeSector), tables.end());
  for (const auto& sectors : {tables, difat_ids_, directory_, mini_fat_ids_, mini_stream_}) {
    claim(used, sectors);
  }
  for (const DirEntry& entry : entries_) {
    if (entry.type == kTypeStream && entry.size > 0) {
      // Calling Sectors here also tests each stream's chain for loops and early ends.
      claim(InMini(entry.size) ? mini_used : used, Sectors(entry));
    }
  }
}

// Translates a directory id into a position in entries_; nullptr for an id beyond the directory or
// one the walk did not reach.
const DirEntry* Layout::Entry(std::uint32_t id) const {
  if (id >= index_.size() || index_[id] < 0) return nullptr;
  return &entries_[std::size_t(index_[id])];
}

std::vector<std::uint32_t> Layout::Sectors(const DirEntry& entry) const {
  const std::string shown = files::Quoted(entry.name);
  if (entry.size == 0) return {};
  if (InMini(entry.size)) {
    // One 512-byte sector of the mini stream holds 8 mini sectors. The mini table may list more
    // than exist, and MiniOffset would then index past mini_stream_.
    const std::uint64_t capacity =
        (std::uint64_t(mini_stream_.size()) << sector_shift_) / kMiniSectorSize;
    return Follow(mini_fat_, entry.start, (entry.size + kMiniSectorSize - 1) / kMiniSectorSize,
                  capacity, shown);
  }
  // Widened before rounding up, so that a size near 4 GiB does not wrap. 4097 bytes take 9 sectors
  // of 512.
  return Follow(fat_, entry.start, (std::uint64_t(entry.size) + sector_size_ - 1) >> sector_shift_,
                sectors_, shown);
}

// With 512-byte sectors mini sector 10 is at 640 in the mini stream: its second sector, byte 128.
std::uint64_t Layout::MiniOffset(std::uint32_t mini) const {
  const std::uint64_t at = std::uint64_t(mini) * kMiniSectorSize;
  return Offset(mini_stream_[at >> sector_shift_]) + (at & (sector_size_ - 1));
}

std::string Layout::Read(const DirEntry& entry) const {
  std::string out(entry.size, '\0');
  const bool mini = InMini(entry.size);
  const std::size_t step = mini ? kMiniSectorSize : sector_size_;
  std::size_t done = 0;
  for (std::uint32_t sector : Sectors(entry)) {
    // The last piece is shorter: 600 bytes are nine mini sectors of 64 and then 24 bytes.
    const std::size_t piece = std::min(step, out.size() - done);
    std::memcpy(out.data() + done, bytes_.data() + (mini ? MiniOffset(sector) : Offset(sector)),
                piece);
    done += piece;
  }
  return out;
}

void Output::Put(std::string_view bytes) {
  if (error_) return;
  // Flushing first keeps the order when a piece of 1 MiB or more goes straight to the file past
  // the buffer.
  if (buffer_.size() + bytes.size() > (1u << 20)) Flush();
  if (bytes.size() >= (1u << 20)) {
    error_ = platform::WriteAll(file_, bytes);
  } else {
    buffer_.append(bytes);
  }
}

void Output::Zeros(std::uint64_t count) {
  static const std::string kZeros(4096, '\0');
  // 10000 zeros go out as 4096, 4096 and 1808.
  for (; count > 0; count -= std::min<std::uint64_t>(count, kZeros.size())) {
    Put(std::string_view(kZeros).substr(0, std::min<std::uint64_t>(count, kZeros.size())));
  }
}

void Output::Flush() {
  if (!error_ && !buffer_.empty()) error_ = platform::WriteAll(file_, buffer_);
  buffer_.clear();
}

// Put and Zeros return nothing, so this is where a failed write is reported, and where the last
// buffered bytes reach the file.
void Output::Finish() {
  Flush();
  if (error_) Unwritable(error_.message());
}

std::u16string NameUnits(const std::string& name) { return FromUtf8(name); }

// "Other" comes before "Workbook" because it is shorter. Names equal but for ASCII case come
// before each other in neither order.
bool NameBefore(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folding to upper case matters for the characters between Z and a: "ab" sorts before "a_",
    // which lower case would reverse.
    const auto upper = [](char16_t c) {
      return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
    };
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
  }
  return false;
}

void Unwritable(const std::string& reason) {
  throw Error(kErrCannotWrite, "The workbook cannot be written: " + reason + ".");
}

}  // namespace solvane::sheet::compound
