/*
 * Turns the bytes of a compound file into a tree of entries held in memory, and writes such a tree
 * out as a new file. On reading, a Layout is built over the bytes, and TreeReader then goes down
 * from the root, copying names, times and stream bytes. On writing, CheckStorable goes over the
 * tree first. TreeWriter then numbers the entries, gives every stream its sectors, fills the
 * tables and puts everything out in one pass. That pass must keep the order in which the sectors
 * were given out, because the start sectors in the directory and header are computed beforehand.
 */
#include "sheet/compound/compound_file.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/compound/layout.h"
#include "sheet/files.h"

namespace solvane::sheet {
namespace {

using compound::DirEntry;
using compound::Layout;
using compound::Unwritable;
using files::Quoted;
using namespace compound;  // the layout's constants and byte helpers

// PutEntry records a name's length in bytes with its terminator, so 31 units come to 64 bytes, the
// whole name field of a directory entry.
constexpr std::size_t kMaxNameUnits = 31;
// 100 ns units between 1601-01-01 and 1970-01-01, and microseconds since
// 1970 for 1601-01-01 and for the end of 9999, the range of the file's times
// that readers show.
constexpr std::uint64_t kFileTimeAt1970 = 116444736000000000ULL;
// This equals -(kFileTimeAt1970 / 10), which lets PutEntry use it to move a time back to the 1601
// epoch.
constexpr std::int64_t kEarliestTime = -11644473600LL * 1000000;
constexpr std::int64_t kLatestTime = 253402300799LL * 1000000;

// Folds ASCII letters alone, whatever the locale: "Book" and "BOOK" become equal, while accented
// letters that differ in case stay different.
std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return upper;
}

// Whether `name` can stand in a directory entry: UTF-8, 1 to 31 UTF-16 units.
bool StorableName(const std::string& name) {
  // The length is counted in UTF-16 units, so a character outside the basic plane takes two: 16 of
  // them make 32 units and are refused.
  return !name.empty() && name.find('\0') == std::string::npos &&
         EscapeIllFormedUtf8(name) == name && NameUnits(name).size() <= kMaxNameUnits;
}

// A zero field means no time, and a time after 9999 is dropped rather than reported. Dividing by
// 10 before the subtraction keeps the largest 64-bit value within the signed range. For example,
// 116444736000000010 gives 1, one microsecond after 1970.
std::optional<std::int64_t> TimeOf(const unsigned char* p) {
  const std::uint64_t filetime = std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
  if (filetime == 0) return std::nullopt;
  const std::int64_t micros = std::int64_t(filetime / 10) - std::int64_t(kFileTimeAt1970 / 10);
  if (micros > kLatestTime) return std::nullopt;
  return micros;
}

// ---------------------------------------------------------------------------
// Reading: the layout checked, then each storage's children in the order of
// their tree, each stream's bytes within the file's size.

class TreeReader {
 public:
  explicit TreeReader(const Layout& layout) : layout_(layout) {}

  // Appends the children of `storage` to `into` and recurses into each storage among them. The set
  // of names belongs to one call, so the same name may recur in different storages.
  void ReadChildren(const DirEntry& storage, CfbEntry& into) {
    std::set<std::string> names;
    for (const DirEntry* child : InOrder(storage.child)) {
      // The reference stays valid through the recursion below, which appends to entry.children and
      // not to into.children.
      CfbEntry& entry = into.children.emplace_back();
      entry.name = child->name;
      if (!StorableName(entry.name)) layout_.Corrupt("an entry with an unusable name");
      if (!names.insert(AsciiUpper(entry.name)).second) {
        layout_.Corrupt("two entries named " + Quoted(entry.name) + " in one storage");
      }
      const unsigned char* bytes = layout_.EntryBytes(child->id);
      entry.modified = TimeOf(bytes + kEntryModified);
      if (child->type == kTypeStorage) {
        entry.is_storage = true;
        std::copy_n(bytes + kEntryClsid, 16, entry.clsid.begin());
        ReadChildren(*child, entry);
      } else {
        entry.bytes = layout_.Read(*child);
      }
    }
  }

