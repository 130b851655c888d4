#include "sheet/package/package.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/file.h"
#include "sheet/files.h"
#include "sheet/package/in_order.h"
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
  const bool zip_start = bytes.size() >= 4 && Le32(bytes, 0) == kLocalSignature;
  if (bytes.size() >= kEndSize) {
    const std::size_t last = bytes.size() - kEndSize;
    const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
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
  if (Le16(bytes, at + kLocalMethod) != entry.method ||
      ((flags ^ entry.flags) & (kFlagEncrypted | kFlagDescriptor)) != 0) {
    Corrupt(name, "the local header of " + Entry(entry.name) +
                      " gives another method or flags than the central directory");
  }
  const std::size_t name_length = Le16(bytes, at + kLocalNameLength);
  const std::size_t data = at + kLocalSize + name_length + Le16(bytes, at + kLocalExtraLength);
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
  entry.data_offset = std::uint32_t(data);
  std::size_t end = data + entry.compressed_size;
  if (descriptor) end += DescriptorSize(bytes, entry, limit, name);
  entry.end_offset = std::uint32_t(end);
}

// ---------------------------------------------------------------------------
// Inflating one entry within its bounds.

// Gives the `size` bytes that `data` inflates to to `sink`, in pieces of at
// most kInflatePiece bytes; a stream that holds more or fewer is damaged.
constexpr std::size_t kInflatePiece = 256u << 10;

void Inflate(std::string_view data, std::uint32_t size, const std::string& name,
             const std::string& entry, const ContentSink& sink) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    throw NotWorkbook(name, "zlib could not be started to inflate " + Entry(entry));
  }
  const auto piece = std::make_unique_for_overwrite<char[]>(kInflatePiece);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  int result = Z_OK;
  std::uint64_t produced = 0;
  try {
    while (result == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(piece.get());
      stream.avail_out = uInt(kInflatePiece);
      result = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = kInflatePiece - stream.avail_out;
      produced += made;
      if (produced > size) Corrupt(name, Entry(entry) + " holds more bytes than its stated size");
      if (made > 0) sink(std::string_view(piece.get(), made));
      // No input left and no output made: the stream is cut short.
      if (result == Z_BUF_ERROR || (result == Z_OK && made == 0 && stream.avail_in == 0)) break;
    }
  } catch (...) {
    inflateEnd(&stream);
    throw;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    Corrupt(name, "the compressed data of " + Entry(entry) + " is damaged or cut short");
  }
  if (produced != size) Corrupt(name, Entry(entry) + " holds fewer bytes than its stated size");
}

// ---------------------------------------------------------------------------
// Writing.

// Writes to an open file, keeping small pieces in a buffer, and knows how
// many bytes it has taken.
class FileWriter {
 public:
  explicit FileWriter(platform::File& file) : file_(file) {}

