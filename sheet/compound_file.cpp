/*
 * Reads a compound file into a tree of CfbEntry values and writes such a tree back, both through
 * libgsf. On reading, StructureCheck first walks the raw bytes, then TreeReader copies what libgsf
 * opened, and ReadFrom compares the two entry counts. On writing, CheckStorable goes over the
 * whole tree before the first byte is put out, then WriteChildren feeds libgsf, whose output
 * reaches the caller's descriptor through FdSink. Reading fails with kErrNotWorkbook and writing
 * with kErrCannotWrite, with libgsf's own captured message as the reason where there is one.
 */
#include "sheet/compound_file.h"

#include <errno.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-impl.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "interpret/error.h"
#include "sheet/files.h"
#include "sheet/gsf_log.h"
#include "sheet/sniff.h"

namespace solvane::sheet {
namespace {

// Sector numbers with a meaning of their own, in the allocation table and
// the directory's links.
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Values from here up are markers. A table entry below it must be the number of a sector that the
// table covers.
constexpr std::uint32_t kFirstSpecialSector = 0xFFFFFFFC;
// The same bits as kFreeSector, but found in a directory link, where it says that there is no
// entry on that side.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

constexpr std::size_t kHeaderSize = 512;
// The slots begin at 0x4C and fill the header to its end: 76 + 4 * 109 = 512.
constexpr std::size_t kHeaderFatSlots = 109;
constexpr std::size_t kEntrySize = 128;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr unsigned kMiniSectorSize = 64;
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;
// With the terminating zero that makes 32 units, the 64 bytes WalkDirectory allows for a name.
constexpr std::size_t kMaxNameUnits = 31;

using files::Quoted;

[[noreturn]] void Unreadable(const std::string& name, const std::string& reason) {
  throw Error(kErrNotWorkbook,
              name + " cannot be read as an Excel 97-2003 workbook: " + reason + ".");
}

[[noreturn]] void Corrupt(const std::string& name, const std::string& what) {
  Unreadable(name, "its compound file is corrupt or truncated (" + what + ")");
}

using LogCapture = GsfLogCapture;

// Owns one reference to a GObject.
template <typename T>
class Ref {
 public:
  // Takes over the caller's reference and adds none, so an object must not be given to two of
  // these.
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

// Put together byte by byte, so neither the host's byte order nor alignment matters: FE FF gives
// 0xFFFE.
std::uint16_t Le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Folds ASCII letters only and ignores the locale; names that differ in the case of another letter
// stay different.
std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return upper;
}

// The number of UTF-16 units of valid UTF-8 `name`.
std::size_t Utf16Units(const std::string& name) {
  std::size_t units = 0;
  for (const char* p = name.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    // A character above U+FFFF takes a surrogate pair.
    units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  }
  return units;
}

// Whether `name` can stand in a directory entry: UTF-8, 1 to 31 UTF-16 units.
bool StorableName(const std::string& name) {
  // The order counts: Utf16Units steps from lead byte to lead byte and needs text that has passed
  // the validation.
  return !name.empty() && name.find('\0') == std::string::npos &&
         g_utf8_validate(name.data(), gssize(name.size()), nullptr) &&
         Utf16Units(name) <= kMaxNameUnits;
}

// ---------------------------------------------------------------------------
// The structure check. libgsf parses the directory recursively, one call per
// entry, and silently leaves out an entry (with everything linked below it)
// that it finds unsound. So before libgsf sees a file, the header, the
// allocation table and the directory are walked here without recursion, the
// same way libgsf will walk them, and a file whose directory is cyclic, too
// large, too deep, or would lose an entry is refused.

class StructureCheck {
 public:
  StructureCheck(GsfInput* input, const std::string& name) : input_(input), name_(name) {}