 private:
  // The entries of the tree below `top`, in the order of their names (a
  // sound tree's own order, which some writers do not keep).
  std::vector<const DirEntry*> InOrder(std::uint32_t top) const {
    // The walk goes down the left links, takes the entry on top of the stack, then turns to its
    // right link. The explicit stack keeps a lopsided tree, as long as a list, from using up the
    // call stack.
    std::vector<const DirEntry*> order, stack;
    const DirEntry* at = layout_.Entry(top);
    while (at != nullptr || !stack.empty()) {
      for (; at != nullptr; at = layout_.Entry(at->left)) stack.push_back(at);
      at = stack.back();
      stack.pop_back();
      order.push_back(at);
      at = layout_.Entry(at->right);
    }
    // Stable, so names that compare as equal keep the order the walk met them in.
    std::stable_sort(order.begin(), order.end(), [](const DirEntry* a, const DirEntry* b) {
      return NameBefore(NameUnits(a->name), NameUnits(b->name));
    });
    return order;
  }

  const Layout& layout_;
};

// ---------------------------------------------------------------------------
// Writing a tree as a new file: the streams of 4096 bytes or more, the mini
// stream, the mini allocation table, the directory, the allocation table and
// its index, in that order; each storage's children as a balanced tree.

void CheckStorable(const CfbEntry& storage, int depth, int& entries) {
  // `entries` is shared by the whole recursion and counts across all storages, while `names`
  // starts afresh in each one.
  std::set<std::string> names;
  for (const CfbEntry& entry : storage.children) {
    if (++entries > kMaxCfbEntries) {
      Unwritable("more than " + std::to_string(kMaxCfbEntries) + " entries");
    }
    if (!StorableName(entry.name)) {
      Unwritable("the entry name " + Quoted(entry.name) +
                 " is empty, not UTF-8 or longer than 31 characters");
    }
    if (!names.insert(AsciiUpper(entry.name)).second) {
      Unwritable("two entries named " + Quoted(entry.name) + " in one storage");
    }
    if (entry.modified && (*entry.modified < kEarliestTime || *entry.modified > kLatestTime)) {
      Unwritable("the time of " + Quoted(entry.name) + " is out of range");
    }
    if (entry.is_storage) {
      // The root is at depth 0, so a storage directly inside it counts as depth 1.
      if (depth + 1 > kMaxCfbDepth) {
        Unwritable("storages nest more than " + std::to_string(kMaxCfbDepth) + " deep");
      }
      CheckStorable(entry, depth + 1, entries);
    } else if (entry.bytes.size() > 0xFFFFFFFFu) {
      // PutEntry stores the size in 32 bits, so a larger one would lose its high part.
      Unwritable("the stream " + Quoted(entry.name) + " is 4 GiB or larger");
    }
  }
}

// An entry with its place in the new file. Its index in placed_ is its directory id, and left,
// right and child are such ids too. `entry` points into the caller's tree, which must stay
// unchanged during the write.
struct Placed {
  const CfbEntry* entry;
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  // An empty stream keeps this value, because LayOut gives it no sectors.
  std::uint32_t start = kEndOfChain;
  std::uint8_t color = 1;  // black
};

// Good for one Write: placed_ and the sector counts build up from their initial values and are not
// reset.
class TreeWriter {
 public:
  explicit TreeWriter(const CompoundFile& file)
      : file_(file), shift_(file.sector_shift), size_(std::size_t(1) << shift_) {}