  void Add(std::string_view bytes) {
    written_ += bytes.size();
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

  // Everything added so far.
  std::uint64_t written() const { return written_; }

  // Puts `bytes` at `at`, counted from where the writer started, over bytes
  // written already (a header whose sizes were not known).
  void Patch(std::uint64_t at, std::string_view bytes) {
    Flush();
    std::error_code error;
    if (!start_) {
      const std::optional<std::uint64_t> now = platform::PositionOf(file_, error);
      if (!now) Unwritable(error.message());
      start_ = *now - written_;
    }
    if ((error = platform::WriteAt(file_, *start_ + at, bytes))) Unwritable(error.message());
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 16;

  void WriteAll(std::string_view bytes) {
    if (const std::error_code error = platform::WriteAll(file_, bytes)) Unwritable(error.message());
  }

  platform::File& file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
  std::optional<std::uint64_t> start_;  // the file's position when the writer began
};

// An entry's new content deflated as it comes, as a raw stream at zlib's
// fastest level (a rewritten sheet of a full "Codes" is some 30 MB of XML,
// which the default level takes a second over for a third less in the file).
//
// The content is cut into blocks of kDeflateBlock bytes, each deflated on
// its own with the 32 KiB before it as its dictionary and ended on a byte
// (an empty stored block), the last one ending the stream. What a block
// deflates to depends on its bytes and the block before it alone, so the
// blocks are deflated on several threads at once and the stream is the same
// whatever their number; it is a few bytes a block longer than one stream
// would be. The blocks in hand are bounded, so that memory does not grow
// with the entry.
constexpr std::size_t kDeflateBlock = 1u << 20;
constexpr std::size_t kDictionary = 32u << 10;

class BlockDeflater {
 public:
  // Deflates on `threads` threads (as WorkThreads takes it), writing to `out`.
  BlockDeflater(FileWriter& out, unsigned threads) : out_(out), blocks_(threads) {}

  void Add(std::string_view bytes) {
    while (!bytes.empty()) {
      // A full block waits for the next byte: the last one ends the stream.
      if (filling_.size() == kDeflateBlock) Submit(false);
      if (filling_.capacity() < kDeflateBlock) filling_.reserve(kDeflateBlock);
      const std::size_t take = std::min(bytes.size(), kDeflateBlock - filling_.size());
      filling_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      size_ += take;
    }
  }

  // Ends the stream; gives the CRC and the size of what it holds.
  std::pair<std::uint32_t, std::uint64_t> Finish() {
    Submit(true);
    blocks_.Finish();
    return {crc_, size_};
  }

 private:
  struct Block {
    std::string dictionary, input;
    bool last = false;
    std::uint32_t crc = 0;
  };

  // Deflates `block` to `out`, and sets its CRC.
  static void Deflate(Block& block, std::string& out) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      Unwritable("zlib could not be started");
    }
    const auto failed = [&] {
      deflateEnd(&stream);
      Unwritable("zlib could not compress an entry");
    };
    if (!block.dictionary.empty() &&
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(block.dictionary.data()),
                             uInt(block.dictionary.size())) != Z_OK) {
      failed();
    }
    // The output goes through a piece left uninitialised, never a buffer of
    // the worst case's size.
    constexpr std::size_t kPiece = 128u << 10;
    const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    stream.next_in = reinterpret_cast<Bytef*>(block.input.data());
    stream.avail_in = uInt(block.input.size());
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      stream.next_out = reinterpret_cast<Bytef*>(piece.get());
      stream.avail_out = uInt(kPiece);
      const int result = deflate(&stream, flush);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) failed();
      out.append(piece.get(), kPiece - stream.avail_out);
      if (block.last ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0) {
        break;
      }
    }
    deflateEnd(&stream);
    block.crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(block.input.data()), uInt(block.input.size())));
  }

  void Submit(bool last) {
    auto block = std::make_shared<Block>();
    block->input = std::move(filling_);
    filling_ = std::string();
    block->last = last;
    block->dictionary = std::move(dictionary_);
    const std::string& input = block->input;
    dictionary_.assign(input, input.size() - std::min(input.size(), kDictionary));
    blocks_.Add([block](std::string& out) { Deflate(*block, out); },
                [this, block](std::string& out) {
                  out_.Add(out);
                  crc_ =
                      std::uint32_t(crc32_combine(crc_, block->crc, z_off_t(block->input.size())));
                });
  }

  FileWriter& out_;
  InOrder blocks_;
  std::string filling_;
  std::string dictionary_;  // the last 32 KiB of the block before
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

// The local header and central record of an entry replaced by content of
// `method`, with its CRC and sizes still to be set (FillSizes).
struct NewEntry {
  std::string local;    // local header, name and extra fields
  std::string central;  // central record, offset still to be set
  std::uint16_t method = kDeflated;
};

NewEntry Replace(const std::string& bytes, const PackageEntry& entry) {
  NewEntry made;
  made.method = entry.method == kStored ? kStored : kDeflated;
  // Only the name's encoding bit stays: the new data is not encrypted and
  // has no descriptor.
  const std::uint16_t flags = entry.flags & kFlagUtf8Name;
  const std::uint16_t needed = std::max<std::uint16_t>(
      Le16(bytes, entry.local_offset + kLocalVersion), made.method == kDeflated ? 20 : 10);
  const auto fill = [&](std::string& header, std::size_t version, std::size_t flags_at,
                        std::size_t method_at) {
    Put16(header, version, needed);
    Put16(header, flags_at, flags);
    Put16(header, method_at, made.method);
  };
  made.local = bytes.substr(entry.local_offset, entry.data_offset - entry.local_offset);
  fill(made.local, kLocalVersion, kLocalFlags, kLocalMethod);
  made.central = bytes.substr(entry.central_offset, entry.central_size);
  fill(made.central, kCentralVersionNeeded, kCentralFlags, kCentralMethod);
  return made;
}

// Sets the CRC and sizes of `made` once its data is written.
void FillSizes(NewEntry& made, std::uint32_t crc, std::uint32_t compressed, std::uint32_t size) {
  for (auto [header, at] : {std::pair{&made.local, kLocalCrc}, {&made.central, kCentralCrc}}) {
    Put32(*header, at, crc);
    Put32(*header, at + 4, compressed);
    Put32(*header, at + 8, size);
  }
}

// Writes the data of a replaced entry as `source` makes it, after its local
// header, and fills in its sizes.
void WriteReplaced(FileWriter& out, NewEntry& made, const ContentSource& source, unsigned threads,
                   const std::string& name) {
  const std::uint64_t header_at = out.written();
  out.Add(made.local);
  const std::uint64_t data_at = out.written();
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  if (made.method == kStored) {
    source([&](std::string_view piece) {
      crc = std::uint32_t(
          crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), uInt(piece.size())));
      size += piece.size();
      out.Add(piece);
    });
  } else {
    BlockDeflater deflater(out, threads);
    source([&](std::string_view piece) { deflater.Add(piece); });
    std::tie(crc, size) = deflater.Finish();
  }
  const std::uint64_t compressed = out.written() - data_at;
  if (size >= 0xFFFFFFFF || compressed >= 0xFFFFFFFF) {
    Unwritable(Entry(name) + " would be 4 GiB or larger");
  }
  FillSizes(made, crc, std::uint32_t(compressed), std::uint32_t(size));
  out.Patch(header_at, made.local);
}

}  // namespace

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
  std::vector<const PackageEntry*> by_offset;
  for (const PackageEntry& entry : entries) by_offset.push_back(&entry);
  std::sort(by_offset.begin(), by_offset.end(), [](const PackageEntry* a, const PackageEntry* b) {
    return a->local_offset < b->local_offset;
  });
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

