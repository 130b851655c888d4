// Reading the parts of a BIFF8 workbook stream that cross record
// boundaries: a string table or a formula's text result goes on in the
// CONTINUE records after its record, each continued string with a byte of
// its own that says whether its characters are 8 or 16 bits wide.
#ifndef SOLVANE_SHEET_XLS_CONTINUED_H_
#define SOLVANE_SHEET_XLS_CONTINUED_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/xls/biff.h"

namespace solvane::sheet::xls {

// Reads across a record and the CONTINUE records after it, as strings that
// cross a record boundary are stored: their characters go on after a byte
// that says whether they are 8 or 16 bits wide.
class ContinuedReader {
 public:
  struct Segment {
    std::size_t record;  // offset of the record's header in the stream
    std::string_view data;
  };

  explicit ContinuedReader(std::vector<Segment> segments) : segments_(std::move(segments)) {}

  bool AtEnd() {
    SkipEmpty();
    return segment_ >= segments_.size();
  }

  // Moves to the next segment when this one is used up, so that a position
  // names where the next item really starts.
  void SkipEmpty() {
    while (segment_ < segments_.size() && offset_ >= segments_[segment_].data.size()) {
      ++segment_;
      offset_ = 0;
    }
  }

  // The stream offset of the next byte, and of the header of its record.
  std::size_t Position(std::string_view stream) const {
    return static_cast<std::size_t>(segments_[segment_].data.data() - stream.data()) + offset_;
  }
  std::size_t RecordStart() const { return segments_[segment_].record; }

  bool Byte(unsigned char& out) {
    SkipEmpty();
    if (segment_ >= segments_.size()) return false;
    out = static_cast<unsigned char>(segments_[segment_].data[offset_++]);
    return true;
  }
  bool U16(std::uint16_t& out) {
    unsigned char a, b;
    if (!Byte(a) || !Byte(b)) return false;
    out = static_cast<std::uint16_t>(a | b << 8);
    return true;
  }
  bool U32(std::uint32_t& out) {
    std::uint16_t a, b;
    if (!U16(a) || !U16(b)) return false;
    out = a | static_cast<std::uint32_t>(b) << 16;
    return true;
  }
  bool Skip(std::size_t count) {
    while (count > 0) {
      SkipEmpty();
      if (segment_ >= segments_.size()) return false;
      const std::size_t take = std::min(count, segments_[segment_].data.size() - offset_);
      offset_ += take;
      count -= take;
    }
    return true;
  }

  // `count` characters, the first `high` wide; each new segment starts with
  // its own width byte.
  bool Characters(std::size_t count, bool high, std::u16string& out) {
    out.clear();
    out.reserve(std::min<std::size_t>(count, 1 << 16));
    while (out.size() < count) {
      if (segment_ < segments_.size() && offset_ >= segments_[segment_].data.size()) {
        if (++segment_ >= segments_.size()) return false;
        offset_ = 0;
        if (segments_[segment_].data.empty()) return false;
        high = (static_cast<unsigned char>(segments_[segment_].data[offset_++]) & 1) != 0;
        continue;
      }
      if (segment_ >= segments_.size()) return false;
      std::string_view data = segments_[segment_].data;
      const std::size_t width = high ? 2 : 1;
      const std::size_t room = (data.size() - offset_) / width;
      if (room == 0) return false;  // half a character before the boundary
      const std::size_t take = std::min(room, count - out.size());
      for (std::size_t i = 0; i < take; ++i) {
        const std::size_t at = offset_ + i * width;
        out += high ? static_cast<char16_t>(xls::U16(data, at))
                    : static_cast<char16_t>(static_cast<unsigned char>(data[at]));
      }
      offset_ += take * width;
    }
    return true;
  }

  // An XLUnicodeRichExtendedString, as the string table and formula results
  // hold them.
  bool RichString(std::u16string& out) {
    std::uint16_t count;
    unsigned char flags;
    if (!U16(count) || !Byte(flags)) return false;
    std::uint16_t runs = 0;
    std::uint32_t extra = 0;
    if ((flags & 0x08) && !U16(runs)) return false;
    if ((flags & 0x04) && !U32(extra)) return false;
    return Characters(count, (flags & 1) != 0, out) && Skip(4u * runs) && Skip(extra);
  }

 private:
  std::vector<Segment> segments_;
  std::size_t segment_ = 0;
  std::size_t offset_ = 0;
};

// An XLUnicodeString inside one record (LABEL, RSTRING): 16-bit count, flags.
inline bool PlainString(std::string_view data, std::size_t at, std::u16string& out) {
  if (at + 3 > data.size()) return false;
  const std::uint16_t count = U16(data, at);
  const bool high = (static_cast<unsigned char>(data[at + 2]) & 1) != 0;
  at += 3;
  if (at + count * (high ? 2u : 1u) > data.size()) return false;
  out.clear();
  for (std::size_t i = 0; i < count; ++i) {
    out += high ? static_cast<char16_t>(U16(data, at + 2 * i))
                : static_cast<char16_t>(static_cast<unsigned char>(data[at + i]));
  }
  return true;
}

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_CONTINUED_H_