  // Returns the number of directory entries, the root included.
  int Run() {
    // Each step leans on the one before. The header gives the sector size and count, ReadFat
    // bounds its reads by them, and the directory's chain is followed through the finished table.
    file_size_ = std::uint64_t(gsf_input_size(input_));
    unsigned char header[kHeaderSize];
    // The signature is tested before the full header is asked for, so a short file of another kind
    // is reported as no compound file and not as a truncated one.
    if (file_size_ < 8 || !Read(0, 8, header) ||
        !StartsAsCompoundFile(std::string_view(reinterpret_cast<const char*>(header), 8))) {
      Unreadable(name_, "it is not a compound file, the container such workbooks are kept in");
    }
    if (file_size_ < kHeaderSize || !Read(0, kHeaderSize, header)) Corrupt(name_, "short header");
    if (Le16(header + 0x1C) != 0xFFFE) Corrupt(name_, "wrong byte order mark");
    sector_shift_ = Le16(header + 0x1E);
    if (sector_shift_ != 9 && sector_shift_ != 12) {
      Corrupt(name_, "sector size 2^" + std::to_string(sector_shift_));
    }
    if (Le16(header + 0x20) != 6 || Le32(header + 0x38) != kMiniStreamCutoff) {
      Corrupt(name_, "unusual mini stream layout");
    }
    sector_size_ = std::size_t(1) << sector_shift_;
    // The header takes up a whole sector when sectors are larger than it: with 4096-byte sectors,
    // sector 0 starts at 4096 and not at 512.
    data_start_ = std::max(kHeaderSize, sector_size_);
    if (file_size_ < data_start_) Corrupt(name_, "short header");
    // A partial sector at the end is not counted: 1300 bytes with 512-byte sectors give 788 >> 9 =
    // 1.
    sectors_ = (file_size_ - data_start_) >> sector_shift_;

    ReadFat(header);
    ReadDirectoryChain(Le32(header + 0x30));
    return WalkDirectory();
  }

  int sector_shift() const { return sector_shift_; }

 private:
  bool Read(std::uint64_t offset, std::size_t size, unsigned char* out) {
    // gsf_input_seek returns true on failure.
    return !gsf_input_seek(input_, gsf_off_t(offset), G_SEEK_SET) &&
           gsf_input_read(input_, size, out) != nullptr;
  }

  void ReadSector(std::uint32_t sector, unsigned char* out, const char* what) {
    if (sector >= sectors_ ||
        !Read(data_start_ + (std::uint64_t(sector) << sector_shift_), sector_size_, out)) {
      Corrupt(name_, std::string(what) + " sector beyond the end of the file");
    }
  }

