#include "sheet/package/package.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/file.h"
#include "sheet/files.h"
#include "sheet/remedies.h"

namespace solvane::sheet::package {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8Name = 0x0800;

// Field offsets in a local header and in a central directory record.
constexpr std::size_t kLocalVersion = 4, kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14,
                      kLocalCompressed = 18, kLocalSizeField = 22, kLocalNameLength = 26,
                      kLocalExtraLength = 28;
constexpr std::size_t kCentralVersionNeeded = 6, kCentralFlags = 8, kCentralMethod = 10,
                      kCentralCrc = 16, kCentralCompressed = 20, kCentralSizeField = 24,
                      kCentralNameLength = 28, kCentralExtraLength = 30, kCentralCommentLength = 32,
                      kCentralLocalOffset = 42;

// Zip numbers are little-endian at any alignment, so they are put together byte by byte. There is
// no bounds check: callers first make sure that the field lies within the bytes.
std::uint16_t Le16(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = char(value & 0xFF);
  bytes[at + 1] = char(value >> 8);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

std::string Entry(const std::string& name) { return "the entry " + files::Quoted(name); }

[[noreturn]] void Corrupt(const std::string& name, const std::string& what) {
  throw NotWorkbook(name, "its zip archive is damaged or cut short (" + what + ")");
}

[[noreturn]] void Unwritable(const std::string& reason) {
  throw Error(kErrCannotWrite, "The workbook's zip archive cannot be written: " + reason + ".");
}

// ---------------------------------------------------------------------------
// Reading the structure.

// The offset of the end of central directory record: the last one whose
// comment runs exactly to the end of the file.
std::size_t FindEnd(const std::string& bytes, const std::string& name) {
  // Decides between the two failures below: a file that begins like a zip but lacks the end record
  // is reported as damaged, another as no zip at all.
  const bool zip_start = bytes.size() >= 4 && Le32(bytes, 0) == kLocalSignature;
  if (bytes.size() >= kEndSize) {
    const std::size_t last = bytes.size() - kEndSize;
    const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
    // Goes backwards from the last place where the record can start. The condition decrements
    // before the body runs, so `at` takes the values from last down to first, 0 included. With a
    // comment of 5 bytes the match comes at last - 5, where at + 22 + 5 equals the file size.
    for (std::size_t at = last + 1; at-- > first;) {
      if (Le32(bytes, at) == kEndSignature &&
          at + kEndSize + Le16(bytes, at + 20) == bytes.size()) {
        return at;
      }
    }
  }
  if (zip_start) Corrupt(name, "it has no end of central directory record");
  throw NotWorkbook(name, "it is not a zip archive, the container such workbooks are kept in");
}

// The bytes after an entry's data: its data descriptor, with or without its
// signature, which must repeat the central record's CRC and sizes. Gives the
// descriptor's size.
std::size_t DescriptorSize(const std::string& bytes, const PackageEntry& entry, std::size_t limit,
                           const std::string& name) {
  const std::size_t at = entry.data_offset + std::size_t(entry.compressed_size);
  const auto matches = [&](std::size_t from) {
    return from + 12 <= limit && Le32(bytes, from) == entry.crc32 &&
           Le32(bytes, from + 4) == entry.compressed_size && Le32(bytes, from + 8) == entry.size;
  };
  // The signature is optional, and a CRC may happen to equal it. So the 16-byte form counts only
  // if the fields after the signature match too; otherwise the 12-byte form is tried at the same
  // place.
  if (at + 4 <= limit && Le32(bytes, at) == kDescriptorSignature && matches(at + 4)) return 16;
  if (matches(at)) return 12;
  Corrupt(name,
          "the data descriptor of " + Entry(entry.name) + " disagrees with the central directory");
}

// Checks the local header of `entry` against its central record and sets
// where its data and its end lie; nothing may reach `limit`, the start of
// the central directory.
void ReadLocalHeader(const std::string& bytes, PackageEntry& entry, std::size_t limit,
                     const std::string& name) {
  const std::size_t at = entry.local_offset;
  if (at + kLocalSize > limit || Le32(bytes, at) != kLocalSignature) {
    Corrupt(name, "the local header of " + Entry(entry.name) + " is missing");
  }
  const std::uint16_t flags = Le16(bytes, at + kLocalFlags);
  // The XOR leaves the bits in which the two flag fields differ. Only encryption and descriptor
  // are compared, as they change how the data is read; a difference in another bit is let through.
  if (Le16(bytes, at + kLocalMethod) != entry.method ||
      ((flags ^ entry.flags) & (kFlagEncrypted | kFlagDescriptor)) != 0) {
    Corrupt(name, "the local header of " + Entry(entry.name) +
                      " gives another method or flags than the central directory");
  }
  const std::size_t name_length = Le16(bytes, at + kLocalNameLength);
  const std::size_t data = at + kLocalSize + name_length + Le16(bytes, at + kLocalExtraLength);
  // Past this test data is at most limit, so limit - data below cannot wrap.
  if (data > limit) Corrupt(name, "the local header of " + Entry(entry.name) + " is cut short");
  if (bytes.compare(at + kLocalSize, name_length, entry.name) != 0) {
    Corrupt(name, "the local header of " + Entry(entry.name) + " names another entry");
  }
  // With a data descriptor the local fields may be zero; without one they
  // must be the central directory's.
  const bool descriptor = (entry.flags & kFlagDescriptor) != 0;
  const auto agrees = [&](std::size_t field, std::uint32_t central) {
    const std::uint32_t local = Le32(bytes, at + field);
    return local == central || (descriptor && local == 0);
  };
  if (!agrees(kLocalCrc, entry.crc32) || !agrees(kLocalCompressed, entry.compressed_size) ||
      !agrees(kLocalSizeField, entry.size)) {
    Corrupt(name, "the local header of " + Entry(entry.name) +
                      " gives another CRC or size than the central directory");
  }
  if (entry.compressed_size > limit - data) {
    Corrupt(name, "the data of " + Entry(entry.name) + " runs beyond the entries");
  }
  // Set before the call below, because DescriptorSize finds the descriptor through data_offset.
  // The offsets fit 32 bits since the constructor refuses archives of 4 GiB or more.
  entry.data_offset = std::uint32_t(data);
  std::size_t end = data + entry.compressed_size;
  if (descriptor) end += DescriptorSize(bytes, entry, limit, name);
  entry.end_offset = std::uint32_t(end);
}

// ---------------------------------------------------------------------------
// Inflating one entry within its bounds.

std::string Inflate(std::string_view data, std::uint32_t size, const std::string& name,
                    const std::string& entry) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits make zlib expect a raw deflate stream, as zip entries have no zlib header
  // or checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    throw NotWorkbook(name, "zlib could not be started to inflate " + Entry(entry));
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  int result = inflate(&stream, Z_FINISH);
  // The output is full but the stream has not ended: one byte more tells
  // whether it holds more than its stated size.
  unsigned char extra = 0;
  // If an entry stated as 10 bytes holds 11, the first call fills the 10 and the second puts the
  // 11th into `extra`, leaving avail_out at 0. If only the end of the stream was still to be read,
  // the second call gives Z_STREAM_END and avail_out stays 1.
  if (result == Z_BUF_ERROR && stream.avail_out == 0) {
    stream.next_out = &extra;
    stream.avail_out = 1;
    result = inflate(&stream, Z_FINISH);
    if (stream.avail_out == 0) {
      inflateEnd(&stream);
      Corrupt(name, Entry(entry) + " holds more bytes than its stated size");
    }
  }
  const uLong produced = stream.total_out;
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    Corrupt(name, "the compressed data of " + Entry(entry) + " is damaged or cut short");
  }
  // A stream that ends early leaves zero bytes at the end of `out`, so the count must match before
  // it is returned.
  if (produced != size) Corrupt(name, Entry(entry) + " holds fewer bytes than its stated size");
  return out;
}

