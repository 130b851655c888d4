// The copy of a compound file with one stream of the root given new bytes:
// the original's sectors as they are, and only what the change needs
// written anew.

#include <algorithm>
#include <cstring>
#include <map>

#include "interpret/error.h"
#include "sheet/compound/compound_file.h"
#include "sheet/compound/layout.h"
#include "sheet/files.h"

namespace solvane::sheet {
namespace {

using namespace compound;  // the layout's constants and byte helpers
using files::Quoted;

// Bytes outside a to z must match exactly, so accented letters that differ in case count as
// different.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
           return upper(x) == upper(y);
         });
}

// Collects the changes in working copies of the tables, header and directory, and leaves the
// original's bytes alone. Apply comes first, then Write, which settles the tables before putting
// anything out. New sectors are taken from the end on; freed ones are marked free in their table
// and not used again.
class CopyWriter {
 public:
  explicit CopyWriter(const Layout& layout)
      : l_(layout),
        per_(layout.sector_size() / 4),
        fat_(layout.fat()),
        mini_fat_(layout.mini_fat()),
        fat_ids_(layout.fat_ids()),
        difat_ids_(layout.difat_ids()),
        mini_fat_ids_(layout.mini_fat_ids()),
        mini_stream_(layout.mini_stream()),
        header_(layout.bytes().substr(0, kHeaderSize)),
        next_(std::uint32_t(layout.end_sector())) {
    // Joins the directory's sectors in chain order, so an entry is found by its id alone, wherever
    // its sector lies in the file.
    for (std::uint32_t sector : layout.directory()) {
      directory_.append(layout.bytes().substr(layout.Offset(sector), layout.sector_size()));
    }
    root_size_ = l_.entries()[0].size;
    // The next mini sector lies past both the root's size and the last entry in use. With 64-byte
    // mini sectors a root size of 130 gives 3, and a used entry 5 raises that to 6.
    next_mini_ = std::uint32_t((root_size_ + kMiniSectorSize - 1) / kMiniSectorSize);
    for (std::size_t m = 0; m < mini_fat_.size(); ++m) {
      if (mini_fat_[m] != kFreeSector) next_mini_ = std::max(next_mini_, std::uint32_t(m + 1));
    }
  }

  void Apply(const CompoundChanges& changes) {
    const DirEntry& target = RootStream(changes.stream);
    // Replace writes the size into the low 32 bits of the entry and zero into the high ones, so a
    // larger stream could not be described.
    if (changes.bytes.size() > 0xFFFFFFFFu) {
      Unwritable("the stream " + Quoted(changes.stream) + " is 4 GiB or larger");
    }
    if (!changes.name.empty()) Rename(target, changes.name);
    for (const std::string& name : changes.removed) {
      const DirEntry& removed = RootStream(name);
      // Compared by id because two spellings that differ in case can name the same stream.
      if (removed.id == target.id)
        Unwritable("the stream " + Quoted(name) + " is both changed and left out");
      Remove(removed);
    }
    Replace(target, changes.bytes);
  }

  // Puts out the original's bytes with the sectors made anew in their
  // place, and the sectors added after its end.
  void Write(platform::File& file) {
    // Finalize can still add sectors and patches, so it must run before next_ bounds the loop.
    Finalize();
    const std::string_view bytes = l_.bytes();
    const std::uint64_t size = bytes.size(), sector_size = l_.sector_size();
    Output out(file);
    out.Put(header_);
    std::uint64_t run = kHeaderSize;  // the original's bytes from here are not yet put out
    std::uint64_t position = kHeaderSize;
    // Walks the sectors in file order and stops at those to be written anew; the untouched bytes
    // between them go out in one piece. Suppose 512-byte sectors and an original of 1500 bytes: a
    // new sector 2 starts at 1536, so bytes 512 to 1500 are put out, then 36 zeros, then the new
    // sector.
    for (std::uint32_t s = 0; s < next_; ++s) {
      const std::uint64_t at = l_.Offset(s);
      std::string_view patch;
      if (auto it = owned_.find(s); it != owned_.end()) patch = it->second;
      if (auto it = data_.find(s); it != data_.end()) patch = it->second;
      // A null view means no patch. Such a sector waits to go out with the run of original bytes;
      // one past the original's end is filled with zeros below.
      if (patch.data() == nullptr && at < size) continue;
      const std::uint64_t to = std::min(at, size);
      if (to > run) out.Put(bytes.substr(run, to - run));
      position = std::max(position, to);
      out.Zeros(at - position);
      out.Put(patch);
      // The last piece of a stream may be shorter than its sector.
      out.Zeros(sector_size - patch.size());
      position = at + sector_size;
      // Skips the original's bytes that the patch replaced, but stays within the original's size.
      run = std::max(run, std::min(position, size));
    }
    // The original's bytes after the last patched sector, including any that do not fill a sector.
    if (size > run) out.Put(bytes.substr(run));
    out.Finish();
  }