  // Collects the numbers of the sectors that hold the allocation table, first from the header and
  // then from the chain of index sectors, and loads those sectors in that order into fat_.
  void ReadFat(const unsigned char* header) {
    const std::uint32_t fat_sectors = Le32(header + 0x2C);
    const std::uint32_t difat_sectors = Le32(header + 0x48);
    const std::size_t per_sector = sector_size_ / 4;
    // Bounded by the sectors in the file before anything is sized by it, so fat_ never takes more
    // memory than the file has bytes.
    if (fat_sectors == 0 || fat_sectors > sectors_) Corrupt(name_, "allocation table size");
    const std::uint64_t beyond_header =
        fat_sectors > kHeaderFatSlots ? fat_sectors - kHeaderFatSlots : 0;
    // An index sector holds per_sector - 1 numbers and a link, and the division rounds up. With
    // 512-byte sectors and 237 table sectors, 128 lie beyond the header, and (128 + 126) / 127 = 2
    // index sectors are needed.
    if (difat_sectors != (beyond_header + per_sector - 2) / (per_sector - 1)) {
      Corrupt(name_, "allocation table index size");
    }

    std::vector<std::uint32_t> fat_ids;
    for (std::size_t i = 0; i < std::min<std::size_t>(fat_sectors, kHeaderFatSlots); ++i) {
      fat_ids.push_back(Le32(header + 0x4C + 4 * i));
    }
    std::vector<unsigned char> sector(sector_size_);
    std::uint32_t next = Le32(header + 0x44);
    std::vector<bool> seen(sectors_);
    for (std::uint32_t i = 0; i < difat_sectors; ++i) {
      // The range is tested first because seen has one element for each sector; a number outside
      // it is left for ReadSector to refuse.
      if (next < sectors_ && seen[next]) Corrupt(name_, "allocation table index loops");
      ReadSector(next, sector.data(), "allocation table index");
      seen[next] = true;
      // Leaves out the last slot, which links to the next index sector, and stops at fat_sectors
      // numbers, so that unused slots are not taken for table sectors.
      for (std::size_t j = 0; j + 1 < per_sector && fat_ids.size() < fat_sectors; ++j) {
        fat_ids.push_back(Le32(sector.data() + 4 * j));
      }
      next = Le32(sector.data() + 4 * (per_sector - 1));
    }

    // Filled with free entries, so the stretch of a slot skipped below reads as free and the
    // stretches after it keep their places.
    fat_.assign(std::size_t(fat_sectors) * per_sector, kFreeSector);
    for (std::size_t i = 0; i < fat_ids.size(); ++i) {
      // libgsf takes a free slot here for a run of free sectors; so does this.
      if (fat_ids[i] == kFreeSector) continue;
      ReadSector(fat_ids[i], sector.data(), "allocation table");
      for (std::size_t j = 0; j < per_sector; ++j) {
        const std::uint32_t value = Le32(sector.data() + 4 * j);
        // After this test each entry is either an index into fat_ or a marker, which is what
        // ReadDirectoryChain's loop condition relies on.
        if (value >= fat_.size() && value < kFirstSpecialSector) {
          Corrupt(name_, "allocation table entry out of range");
        }
        fat_[i * per_sector + j] = value;
      }
    }
  }

  void ReadDirectoryChain(std::uint32_t sector) {
    std::vector<bool> seen(fat_.size());
    while (sector < fat_.size()) {
      if (seen[sector]) Corrupt(name_, "the directory's sector chain loops");
      // The table comes in whole sectors and can cover more sectors than the file has, so a number
      // inside fat_ may still lie beyond the end.
      if (sector >= sectors_) Corrupt(name_, "directory sector beyond the end of the file");
      seen[sector] = true;
      directory_.push_back(sector);
      sector = fat_[sector];
    }
    // Only the end marker may finish the chain. A free entry, another marker or a start outside
    // the table also leaves the loop and is refused, and so is a chain with no sector at all.
    if (sector != kEndOfChain || directory_.empty()) {
      Corrupt(name_, "the directory's sector chain is broken");
    }
  }