const PackageEntry* Package::Find(std::string_view entry) const {
  for (const PackageEntry& candidate : entries_) {
    if (candidate.name == entry) return &candidate;
  }
  return nullptr;
}

std::string_view Package::comment() const {
  return std::string_view(bytes_).substr(comment_offset_);
}

void Package::ReadStream(std::string_view wanted, const ContentSink& sink) const {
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
  std::uint32_t crc = 0;
  const ContentSink checked = [&](std::string_view piece) {
    crc =
        std::uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), uInt(piece.size())));
    sink(piece);
  };
  if (entry->method == kStored) {
    for (std::size_t at = 0; at < data.size(); at += kInflatePiece) {
      checked(data.substr(at, kInflatePiece));
    }
  } else {
    Inflate(data, entry->size, name_, entry->name, checked);
  }
  if (crc != entry->crc32) Corrupt(name_, "the CRC of " + shown + " does not match its data");
}

std::string Package::Read(std::string_view wanted) const {
  std::string out;
  if (const PackageEntry* entry = Find(wanted); entry != nullptr && entry->size <= kMaxEntryBytes) {
    out.reserve(entry->size);
  }
  ReadStream(wanted, [&](std::string_view piece) { out.append(piece); });
  return out;
}

void Package::CheckChanges(const PackageChanges& changes) const {
  const auto check_replaced = [&](const std::string& entry) {
    if (Find(entry) == nullptr)
      Unwritable("it has no entry " + files::Quoted(entry) + " to replace");
    if (changes.removed.count(entry) != 0) {
      Unwritable(Entry(entry) + " is both replaced and removed");
    }
  };
  for (const auto& [entry, content] : changes.replaced) {
    check_replaced(entry);
    if (changes.streamed.count(entry) != 0) Unwritable(Entry(entry) + " is replaced twice");
  }
  for (const auto& [entry, source] : changes.streamed) check_replaced(entry);
  for (const std::string& entry : changes.removed) {
    if (Find(entry) == nullptr)
      Unwritable("it has no entry " + files::Quoted(entry) + " to remove");
  }
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}

void Package::Write(platform::File& file, const PackageChanges& changes, unsigned threads) const {
  CheckChanges(changes);
  // The entries go out in the order their bytes lie in the archive, the
  // central directory in its own order.
  std::vector<std::size_t> by_offset;
  for (std::size_t i = 0; i < entries_.size(); ++i) by_offset.push_back(i);
  std::sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) {
    return entries_[a].local_offset < entries_[b].local_offset;
  });
  // The new content of each replaced entry, by its index.
  std::map<std::size_t, ContentSource> sources;
  for (const auto& replaced : changes.replaced) {
    sources.emplace(std::size_t(Find(replaced.first) - entries_.data()),
                    [&content = replaced.second](const ContentSink& sink) { sink(content); });
  }
  for (const auto& [entry, source] : changes.streamed) {
    sources.emplace(std::size_t(Find(entry) - entries_.data()), source);
  }
  std::map<std::size_t, NewEntry> made;

  FileWriter out(file);
  std::vector<std::uint64_t> offsets(entries_.size());
  const std::string_view all(bytes_);
  for (const std::size_t index : by_offset) {
    const PackageEntry& entry = entries_[index];
    if (changes.removed.count(entry.name) != 0) continue;
    offsets[index] = out.written();
    if (const auto found = sources.find(index); found != sources.end()) {
      NewEntry& replaced = made.emplace(index, Replace(bytes_, entry)).first->second;
      WriteReplaced(out, replaced, found->second, threads, entry.name);
    } else {
      out.Add(all.substr(entry.local_offset, entry.end_offset - entry.local_offset));
    }
  }
  const std::uint64_t central_offset = out.written();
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
    ++count;
  }
  if (out.written() >= 0xFFFFFFFF) Unwritable("it would be 4 GiB or larger");
  std::string end = bytes_.substr(comment_offset_ - kEndSize, kEndSize);
  Put16(end, 8, std::uint16_t(count));
  Put16(end, 10, std::uint16_t(count));
  Put32(end, 12, std::uint32_t(out.written() - central_offset));
  Put32(end, 16, std::uint32_t(central_offset));
  out.Add(end);
  out.Add(comment());
  out.Flush();
}

}  // namespace solvane::sheet::package