  void Write(platform::File& out_file) {
    // The root has to come first, since Directory writes entry 0 as the root.
    placed_.push_back({&file_.root});
    PlaceChildren(0);
    LayOut();
    Output out(out_file);
    out.Put(Header());
    // The header takes up a whole sector even when sectors are 4096 bytes, so sector n starts at
    // (n + 1) * size_.
    out.Zeros(std::max(kHeaderSize, size_) - kHeaderSize);
    // Same order and same cutoff as in LayOut. An empty stream is passed over here and adds
    // nothing in the loop after this one.
    for (const Placed& p : placed_) {
      if (p.entry->is_storage || p.entry->bytes.size() < kMiniStreamCutoff) continue;
      out.Put(p.entry->bytes);
      out.Zeros(Pad(p.entry->bytes.size(), size_));
    }
    for (const Placed& p : placed_) {
      if (p.entry->is_storage || p.entry->bytes.size() >= kMiniStreamCutoff) continue;
      out.Put(p.entry->bytes);
      out.Zeros(Pad(p.entry->bytes.size(), kMiniSectorSize));
    }
    out.Zeros(Pad(mini_sectors_ * kMiniSectorSize, size_));
    out.Put(Table(mini_fat_, mini_fat_sectors_));
    out.Put(Directory());
    out.Put(Table(fat_, fat_sectors_));
    out.Put(Difat());
    out.Finish();
  }

 private:
  // The outer remainder turns a full unit into 0: with a unit of 512, 700 bytes need 324 more and
  // 512 bytes need none.
  static std::uint64_t Pad(std::uint64_t bytes, std::uint64_t unit) {
    return (unit - bytes % unit) % unit;
  }
  std::uint32_t SectorsFor(std::uint64_t bytes) const {
    return std::uint32_t((bytes + size_ - 1) >> shift_);
  }

  // Gives the children of placed_[at] their ids and links.
  void PlaceChildren(std::size_t at) {
    std::vector<const CfbEntry*> children;
    for (const CfbEntry& child : placed_[at].entry->children) children.push_back(&child);
    // Balance takes the order of this range as the order of the search tree, so it must be sorted
    // by the comparison that lookups use.
    std::sort(children.begin(), children.end(), [](const CfbEntry* a, const CfbEntry* b) {
      return NameBefore(NameUnits(a->name), NameUnits(b->name));
    });
    const std::size_t first = placed_.size();
    // All siblings get consecutive ids before any of them is descended into, which gives Balance
    // one unbroken range. push_back may move the vector, so its elements are reached by index and
    // not through a kept reference.
    for (const CfbEntry* child : children) placed_.push_back({child});
    // Halving leaves only the deepest level partly filled, and making that level red keeps the
    // number of black entries equal on every path. Five children give red_depth 2: one entry at
    // depth 0, two at depth 1, and two red ones at depth 2.
    int red_depth = 0;  // the one level below a perfect tree, red
    while ((std::size_t(2) << red_depth) <= children.size() + 1) ++red_depth;
    placed_[at].child = Balance(first, first + children.size(), 0, red_depth);
    for (std::size_t i = first; i < first + children.size(); ++i) {
      if (placed_[i].entry->is_storage) PlaceChildren(i);
    }
  }

  // Links the sorted range [from, to) and returns the id of its top, or kNoStream if it is empty.
  // For ids 1 to 5 the top is 3, with 2 on its left and 5 on its right.
  std::uint32_t Balance(std::size_t from, std::size_t to, int depth, int red_depth) {
    if (from >= to) return kNoStream;
    const std::size_t middle = from + (to - from) / 2;
    placed_[middle].color = depth == red_depth ? 0 : 1;
    placed_[middle].left = Balance(from, middle, depth + 1, red_depth);
    placed_[middle].right = Balance(middle + 1, to, depth + 1, red_depth);
    return std::uint32_t(middle);
  }

  // With first 4 and count 3, slots 4 and 5 hold 5 and 6, and slot 6 ends the chain. A count of 0
  // writes nothing, which covers a file without a mini stream.
  void Chain(std::vector<std::uint32_t>& table, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      table[first + i] = i + 1 == count ? kEndOfChain : first + i + 1;
    }
  }