 private:
  // Points into the edited directory. The string keeps its size after construction, so the pointer
  // stays valid while other entries are changed.
  unsigned char* EntryAt(std::uint32_t id) {
    return reinterpret_cast<unsigned char*>(directory_.data()) + std::size_t(id) * kEntrySize;
  }

  // The stream child of the root named `name` ignoring ASCII case.
  const DirEntry& RootStream(const std::string& name) const {
    // The entries are the original's, so the size and chain of a stream can still be read after
    // its entry in directory_ has been altered.
    for (const DirEntry& entry : l_.entries()) {
      if (entry.depth == 1 && entry.type == kTypeStream &&
          SameIgnoringAsciiCase(entry.name, name)) {
        return entry;
      }
    }
    Unwritable("the workbook holds no stream " + Quoted(name));
  }

  void Rename(const DirEntry& entry, const std::string& name) {
    const std::u16string units = NameUnits(name);
    // A change of case alone keeps the entry's place in the directory tree, which is ordered
    // without regard to case, and an equal length keeps the entry's length field right.
    if (!SameIgnoringAsciiCase(entry.name, name) || units.size() != NameUnits(entry.name).size()) {
      Unwritable("the stream " + Quoted(entry.name) + " cannot be renamed " + Quoted(name));
    }
    unsigned char* e = EntryAt(entry.id);
    for (std::size_t i = 0; i < units.size(); ++i) Put16(e + 2 * i, std::uint16_t(units[i]));
  }

  // ---- Sectors ---------------------------------------------------------

  std::uint32_t NewSector() {
    const std::uint32_t sector = next_++;
    // The table grows by whole sectors of entries: with 128 to a sector, sector 128 takes it from
    // 128 entries to 256.
    if (fat_.size() <= sector) fat_.resize((sector / per_ + 1) * per_, kFreeSector);
    // A new sector starts as a chain of its own; the caller links it or marks it otherwise.
    fat_[sector] = kEndOfChain;
    return sector;
  }

  std::uint32_t NewMiniSector() {
    const std::uint32_t mini = next_mini_++;
    const std::uint64_t end = std::uint64_t(mini + 1) * kMiniSectorSize;
    // Mini sectors lie inside the root's own stream, which must grow first. Mini sector 8 ends at
    // byte 576, so with 512-byte sectors the stream needs a second one.
    while ((std::uint64_t(mini_stream_.size()) << l_.sector_shift()) < end) {
      const std::uint32_t sector = NewSector();
      if (mini_stream_.empty()) {
        // The first sector of the mini stream is named by the root's entry, later ones by the
        // chain.
        Put32(EntryAt(0) + kEntryStart, sector);
      } else {
        fat_[mini_stream_.back()] = sector;
      }
      mini_stream_.push_back(sector);
    }
    if (mini_fat_.size() <= mini) mini_fat_.resize((mini / per_ + 1) * per_, kFreeSector);
    mini_fat_[mini] = kEndOfChain;
    root_size_ = std::max<std::uint64_t>(root_size_, end);
    return mini;
  }

  // Frees `sectors` of the table from `from` on. A chain that runs on past
  // what the stream's size names keeps the rest: the checks of the reader
  // vouch only for the sectors the size names.
  static void Free(std::vector<std::uint32_t>& table, const std::vector<std::uint32_t>& sectors,
                   std::size_t from) {
    for (std::size_t i = from; i < sectors.size(); ++i) table[sectors[i]] = kFreeSector;
  }

  // The sector `at` as it will be written, made from the original's.
  std::string& Owned(std::uint32_t sector) {
    // The first call copies the original's sector, and later ones return the same string, so
    // several mini sectors written into one sector add up. What lies past the original's end
    // starts as zeros.
    auto [it, made] = owned_.try_emplace(sector);
    if (made) {
      const std::uint64_t at = l_.Offset(sector);
      const std::string_view bytes = l_.bytes();
      it->second.assign(l_.sector_size(), '\0');
      if (at < bytes.size()) {
        const std::size_t have = std::min<std::uint64_t>(l_.sector_size(), bytes.size() - at);
        std::memcpy(it->second.data(), bytes.data() + at, have);
      }
    }
    return it->second;
  }