  // Follows the sibling and child links from entry 0 with a stack on the heap. Each entry may be
  // reached once only, and the count of those reached is what ReadFrom later holds against the
  // entries libgsf delivered.
  int WalkDirectory() {
    const std::uint64_t entries = std::uint64_t(directory_.size()) * (sector_size_ / kEntrySize);
    std::vector<bool> seen(entries);
    struct Pending {
      std::uint32_t entry;
      int depth;  // storages between the root and this entry
    };
    std::vector<Pending> pending{{0, 0}};
    int count = 0;
    while (!pending.empty()) {
      const Pending at = pending.back();
      pending.pop_back();
      // Links are pushed without a look at them, so absent ones are dropped here.
      if (at.entry == kNoStream) continue;
      if (at.entry >= entries) Corrupt(name_, "directory link out of range");
      if (seen[at.entry]) Corrupt(name_, "the directory's links loop");
      if (++count > kMaxCfbEntries) {
        Unreadable(name_, "its compound file has more than " + std::to_string(kMaxCfbEntries) +
                              " entries");
      }
      seen[at.entry] = true;

      unsigned char entry[kEntrySize];
      // The directory's sectors need not lie side by side, so the offset is split. With 512-byte
      // sectors, entry 5 is at 640: the second sector of the chain, 128 bytes in.
      const std::uint64_t offset = std::uint64_t(at.entry) * kEntrySize;
      if (!Read(data_start_ +
                    (std::uint64_t(directory_[offset >> sector_shift_]) << sector_shift_) +
                    (offset & (sector_size_ - 1)),
                kEntrySize, entry)) {
        Corrupt(name_, "directory sector beyond the end of the file");
      }
      const std::uint8_t type = entry[0x42];
      const std::uint16_t name_bytes = Le16(entry + 0x40);
      const std::uint32_t left = Le32(entry + 0x44);
      const std::uint32_t right = Le32(entry + 0x48);
      const std::uint32_t child = Le32(entry + 0x4C);
      if (at.entry == 0) {
        // The root stands alone at its level, so a sibling link on it is refused.
        if (type != kTypeRoot || left != kNoStream || right != kNoStream) {
          Corrupt(name_, "no root entry");
        }
      } else if (type != kTypeStorage && type != kTypeStream) {
        Corrupt(name_, "directory entry of unknown kind");
      } else if (name_bytes == 0 || name_bytes > 64) {
        Corrupt(name_, "directory entry without a name");
      } else if (type == kTypeStream && Le32(entry + 0x78) > file_size_) {
        // Holds each stream by itself to the file's size; TreeReader holds their sum to it.
        Corrupt(name_, "stream larger than the file");
      }
      // Siblings lie in the same storage and keep the depth; only a child link goes one deeper. A
      // stream's child link is not followed.
      pending.push_back({left, at.depth});
      pending.push_back({right, at.depth});
      if (type != kTypeStream && child != kNoStream) {
        if (at.depth + 1 > kMaxCfbDepth) {
          Unreadable(name_, "its compound file nests storages more than " +
                                std::to_string(kMaxCfbDepth) + " deep");
        }
        pending.push_back({child, at.depth + 1});
      }
    }
    return count;
  }

  GsfInput* input_;
  // Held by reference, so the caller's string must outlive the check.
  const std::string& name_;
  std::uint64_t file_size_ = 0;
  int sector_shift_ = 9;
  std::size_t sector_size_ = 512;
  std::uint64_t data_start_ = kHeaderSize;
  std::uint64_t sectors_ = 0;  // whole sectors in the file after the header
  // fat_[n] is the sector that follows sector n in its chain, or a marker.
  std::vector<std::uint32_t> fat_;
  // The directory's sectors in chain order; the index is the position in the directory.
  std::vector<std::uint32_t> directory_;
};

// ---------------------------------------------------------------------------
// Reading the tree through libgsf.

std::optional<std::int64_t> ModifiedOf(GsfInput* input) {
  // Joins seconds and microseconds into one count since 1970, which SetModified splits again. An
  // entry without a time gives no value, not 0.
  GDateTime* time = gsf_input_get_modtime(input);
  if (time == nullptr) return std::nullopt;
  return std::int64_t(g_date_time_to_unix(time)) * 1000000 + g_date_time_get_microsecond(time);
}

std::array<unsigned char, 16> ClassIdOf(GsfInput* storage) {
  std::array<unsigned char, 16> clsid{};
  gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage), clsid.data());
  return clsid;
}

// Copies the tree libgsf opened into CfbEntry values. The byte budget and the entry count run on
// over the whole tree, so a reader serves one file.
class TreeReader {
 public:
  TreeReader(const std::string& name, std::uint64_t byte_budget)
      : name_(name), budget_(byte_budget) {}