  void LayOut() {
    std::uint32_t sectors = 0;
    for (Placed& p : placed_) {
      if (p.entry->is_storage || p.entry->bytes.empty()) continue;
      const std::uint64_t size = p.entry->bytes.size();
      if (size >= kMiniStreamCutoff) {
        p.start = sectors;
        sectors += SectorsFor(size);
      } else {
        // Counted in mini sectors from the start of the mini stream, unlike the file sectors
        // above.
        p.start = mini_sectors_;
        mini_sectors_ += std::uint32_t((size + kMiniSectorSize - 1) / kMiniSectorSize);
      }
    }
    mini_start_ = sectors;
    mini_stream_sectors_ = SectorsFor(std::uint64_t(mini_sectors_) * kMiniSectorSize);
    sectors += mini_stream_sectors_;
    mini_fat_start_ = sectors;
    mini_fat_sectors_ = SectorsFor(std::uint64_t(mini_sectors_) * 4);
    sectors += mini_fat_sectors_;
    dir_start_ = sectors;
    dir_sectors_ = SectorsFor(placed_.size() * kEntrySize);
    sectors += dir_sectors_;
    const std::uint32_t per = std::uint32_t(size_ / 4);
    // The allocation table must also cover its own sectors and those of its index, so it grows
    // until it does. With 128 ids to a sector, 127 other sectors fit one table sector exactly,
    // while 128 need two.
    while (true) {
      const std::uint32_t beyond =
          fat_sectors_ > kHeaderFatSlots ? fat_sectors_ - std::uint32_t(kHeaderFatSlots) : 0;
      // Each index sector holds per - 1 ids and a link to the next one, and the division rounds
      // up. With per at 128, 127 ids beyond the header take one sector and 128 take two.
      difat_sectors_ = (beyond + per - 2) / (per - 1);
      if (std::uint64_t(fat_sectors_) * per >= sectors + fat_sectors_ + difat_sectors_) break;
      ++fat_sectors_;
    }
    fat_start_ = sectors;
    difat_start_ = sectors + fat_sectors_;
    FillTables();
  }

  void FillTables() {
    // Slots past the file's last sector stay marked as free.
    fat_.assign(std::size_t(fat_sectors_) * (size_ / 4), kFreeSector);
    mini_fat_.assign(std::size_t(mini_fat_sectors_) * (size_ / 4), kFreeSector);
    for (const Placed& p : placed_) {
      if (p.entry->is_storage || p.entry->bytes.empty()) continue;
      const std::uint64_t size = p.entry->bytes.size();
      if (size >= kMiniStreamCutoff) {
        Chain(fat_, p.start, SectorsFor(size));
      } else {
        Chain(mini_fat_, p.start, std::uint32_t((size + kMiniSectorSize - 1) / kMiniSectorSize));
      }
    }
    Chain(fat_, mini_start_, mini_stream_sectors_);
    Chain(fat_, mini_fat_start_, mini_fat_sectors_);
    Chain(fat_, dir_start_, dir_sectors_);
    // The table's own sectors carry a marker instead of a chain, since they are found through the
    // header's slots and the index.
    for (std::uint32_t i = 0; i < fat_sectors_; ++i) fat_[fat_start_ + i] = kFatSector;
    for (std::uint32_t i = 0; i < difat_sectors_; ++i) fat_[difat_start_ + i] = kDifatSector;
  }