// ---------------------------------------------------------------------------
// Writing.

// Writes to an open file, keeping small pieces in a buffer.
class FileWriter {
 public:
  explicit FileWriter(platform::File& file) : file_(file) {}

  void Add(std::string_view bytes) {
    // A piece of 64 KiB or more is written straight from the caller's memory; flushing first keeps
    // the bytes in order.
    if (bytes.size() >= kBuffer) {
      Flush();
      WriteAll(bytes);
      return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= kBuffer) Flush();
  }

  void Flush() {
    WriteAll(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 16;

  void WriteAll(std::string_view bytes) {
    if (const std::error_code error = platform::WriteAll(file_, bytes)) Unwritable(error.message());
  }

  platform::File& file_;
  std::string buffer_;
};

// Deflated data and the CRC of what it holds.
struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
};

// `data` deflated as a raw stream at zlib's fastest level (a rewritten sheet
// of a full "Codes" is some 30 MB of XML, which the default level takes a
// second over for a third less in the file). `last` ends the stream; else it
// ends on a byte, with an empty stored block, so that another stream can
// follow it.
Deflated DeflatePiece(std::string_view data, bool last) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Unwritable("zlib could not be started");
  }
  Deflated out;
  out.data.resize(deflateBound(&stream, uLong(data.size())) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data.data());
  stream.avail_out = uInt(out.data.size());
  const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
  out.data.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) Unwritable("zlib could not compress an entry");
  out.crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  return out;
}