  void ReadChildren(GsfInfile* storage, CfbEntry& into, int depth) {
    const int children = gsf_infile_num_children(storage);
    std::set<std::string> names;
    for (int i = 0; i < children; ++i) {
      Ref<GsfInput> child(gsf_infile_child_by_index(storage, i));
      const char* child_name = gsf_infile_name_by_index(storage, i);
      const std::string shown = child_name != nullptr ? Quoted(child_name) : "an entry";
      if (!child) Corrupt(name_, "the stream " + shown + " cannot be read");
      // The reference holds while the recursion below adds only to entry.children; the next
      // emplace_back on this list may move the entry.
      CfbEntry& entry = into.children.emplace_back();
      ++entries_;
      entry.name = gsf_input_name(child.get()) != nullptr ? gsf_input_name(child.get()) : "";
      if (!StorableName(entry.name)) Corrupt(name_, "an entry with an unusable name");
      // Names that differ only in ASCII case count as equal, since FindStream could not tell them
      // apart.
      if (!names.insert(AsciiUpper(entry.name)).second) {
        Corrupt(name_, "two entries named " + Quoted(entry.name) + " in one storage");
      }
      entry.modified = ModifiedOf(child.get());
      // The type alone does not settle it: libgsf reports a negative number of children for an
      // input that cannot have any, and that is a stream.
      if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
        entry.is_storage = true;
        entry.clsid = ClassIdOf(child.get());
        if (depth + 1 > kMaxCfbDepth) Corrupt(name_, "storages nested too deep");
        ReadChildren(GSF_INFILE(child.get()), entry, depth + 1);
      } else {
        ReadStream(child.get(), entry);
      }
    }
  }

  int entries() const { return entries_; }

 private:
  void ReadStream(GsfInput* stream, CfbEntry& entry) {
    const gsf_off_t size = gsf_input_size(stream);
    // Tested before the resize, so a wrong size cannot ask for more memory than the file's size.
    // In a file of 10000 bytes, a stream of 6000 leaves 4000, and a second one of 5000 is refused.
    if (size < 0 || std::uint64_t(size) > budget_) {
      Corrupt(name_, "its streams hold more bytes than the file");
    }
    budget_ -= std::uint64_t(size);
    entry.bytes.resize(std::size_t(size));
    if (size > 0 && gsf_input_read(stream, std::size_t(size),
                                   reinterpret_cast<guint8*>(entry.bytes.data())) == nullptr) {
      Corrupt(name_, "the stream " + Quoted(entry.name) + " is cut short");
    }
  }

  const std::string& name_;
  std::uint64_t budget_;
  int entries_ = 0;
};

CompoundFile ReadFrom(GsfInput* input, const std::string& name) {
  // Set up before the first libgsf call here, so that its messages can serve as the reason further
  // down.
  LogCapture log;
  StructureCheck check(input, name);
  const int entries = check.Run();

  GError* error = nullptr;
  Ref<GsfInfile> ole(gsf_infile_msole_new(input, &error));
  if (!ole) {
    // The reason comes from the GError if there is one, then from the captured log, then from a
    // fixed phrase.
    std::string reason = error != nullptr ? error->message : log.message();
    if (error != nullptr) g_error_free(error);
    Corrupt(name, reason.empty() ? "libgsf refused it" : reason);
  }

  CompoundFile file;
  file.sector_shift = check.sector_shift();
  file.root.is_storage = true;
  // A fixed name; the one in the file is neither checked nor kept.
  file.root.name = "Root Entry";
  file.root.clsid = ClassIdOf(GSF_INPUT(ole.get()));
  file.root.modified = ModifiedOf(GSF_INPUT(ole.get()));
  TreeReader reader(name, std::uint64_t(gsf_input_size(input)));
  reader.ReadChildren(ole.get(), file.root, 0);
  // The check counts the root and the reader does not, hence the 1. Any other difference means
  // that libgsf left entries out.
  if (reader.entries() + 1 != entries) {
    Corrupt(name, log.message().empty() ? "directory entries left out" : log.message());
  }
  return file;
}

// ---------------------------------------------------------------------------
// Writing. libgsf's compound file writer ignores the result of most writes to
// its sink and keeps going on positions it computes from them, so the sink
// here always reports success, remembers the first failure, and writes
// nothing after it; the failure is reported once the file is closed.