  std::string Table(const std::vector<std::uint32_t>& table, std::uint32_t sectors) const {
    std::string bytes(std::size_t(sectors) << shift_, '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < table.size(); ++i) Put32(p + 4 * i, table[i]);
    return bytes;
  }

  std::string Header() const {
    std::string header(kHeaderSize, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    std::copy_n("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8, header.begin());
    Put16(h + 0x18, 0x3E);
    Put16(h + 0x1A, shift_ == 12 ? 4 : 3);
    Put16(h + 0x1C, 0xFFFE);
    Put16(h + 0x1E, std::uint16_t(shift_));
    Put16(h + 0x20, 6);
    Put32(h + 0x28, shift_ == 12 ? dir_sectors_ : 0);
    Put32(h + kHeaderFatCount, fat_sectors_);
    Put32(h + kHeaderDirStart, dir_start_);
    Put32(h + 0x38, kMiniStreamCutoff);
    // Without a mini allocation table, mini_fat_start_ equals the directory's first sector, so the
    // end mark has to be written instead.
    Put32(h + kHeaderMiniFatStart, mini_fat_sectors_ > 0 ? mini_fat_start_ : kEndOfChain);
    Put32(h + kHeaderMiniFatCount, mini_fat_sectors_);
    Put32(h + kHeaderDifatStart, difat_sectors_ > 0 ? difat_start_ : kEndOfChain);
    Put32(h + kHeaderDifatCount, difat_sectors_);
    for (std::uint32_t i = 0; i < kHeaderFatSlots; ++i) {
      Put32(h + kHeaderFatIds + 4 * i, i < fat_sectors_ ? fat_start_ + i : kFreeSector);
    }
    return header;
  }

  // Carries on the list of table sectors where the header's slots end. The index sectors are
  // consecutive, so each link is the next sector's number, and unused slots are marked free.
  std::string Difat() const {
    std::string bytes(std::size_t(difat_sectors_) << shift_, '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    const std::size_t per = size_ / 4;
    std::uint32_t fat = kHeaderFatSlots;
    for (std::uint32_t d = 0; d < difat_sectors_; ++d) {
      unsigned char* sector = p + (std::size_t(d) << shift_);
      for (std::size_t j = 0; j + 1 < per; ++j, ++fat) {
        Put32(sector + 4 * j, fat < fat_sectors_ ? fat_start_ + fat : kFreeSector);
      }
      Put32(sector + 4 * (per - 1), d + 1 < difat_sectors_ ? difat_start_ + d + 1 : kEndOfChain);
    }
    return bytes;
  }

  std::string Directory() const {
    std::string bytes(std::size_t(dir_sectors_) << shift_, '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    // Runs over the spare entries that fill the last sector as well: they need the no-stream
    // links, because a zero would point at the root.
    for (std::size_t i = 0; i < bytes.size() / kEntrySize; ++i) {
      unsigned char* e = p + i * kEntrySize;
      Put32(e + kEntryLeft, kNoStream);
      Put32(e + kEntryRight, kNoStream);
      Put32(e + kEntryChild, kNoStream);
      if (i < placed_.size()) PutEntry(placed_[i], i == 0, e);
    }
    return bytes;
  }

  void PutEntry(const Placed& p, bool root, unsigned char* e) const {
    const std::u16string name = root ? u"Root Entry" : NameUnits(p.entry->name);
    for (std::size_t i = 0; i < name.size(); ++i) Put16(e + 2 * i, std::uint16_t(name[i]));
    // The length includes the terminator, which is already there as zeros: "Book" gives 10.
    Put16(e + kEntryNameBytes, std::uint16_t((name.size() + 1) * 2));
    e[kEntryType] = root ? kTypeRoot : p.entry->is_storage ? kTypeStorage : kTypeStream;
    e[kEntryColor] = root ? 1 : p.color;
    Put32(e + kEntryLeft, p.left);
    Put32(e + kEntryRight, p.right);
    Put32(e + kEntryChild, p.child);
    if (p.entry->is_storage) std::copy_n(p.entry->clsid.begin(), 16, e + kEntryClsid);
    if (p.entry->modified) {
      // The reverse of TimeOf: time 0, the start of 1970, gives kFileTimeAt1970.
      const std::uint64_t filetime = std::uint64_t(*p.entry->modified - kEarliestTime) * 10;
      Put32(e + kEntryModified, std::uint32_t(filetime));
      Put32(e + kEntryModified + 4, std::uint32_t(filetime >> 32));
    }
    if (root) {
      // The root's start and size describe the mini stream. The size counts whole mini sectors but
      // not the zeros that fill its last file sector.
      Put32(e + kEntryStart, mini_stream_sectors_ > 0 ? mini_start_ : kEndOfChain);
      Put32(e + kEntrySizeLow, mini_sectors_ * kMiniSectorSize);
    } else if (!p.entry->is_storage) {
      // Whether the start counts sectors or mini sectors is told by the size alone, measured
      // against the cutoff.
      Put32(e + kEntryStart, p.start);
      Put32(e + kEntrySizeLow, std::uint32_t(p.entry->bytes.size()));
    }
  }

  const CompoundFile& file_;
  int shift_;
  std::size_t size_;
  std::vector<Placed> placed_;
  std::vector<std::uint32_t> fat_, mini_fat_;
  std::uint32_t mini_sectors_ = 0, mini_start_ = 0, mini_stream_sectors_ = 0;
  std::uint32_t mini_fat_start_ = 0, mini_fat_sectors_ = 0, dir_start_ = 0, dir_sectors_ = 0;
  // fat_sectors_ starts at 1 because the directory always takes up sectors that need a table;
  // LayOut only raises it.
  std::uint32_t fat_start_ = 0, fat_sectors_ = 1, difat_start_ = 0, difat_sectors_ = 0;
};

}  // namespace

CfbEntry* CompoundFile::FindStream(std::string_view name) {
  return const_cast<CfbEntry*>(std::as_const(*this).FindStream(name));
}

// Looks at the root's own streams, not inside storages, and ignores ASCII case. The pointer leads
// into root.children, so changing that vector can invalidate it.
const CfbEntry* CompoundFile::FindStream(std::string_view name) const {
  const std::string wanted = AsciiUpper(name);
  for (const CfbEntry& entry : root.children) {
    if (!entry.is_storage && AsciiUpper(entry.name) == wanted) return &entry;
  }
  return nullptr;
}

bool StartsAsCompoundFile(std::string_view bytes) {
  static constexpr char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0',
                                         '\xA1', '\xB1', '\x1A', '\xE1'};
  // The length is passed explicitly because the array has no terminating zero.
  return bytes.size() >= sizeof kSignature &&
         bytes.compare(0, sizeof kSignature, kSignature, sizeof kSignature) == 0;
}

bool IsEncryptedPackage(const CompoundFile& file) {
  return file.FindStream("EncryptionInfo") != nullptr &&
         file.FindStream("EncryptedPackage") != nullptr;
}

CompoundFile ReadCompoundFileFromBytes(std::string_view bytes, const std::string& name) {
  const Layout layout(bytes, name);
  CompoundFile file;
  file.sector_shift = layout.sector_shift();
  file.root.is_storage = true;
  // A fixed name, not the one in the bytes; PutEntry likewise ignores the root's name.
  file.root.name = "Root Entry";
  const unsigned char* root = layout.EntryBytes(0);
  std::copy_n(root + kEntryClsid, 16, file.root.clsid.begin());
  file.root.modified = TimeOf(root + kEntryModified);
  TreeReader(layout).ReadChildren(layout.entries()[0], file.root);
  return file;
}

void WriteCompoundFile(const CompoundFile& file, platform::File& out) {
  if (file.sector_shift != 9 && file.sector_shift != 12) {
    Unwritable("the sector size 2^" + std::to_string(file.sector_shift) + " is not 512 or 4096");
  }
  if (!file.root.is_storage) Unwritable("the root is not a storage");
  // Starts at 1 because the root takes a directory entry too.
  int entries = 1;
  CheckStorable(file.root, 0, entries);
  TreeWriter(file).Write(out);
}

}  // namespace solvane::sheet