// `data` deflated, and its CRC. A large entry is deflated in two halves at
// once, the first ending on a byte so that the second's stream follows it
// (each half's matches stay within it, which costs a few bytes); the CRCs
// of the halves make the whole one's.
Deflated Deflate(const std::string& data) {
  constexpr std::size_t kAlone = 4u << 20;
  if (data.size() < kAlone) return DeflatePiece(data, true);
  const std::string_view all(data);
  const std::size_t half = data.size() / 2;
  Deflated second;
  std::exception_ptr failed;
  std::thread other([&] {
    // An exception leaving a thread's function would end the program, so it is kept and rethrown
    // on the calling thread. `second` and `failed` need no lock because they are read only after
    // the join.
    try {
      second = DeflatePiece(all.substr(half), true);
    } catch (...) {
      failed = std::current_exception();
    }
  });
  Deflated first;
  try {
    first = DeflatePiece(all.substr(0, half), false);
  } catch (...) {
    // Destroying a joinable std::thread ends the program, and the other thread still uses this
    // function's locals, so it is joined before the exception goes on.
    other.join();
    throw;
  }
  other.join();
  if (failed) std::rethrow_exception(failed);
  first.data += second.data;
  // crc32_combine takes the length of the second part, not of the first.
  first.crc = std::uint32_t(crc32_combine(first.crc, second.crc, z_off_t(data.size() - half)));
  return first;
}

// A replaced entry as it is written: its headers and its data.
struct NewEntry {
  std::string local;    // local header, name and extra fields
  std::string data;     // compressed
  std::string central;  // central record, offset still to be set
};

NewEntry Replace(const std::string& bytes, const PackageEntry& entry, const std::string& content) {
  if (content.size() >= std::numeric_limits<std::uint32_t>::max()) {
    Unwritable(Entry(entry.name) + " would be 4 GiB or larger");
  }
  NewEntry made;
  const std::uint16_t method = entry.method == kStored ? kStored : kDeflated;
  std::uint32_t crc = 0;
  if (method == kStored) {
    made.data = content;
    crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));
  } else {
    Deflated deflated = Deflate(content);
    made.data = std::move(deflated.data);
    crc = deflated.crc;
  }
  // Only the name's encoding bit stays: the new data is not encrypted, has
  // no descriptor and is deflated at the normal level.
  const std::uint16_t flags = entry.flags & kFlagUtf8Name;
  const std::uint16_t needed = std::max<std::uint16_t>(
      Le16(bytes, entry.local_offset + kLocalVersion), method == kDeflated ? 20 : 10);
  const auto fill = [&](std::string& header, std::size_t version, std::size_t flags_at,
                        std::size_t method_at, std::size_t crc_at) {
    Put16(header, version, needed);
    Put16(header, flags_at, flags);
    Put16(header, method_at, method);
    Put32(header, crc_at, crc);
    Put32(header, crc_at + 4, std::uint32_t(made.data.size()));
    Put32(header, crc_at + 8, std::uint32_t(content.size()));
  };
  made.local = bytes.substr(entry.local_offset, entry.data_offset - entry.local_offset);
  fill(made.local, kLocalVersion, kLocalFlags, kLocalMethod, kLocalCrc);
  made.central = bytes.substr(entry.central_offset, entry.central_size);
  fill(made.central, kCentralVersionNeeded, kCentralFlags, kCentralMethod, kCentralCrc);
  return made;
}

}  // namespace