struct FdSink {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type, and FdSinkWrite casts back the same way.
  GsfOutput output;
  // The caller's descriptor, borrowed.
  int fd;
  // The errno of the first failed write, 0 while there is none.
  int error;
};

struct FdSinkClass {
  GsfOutputClass output_class;
};

gboolean FdSinkWrite(GsfOutput* output, size_t size, const guint8* data) {
  auto* sink = reinterpret_cast<FdSink*>(output);
  // pwrite takes the position with each call, so the descriptor's own offset is neither used nor
  // moved. The workbook starts at byte 0 of the file.
  off_t at = off_t(output->cur_offset);
  while (sink->error == 0 && size > 0) {
    const ssize_t written = ::pwrite(sink->fd, data, size, at);
    if (written < 0) {
      // An interrupted write is tried again from the same place.
      if (errno != EINTR) sink->error = errno;
    } else if (written == 0) {
      // No progress and no errno: without an error set here the loop would never end.
      sink->error = EIO;
    } else {
      // A short write is normal; the loop goes on with the rest.
      data += written;
      size -= std::size_t(written);
      at += written;
    }
  }
  return TRUE;
}

// Positions come from the output's own offset, which GsfOutput keeps.
gboolean FdSinkSeek(GsfOutput*, gsf_off_t, GSeekType) { return TRUE; }
// Leaves the descriptor open, as it belongs to the caller.
gboolean FdSinkClose(GsfOutput*) { return TRUE; }

void FdSinkClassInit(gpointer klass, gpointer) {
  auto* output_class = static_cast<GsfOutputClass*>(klass);
  output_class->Write = FdSinkWrite;
  output_class->Seek = FdSinkSeek;
  output_class->Close = FdSinkClose;
}

GType FdSinkType() {
  // A type name can be registered only once in a process; the static makes later calls reuse the
  // first result.
  static const GType type =
      g_type_register_static_simple(GSF_OUTPUT_TYPE, "SolvaneCfbFdSink", sizeof(FdSinkClass),
                                    FdSinkClassInit, sizeof(FdSink), nullptr, GTypeFlags(0));
  return type;
}

// Microseconds since 1970 for 1601-01-01 and for the end of 9999, the range
// both the file's times and GDateTime hold.
constexpr std::int64_t kEarliestTime = -11644473600LL * 1000000;
constexpr std::int64_t kLatestTime = 253402300799LL * 1000000;

[[noreturn]] void Unwritable(const std::string& reason) {
  throw Error(kErrCannotWrite, "The workbook cannot be written: " + reason + ".");
}

// Refuses what the reading side would refuse in names, depth and number of entries. The count is
// passed by reference because it runs over the whole tree, not one storage.
void CheckStorable(const CfbEntry& storage, int depth, int& entries) {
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
      if (depth + 1 > kMaxCfbDepth) {
        Unwritable("storages nest more than " + std::to_string(kMaxCfbDepth) + " deep");
      }
      CheckStorable(entry, depth + 1, entries);
    } else if (entry.bytes.size() > 0xFFFFFFFFu) {
      Unwritable("the stream " + Quoted(entry.name) + " is 4 GiB or larger");
    }
  }
}

void SetModified(GsfOutput* output, const std::optional<std::int64_t>& modified) {
  if (!modified) return;
  // Rounds down, where plain division would round towards zero. For -1 microsecond this gives
  // second -1, and 999999 microseconds are added back below.
  const std::int64_t seconds =
      *modified >= 0 ? *modified / 1000000 : (*modified - 999999) / 1000000;
  GDateTime* whole = g_date_time_new_from_unix_utc(seconds);
  if (whole == nullptr) return;
  GDateTime* time = g_date_time_add(whole, *modified - seconds * 1000000);
  g_date_time_unref(whole);
  if (time == nullptr) return;
  gsf_output_set_modtime(output, time);
  g_date_time_unref(time);
}