  void PutMini(std::uint32_t mini, std::string_view piece) {
    const std::uint64_t at = std::uint64_t(mini) * kMiniSectorSize;
    // With 512-byte sectors, mini sector 10 starts at byte 640: the second sector of the mini
    // stream, offset 128.
    std::string& sector = Owned(mini_stream_[at >> l_.sector_shift()]);
    const std::size_t offset = at & (l_.sector_size() - 1);
    // Clears just this mini sector, because the piece may be shorter and the neighbours belong to
    // other streams.
    std::memset(sector.data() + offset, 0, kMiniSectorSize);
    std::memcpy(sector.data() + offset, piece.data(), piece.size());
  }

  // ---- The changed and the removed stream --------------------------------

  void Replace(const DirEntry& entry, std::string_view bytes) {
    // The size alone decides whether a stream lies in mini sectors or in full ones, so new bytes
    // can move it from one kind to the other.
    const bool was_mini = Layout::InMini(entry.size), mini = Layout::InMini(bytes.size());
    const std::vector<std::uint32_t> old = l_.Sectors(entry);
    const std::size_t step = mini ? kMiniSectorSize : l_.sector_size();
    // Rounded up: 5000 bytes in 512-byte sectors take 10, the last holding 392 bytes. An empty
    // stream takes none.
    const std::size_t count = (bytes.size() + step - 1) / step;
    // Refers to the vector itself and not to its elements, so it stays good when the loop below
    // makes the table grow.
    std::vector<std::uint32_t>& table = mini ? mini_fat_ : fat_;
    std::vector<std::uint32_t> sectors;
    if (was_mini == mini) {
      // Within the same kind the stream keeps its first sectors, frees those it no longer needs
      // and adds what is missing.
      sectors.assign(old.begin(), old.begin() + std::min(old.size(), count));
      Free(table, old, sectors.size());
    } else {
      // The old sectors are of the other kind and cannot be kept, so all are freed in the table
      // they came from.
      Free(was_mini ? mini_fat_ : fat_, old, 0);
    }
    while (sectors.size() < count) sectors.push_back(mini ? NewMiniSector() : NewSector());
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      table[sectors[i]] = i + 1 < sectors.size() ? sectors[i + 1] : kEndOfChain;
      const std::string_view piece = bytes.substr(i * step, step);
      if (mini) {
        PutMini(sectors[i], piece);
      } else {
        // Keeps a view and no copy, so the caller's bytes must live until Write is done.
        data_[sectors[i]] = piece;
      }
    }
    unsigned char* e = EntryAt(entry.id);
    Put32(e + kEntryStart, sectors.empty() ? kEndOfChain : sectors[0]);
    Put32(e + kEntrySizeLow, std::uint32_t(bytes.size()));
    Put32(e + kEntrySizeHigh, 0);
  }

  // Reads the edited directory, so a later removal sees the links an earlier one has set.
  std::uint32_t Get(std::uint32_t id, std::size_t field) { return Le32(EntryAt(id) + field); }
  void Set(std::uint32_t id, std::size_t field, std::uint32_t value) {
    Put32(EntryAt(id) + field, value);
  }

  // Where the link to `id` is kept: the entry and field that point to it.
  std::pair<std::uint32_t, std::size_t> Parent(std::uint32_t id) {
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
      const std::uint32_t at = stack.back();
      stack.pop_back();
      for (std::size_t field : {kEntryLeft, kEntryRight, kEntryChild}) {
        // From the root only the child link is followed, and from other entries only left and
        // right, so the walk stays among the root's own children and does not enter a storage.
        if (at == 0 && field != kEntryChild) continue;
        if (at != 0 && field == kEntryChild) continue;
        const std::uint32_t to = Get(at, field);
        if (to == id) return {at, field};
        if (to != kNoStream) stack.push_back(to);
      }
    }
    return {0, kEntryChild};
  }

  // Takes the stream `entry` out of the root's tree, clears its entry and
  // frees its sectors; the root's tree is coloured black throughout, which
  // every order of a binary tree allows.
  void Remove(const DirEntry& entry) {
    Free(Layout::InMini(entry.size) ? mini_fat_ : fat_, l_.Sectors(entry), 0);
    const std::uint32_t id = entry.id;
    const std::uint32_t left = Get(id, kEntryLeft), right = Get(id, kEntryRight);
    // With one subtree or none, that subtree simply moves up.
    std::uint32_t replacement = left == kNoStream ? right : left;
    if (left != kNoStream && right != kNoStream) {
      // The first entry of the right subtree takes its place.
      std::uint32_t parent = id, at = right;
      while (Get(at, kEntryLeft) != kNoStream) parent = at, at = Get(at, kEntryLeft);
      // Say entry 5 has left 3 and right 8, and 8 has left 6, whose right is 7. Then 6 takes the
      // place of 5, 8 gets 7 as its left, and 6 gets 3 and 8. Were 8 itself the first entry, it
      // would keep its right subtree.
      if (parent != id) {
        Set(parent, kEntryLeft, Get(at, kEntryRight));
        Set(at, kEntryRight, right);
      }
      Set(at, kEntryLeft, left);
      replacement = at;
    }
    const auto [parent, field] = Parent(id);
    Set(parent, field, replacement);
    unsigned char* e = EntryAt(id);
    std::memset(e, 0, kEntrySize);
    // Zero is the root's id, so cleared links have to say "none" explicitly.
    Put32(e + kEntryLeft, kNoStream);
    Put32(e + kEntryRight, kNoStream);
    Put32(e + kEntryChild, kNoStream);
    Blacken(Get(0, kEntryChild));
  }

  // Removal can bring two red entries together, which the tree's rules forbid; with all black none
  // can meet. Child links are not followed, so trees inside a storage keep their colours.
  void Blacken(std::uint32_t top) {
    std::vector<std::uint32_t> stack{top};
    while (!stack.empty()) {
      const std::uint32_t at = stack.back();
      stack.pop_back();
      if (at == kNoStream) continue;
      EntryAt(at)[kEntryColor] = 1;
      stack.push_back(Get(at, kEntryLeft));
      stack.push_back(Get(at, kEntryRight));
    }
  }

  // ---- The tables ---------------------------------------------------------

  // Gives the mini allocation table the sectors it now fills, then the
  // allocation table, and its index, the sectors that cover every sector.
  void GrowTables() {
    // Comes before the loop below because these sectors need entries in the allocation table too.
    while (mini_fat_ids_.size() * per_ < mini_fat_.size()) {
      const std::uint32_t sector = NewSector();
      if (mini_fat_ids_.empty()) {
        Put32(reinterpret_cast<unsigned char*>(header_.data()) + kHeaderMiniFatStart, sector);
      } else {
        fat_[mini_fat_ids_.back()] = sector;
      }
      mini_fat_ids_.push_back(sector);
    }
    // The sectors of the table and of its index need entries in the table themselves, so adding
    // one can call for another. The loop repeats until a round adds nothing.
    while (true) {
      if (fat_.size() < std::size_t(next_) + 1) fat_.resize((next_ / per_ + 1) * per_, kFreeSector);
      const std::size_t needed = fat_.size() / per_;
      const std::size_t beyond = needed > kHeaderFatSlots ? needed - kHeaderFatSlots : 0;
      // An index sector gives its last slot to the link to the next one, which leaves 127 of 128
      // for ids. One table sector beyond the header's slots needs 1 index sector, 128 need 2.
      const std::size_t difat_needed = (beyond + per_ - 2) / (per_ - 1);
      bool grew = false;
      if (difat_ids_.size() < difat_needed) {
        const std::uint32_t sector = NewSector();
        fat_[sector] = kDifatSector;
        difat_ids_.push_back(sector);
        grew = true;
      }
      while (fat_ids_.size() < needed) fat_ids_.push_back(kFreeSector);
      for (std::size_t i = 0; i < fat_ids_.size(); ++i) {
        if (fat_ids_[i] != kFreeSector) continue;
        // A slot that stood for a run of free sectors now needs its sector.
        const auto segment = fat_.begin() + std::ptrdiff_t(i * per_);
        // An original slot without a sector may stay so while its whole stretch is free; slots
        // added here always get one.
        if (std::all_of(segment, segment + std::ptrdiff_t(per_),
                        [](std::uint32_t v) { return v == kFreeSector; }) &&
            i < l_.fat_ids().size()) {
          continue;
        }
        // This can resize fat_ and so invalidates the iterator taken above, which is not used
        // after this point.
        fat_ids_[i] = NewSector();
        fat_[fat_ids_[i]] = kFatSector;
        grew = true;
      }
      if (!grew && fat_.size() >= std::size_t(next_)) break;
    }
  }

  // Keeps `bytes` for `sector` when they differ from the original's there.
  void Changed(std::uint32_t sector, std::string bytes) {
    const std::uint64_t at = l_.Offset(sector);
    if (sector < l_.sectors() && l_.bytes().substr(at, l_.sector_size()) == bytes) return;
    owned_[sector] = std::move(bytes);
  }

  std::string Segment(const std::vector<std::uint32_t>& table, std::size_t index) const {
    // All bits set is the mark of a free sector, so slots past the table's end read as free.
    std::string bytes(l_.sector_size(), '\xFF');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    for (std::size_t j = 0; j < per_ && index * per_ + j < table.size(); ++j) {
      Put32(p + 4 * j, table[index * per_ + j]);
    }
    return bytes;
  }

  void Finalize() {
    Put32(EntryAt(0) + kEntrySizeLow, std::uint32_t(root_size_));
    // Has to come before the counts, ids and segments are written below, since it adds sectors and
    // changes the tables they are taken from.
    GrowTables();
    auto* h = reinterpret_cast<unsigned char*>(header_.data());
    Put32(h + kHeaderFatCount, std::uint32_t(fat_ids_.size()));
    Put32(h + kHeaderMiniFatCount, std::uint32_t(mini_fat_ids_.size()));
    Put32(h + kHeaderDifatCount, std::uint32_t(difat_ids_.size()));
    if (!difat_ids_.empty()) Put32(h + kHeaderDifatStart, difat_ids_[0]);
    for (std::size_t i = 0; i < std::min(fat_ids_.size(), kHeaderFatSlots); ++i) {
      Put32(h + kHeaderFatIds + 4 * i, fat_ids_[i]);
    }
    for (std::size_t i = 0; i < fat_ids_.size(); ++i) {
      // Slots that stand for a free stretch have no sector to write.
      if (fat_ids_[i] != kFreeSector) Changed(fat_ids_[i], Segment(fat_, i));
    }
    for (std::size_t i = 0; i < mini_fat_ids_.size(); ++i) {
      Changed(mini_fat_ids_[i], Segment(mini_fat_, i));
    }
    for (std::size_t d = 0; d < difat_ids_.size(); ++d) {
      std::vector<std::uint32_t> slots(per_, kFreeSector);
      for (std::size_t j = 0; j + 1 < per_; ++j) {
        // The ids go on where the header's slots and the earlier index sectors stop: with 109
        // slots in the header and 128 entries to a sector, index sector 1 starts at id 109 + 127 =
        // 236.
        const std::size_t fat = kHeaderFatSlots + d * (per_ - 1) + j;
        if (fat < fat_ids_.size()) slots[j] = fat_ids_[fat];
      }
      slots[per_ - 1] = d + 1 < difat_ids_.size() ? difat_ids_[d + 1] : kEndOfChain;
      Changed(difat_ids_[d], Segment(slots, 0));
    }
    const std::vector<std::uint32_t>& dir = l_.directory();
    // No entries are added, so the directory goes back into the sectors it came from.
    for (std::size_t i = 0; i < dir.size(); ++i) {
      Changed(dir[i], directory_.substr(i * l_.sector_size(), l_.sector_size()));
    }
  }

  // Not owned: the layout and the bytes it reads must outlive the writer.
  const Layout& l_;
  // Table entries of 4 bytes in one sector, 128 for a sector of 512 bytes.
  const std::size_t per_;
  std::vector<std::uint32_t> fat_, mini_fat_, fat_ids_, difat_ids_, mini_fat_ids_, mini_stream_;
  std::string header_, directory_;
  std::uint32_t next_;  // the next sector added at the end
  std::uint32_t next_mini_ = 0;
  std::uint64_t root_size_ = 0;
  std::map<std::uint32_t, std::string> owned_;      // sectors made anew
  // Views into the caller's new bytes; in Write they win over owned_.
  std::map<std::uint32_t, std::string_view> data_;  // the changed stream's sectors
};

}  // namespace

void WriteCompoundFileCopy(std::string_view original, const CompoundChanges& changes,
                           platform::File& file) {
  const Layout layout(original, "The workbook");
  CopyWriter writer(layout);
  // A missing stream or a refused name ends the copy here, before anything is put into the file.
  writer.Apply(changes);
  writer.Write(file);
}

}  // namespace solvane::sheet