// Only builds the error; the caller throws it. `reason` is a clause without its full stop, which
// is added here.
Error NotWorkbook(const std::string& name, const std::string& reason) {
  return Error(kErrNotWorkbook, name + " cannot be read as a workbook: " + reason + ".");
}

Declined NotPatched(const std::string& name, const std::string& what) {
  return Declined(name + " " + what + ": the engine does not patch it in place.",
                  std::string(remedy::kResave) + ", in its own format");
}

namespace {

// No two entries may share a byte: overlapping entries are how a small
// archive inflates to many times its size.
void CheckNoOverlap(const std::vector<PackageEntry>& entries, const std::string& name) {
  // Pointers are sorted instead of the entries, which must keep the central directory's order for
  // Write.
  std::vector<const PackageEntry*> by_offset;
  for (const PackageEntry& entry : entries) by_offset.push_back(&entry);
  std::sort(by_offset.begin(), by_offset.end(), [](const PackageEntry* a, const PackageEntry* b) {
    return a->local_offset < b->local_offset;
  });
  // Once sorted by start, comparing neighbours is enough: if each entry ends no later than the
  // next begins, no two further apart can meet. Gaps between entries are allowed.
  for (std::size_t i = 1; i < by_offset.size(); ++i) {
    if (by_offset[i]->local_offset < by_offset[i - 1]->end_offset) {
      Corrupt(name, Entry(by_offset[i - 1]->name) + " overlaps " + Entry(by_offset[i]->name));
    }
  }
}

// Where the central directory is and how many entries it holds, as the end
// record at `end` says, checked.
struct CentralDirectory {
  std::size_t count = 0;
  std::size_t offset = 0;
};

CentralDirectory ReadEndRecord(const std::string& bytes, std::size_t end, const std::string& name) {
  // The disk numbers (end + 4 and + 6) and the count of entries on this
  // disk (end + 8) are not read: see package.h.
  const std::size_t count = Le16(bytes, end + 10);
  const std::size_t central_size = Le32(bytes, end + 12);
  const std::size_t central_offset = Le32(bytes, end + 16);
  if (count == 0xFFFF || central_size == 0xFFFFFFFF || central_offset == 0xFFFFFFFF ||
      (end >= kZip64LocatorSize &&
       Le32(bytes, end - kZip64LocatorSize) == kZip64LocatorSignature)) {
    throw NotWorkbook(name, "its zip archive uses the zip64 extensions, which are not read");
  }
  if (count > kMaxPackageEntries) {
    throw NotWorkbook(name, "its zip archive has " + std::to_string(count) +
                                " entries, more than " + std::to_string(kMaxPackageEntries));
  }
  if (count == 0) throw NotWorkbook(name, "its zip archive is empty");
  if (central_offset > end || central_size != end - central_offset) {
    Corrupt(name, "the central directory is not where the end record says");
  }
  return {count, central_offset};
}

// The central directory record at `at` (before `end`, of `count`) read into
// `entry`, checked; its size.
std::size_t ReadCentralRecord(const std::string& bytes, std::size_t at, std::size_t end,
                              std::size_t count, PackageEntry& entry, const std::string& name) {
  if (at + kCentralSize > end || Le32(bytes, at) != kCentralSignature) {
    Corrupt(name, "the central directory ends before its " + std::to_string(count) + " entries");
  }
  const std::size_t name_length = Le16(bytes, at + kCentralNameLength);
  const std::size_t record = kCentralSize + name_length + Le16(bytes, at + kCentralExtraLength) +
                             Le16(bytes, at + kCentralCommentLength);
  if (record > end - at) Corrupt(name, "a central directory record is cut short");
  entry.name = bytes.substr(at + kCentralSize, name_length);
  entry.flags = Le16(bytes, at + kCentralFlags);
  entry.method = Le16(bytes, at + kCentralMethod);
  entry.crc32 = Le32(bytes, at + kCentralCrc);
  entry.compressed_size = Le32(bytes, at + kCentralCompressed);
  entry.size = Le32(bytes, at + kCentralSizeField);
  entry.local_offset = Le32(bytes, at + kCentralLocalOffset);
  entry.central_offset = std::uint32_t(at);
  entry.central_size = std::uint32_t(record);
  if (entry.name.empty() || entry.name.find('\0') != std::string::npos) {
    Corrupt(name, "an entry has no name or one with a zero byte");
  }
  return record;
}

}  // namespace