// Each child is written and closed before the next is begun: a stream of
// 4096 bytes or more writes straight through to the sink, which only one
// child at a time may do.
bool WriteChildren(GsfOutfile* storage, const CfbEntry& from) {
  for (const CfbEntry& entry : from.children) {
    Ref<GsfOutput> child(gsf_outfile_new_child(storage, entry.name.c_str(), entry.is_storage));
    if (!child) return false;
    SetModified(child.get(), entry.modified);
    bool ok = true;
    if (entry.is_storage) {
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(child.get()), entry.clsid.data());
      ok = WriteChildren(GSF_OUTFILE(child.get()), entry);
    } else if (!entry.bytes.empty()) {
      ok = gsf_output_write(child.get(), entry.bytes.size(),
                            reinterpret_cast<const guint8*>(entry.bytes.data()));
    }
    // The close comes first in the condition, so that a child is closed even when its write
    // failed. The first failure then ends the walk.
    if (!gsf_output_close(child.get()) || !ok) return false;
  }
  return true;
}

}  // namespace

CfbEntry* CompoundFile::FindStream(std::string_view name) {
  // as_const picks the const overload; without it this would call itself for ever. Casting const
  // away is sound because the object is not const here.
  return const_cast<CfbEntry*>(std::as_const(*this).FindStream(name));
}

const CfbEntry* CompoundFile::FindStream(std::string_view name) const {
  const std::string wanted = AsciiUpper(name);
  for (const CfbEntry& entry : root.children) {
    // Looks only directly under the root and passes over a storage of the same name.
    if (!entry.is_storage && AsciiUpper(entry.name) == wanted) return &entry;
  }
  return nullptr;
}

CompoundFile ReadCompoundFileFromBytes(std::string_view bytes, const std::string& name) {
  EnsureGsf();
  // FALSE leaves the bytes with the caller, so they must stay in place until this returns. The
  // result holds copies and does not need them afterwards.
  Ref<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                           gsf_off_t(bytes.size()), FALSE));
  if (!input) Unreadable(name, "it cannot be opened");
  return ReadFrom(input.get(), name);
}

void WriteCompoundFile(const CompoundFile& file, int fd) {
  EnsureGsf();
  if (file.sector_shift != 9 && file.sector_shift != 12) {
    Unwritable("the sector size 2^" + std::to_string(file.sector_shift) + " is not 512 or 4096");
  }
  if (!file.root.is_storage) Unwritable("the root is not a storage");
  // The root counts as one, as it does in StructureCheck, so the limit is the same both ways.
  int entries = 1;
  CheckStorable(file.root, 0, entries);

  LogCapture log;
  // Declared outside the block below, so the sink outlives the writer that puts its bytes through
  // it.
  Ref<FdSink> sink(static_cast<FdSink*>(g_object_new(FdSinkType(), nullptr)));
  sink.get()->fd = fd;
  sink.get()->error = 0;
  bool ok = false;
  {
    // The writer is closed and released inside this block, before the sink's error is read,
    // because closing still writes.
    Ref<GsfOutfile> root(gsf_outfile_msole_new_full(GSF_OUTPUT(sink.get()), 1u << file.sector_shift,
                                                    kMiniSectorSize));
    if (root) {
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root.get()), file.root.clsid.data());
      SetModified(GSF_OUTPUT(root.get()), file.root.modified);
      ok = WriteChildren(root.get(), file.root);
      // Closes first and only then looks at ok, so the root is closed after a failed child too.
      ok = gsf_output_close(GSF_OUTPUT(root.get())) && ok;
    }
  }
  // Asked before ok, because libgsf is told that each write succeeded: a full disk shows up only
  // in the sink.
  if (sink.get()->error != 0) Unwritable(g_strerror(sink.get()->error));
  if (!ok) Unwritable(log.message().empty() ? "libgsf could not build it" : log.message());
}

}  // namespace solvane::sheet