Package::Package(std::string bytes, std::string name, EntryNames names)
    : bytes_(std::move(bytes)), name_(std::move(name)) {
  if (bytes_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw NotWorkbook(name_,
                      "it is 4 GiB or larger, beyond what a zip archive without zip64 holds");
  }
  const std::size_t end = FindEnd(bytes_, name_);
  comment_offset_ = std::uint32_t(end + kEndSize);
  const auto [count, central_offset] = ReadEndRecord(bytes_, end, name_);
  entries_.reserve(count);
  std::unordered_set<std::string> names_seen;
  std::unordered_map<std::string, std::size_t> lowered_seen;  // the first of each
  // The first two names that differ only in case.
  std::optional<std::pair<std::size_t, std::size_t>> twins;
  std::size_t at = central_offset;
  for (std::size_t i = 0; i < count; ++i) {
    PackageEntry& entry = entries_.emplace_back();
    const std::size_t record = ReadCentralRecord(bytes_, at, end, count, entry, name_);
    // One name given twice is no package that readers agree on: which of
    // the two is the part differs from one to the next, and unpacked, one
    // overwrites the other.
    if (!names_seen.insert(entry.name).second) {
      throw NotWorkbook(name_, "its zip archive holds two entries named " +
                                   files::Quoted(entry.name) +
                                   ", so it is unclear which one is the part (unpacked, the "
                                   "second would overwrite the first); save the workbook again "
                                   "in the program that made it");
    }
    const auto [first, fresh] = lowered_seen.emplace(AsciiLower(entry.name), i);
    if (!fresh && !twins) twins.emplace(first->second, i);
    if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF ||
        entry.local_offset == 0xFFFFFFFF) {
      throw NotWorkbook(name_, "its zip archive uses the zip64 extensions, which are not read");
    }
    if (entry.method == kStored && entry.compressed_size != entry.size) {
      Corrupt(name_, Entry(entry.name) + " is stored, but its two sizes differ");
    }
    ReadLocalHeader(bytes_, entry, central_offset, name_);
    at += record;
  }
  if (at != end) Corrupt(name_, "the central directory holds more than its entries");
  CheckNoOverlap(entries_, name_);
  if (twins && names == EntryNames::kIgnoringCase) {
    throw NotPatched(name_, "holds the entries " + files::Quoted(entries_[twins->first].name) +
                                " and " + files::Quoted(entries_[twins->second].name) +
                                ", whose names differ only in case (the names of its parts "
                                "may not)");
  }
}

// Case matters, and null means no such entry. The pointer goes into entries_, which lets Write
// turn it into an index by subtraction.
const PackageEntry* Package::Find(std::string_view entry) const {
  for (const PackageEntry& candidate : entries_) {
    if (candidate.name == entry) return &candidate;
  }
  return nullptr;
}

// FindEnd accepts only a record whose comment reaches the end of the file, so the rest of bytes_
// is the comment. The view is valid only as long as the package's bytes are.
std::string_view Package::comment() const {
  return std::string_view(bytes_).substr(comment_offset_);
}

std::string Package::Read(std::string_view wanted) const {
  const PackageEntry* entry = Find(wanted);
  if (entry == nullptr) {
    throw NotWorkbook(name_, "its zip archive has no entry " + files::Quoted(wanted));
  }
  const std::string shown = Entry(entry->name);
  if (entry->encrypted()) throw NotWorkbook(name_, shown + " is encrypted");
  if (entry->method != kStored && entry->method != kDeflated) {
    throw NotWorkbook(name_, shown + " is compressed by method " + std::to_string(entry->method) +
                                 ", which is not read");
  }
  if (entry->size > kMaxEntryBytes) {
    throw NotWorkbook(name_, shown + " would inflate to " + std::to_string(entry->size) +
                                 " bytes, more than the " + std::to_string(kMaxEntryBytes) +
                                 " read of one part");
  }
  if (entry->size > kRatioFreeBytes &&
      entry->size > std::uint64_t(entry->compressed_size) * kMaxInflateRatio) {
    throw NotWorkbook(name_, shown + " would inflate more than " +
                                 std::to_string(kMaxInflateRatio) +
                                 " times, as only a zip bomb does");
  }
  if (entry->method == kDeflated) {
    const std::uint64_t before = inflated_->fetch_add(entry->size);
    if (before + entry->size > kMaxInflatedBytes) {
      inflated_->fetch_sub(entry->size);
      throw NotWorkbook(name_, shown + " would take what its parts inflate to past the " +
                                   std::to_string(kMaxInflatedBytes) +
                                   " bytes read of one workbook");
    }
  }
  const std::string_view data =
      std::string_view(bytes_).substr(entry->data_offset, entry->compressed_size);
  std::string out =
      entry->method == kStored ? std::string(data) : Inflate(data, entry->size, name_, entry->name);
  const auto crc =
      std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data()), uInt(out.size())));
  if (crc != entry->crc32) Corrupt(name_, "the CRC of " + shown + " does not match its data");
  return out;
}

void Package::CheckChanges(const PackageChanges& changes) const {
  for (const auto& [entry, content] : changes.replaced) {
    if (Find(entry) == nullptr)
      Unwritable("it has no entry " + files::Quoted(entry) + " to replace");
    if (changes.removed.count(entry) != 0) {
      Unwritable(Entry(entry) + " is both replaced and removed");
    }
  }
  for (const std::string& entry : changes.removed) {
    if (Find(entry) == nullptr)
      Unwritable("it has no entry " + files::Quoted(entry) + " to remove");
  }
}

// Folds only A to Z, whatever the locale; the bytes of non-ASCII names stay as they are.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}

void Package::Write(platform::File& file, const PackageChanges& changes) const {
  CheckChanges(changes);
  // The entries go out in the order their bytes lie in the archive, the
  // central directory in its own order.
  std::vector<std::size_t> by_offset;
  for (std::size_t i = 0; i < entries_.size(); ++i) by_offset.push_back(i);
  std::sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) {
    return entries_[a].local_offset < entries_[b].local_offset;
  });
  std::map<std::size_t, NewEntry> made;
  for (const auto& [entry, content] : changes.replaced) {
    const std::size_t index = std::size_t(Find(entry) - entries_.data());
    made.emplace(index, Replace(bytes_, entries_[index], content));
  }

  FileWriter out(file);
  std::vector<std::uint64_t> offsets(entries_.size());
  std::uint64_t at = 0;
  const std::string_view all(bytes_);
  for (const std::size_t index : by_offset) {
    const PackageEntry& entry = entries_[index];
    if (changes.removed.count(entry.name) != 0) continue;
    offsets[index] = at;
    if (const auto found = made.find(index); found != made.end()) {
      out.Add(found->second.local);
      out.Add(found->second.data);
      at += found->second.local.size() + found->second.data.size();
    } else {
      out.Add(all.substr(entry.local_offset, entry.end_offset - entry.local_offset));
      at += entry.end_offset - entry.local_offset;
    }
  }
  const std::uint64_t central_offset = at;
  std::size_t count = 0;
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const PackageEntry& entry = entries_[index];
    if (changes.removed.count(entry.name) != 0) continue;
    if (offsets[index] >= 0xFFFFFFFF) Unwritable("it would be 4 GiB or larger");
    const auto found = made.find(index);
    std::string record = found != made.end()
                             ? found->second.central
                             : bytes_.substr(entry.central_offset, entry.central_size);
    Put32(record, kCentralLocalOffset, std::uint32_t(offsets[index]));
    out.Add(record);
    at += record.size();
    ++count;
  }
  if (at >= 0xFFFFFFFF) Unwritable("it would be 4 GiB or larger");
  std::string end = bytes_.substr(comment_offset_ - kEndSize, kEndSize);
  Put16(end, 8, std::uint16_t(count));
  Put16(end, 10, std::uint16_t(count));
  Put32(end, 12, std::uint32_t(at - central_offset));
  Put32(end, 16, std::uint32_t(central_offset));
  out.Add(end);
  out.Add(comment());
  out.Flush();
}

}  // namespace solvane::sheet::package
