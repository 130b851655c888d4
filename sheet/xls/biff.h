// BIFF8 records: the numbers of the record types the xls engine reads or
// writes, little-endian field access, and a reader that walks a workbook
// stream record by record without ever reading past its end.
#ifndef SOLVANE_SHEET_XLS_BIFF_H_
#define SOLVANE_SHEET_XLS_BIFF_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace solvane::sheet::xls {

namespace rt {
inline constexpr std::uint16_t kFormula = 0x0006;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kProtect = 0x0012;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kDefColWidth = 0x0055;
inline constexpr std::uint16_t kUncalced = 0x005E;
inline constexpr std::uint16_t kColInfo = 0x007D;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kMulBlank = 0x00BE;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kDbCell = 0x00D7;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kExtSst = 0x00FF;
inline constexpr std::uint16_t kDsf = 0x0161;
inline constexpr std::uint16_t kRecalcId = 0x01C1;
inline constexpr std::uint16_t kDimensions = 0x0200;
inline constexpr std::uint16_t kBlank = 0x0201;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kString = 0x0207;
inline constexpr std::uint16_t kRow = 0x0208;
inline constexpr std::uint16_t kIndex = 0x020B;
inline constexpr std::uint16_t kArray = 0x0221;
inline constexpr std::uint16_t kDefaultRowHeight = 0x0225;
inline constexpr std::uint16_t kTable = 0x0236;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kShrFmla = 0x04BC;
// The start of a substream in every BIFF version: 2 (BIFF2), 3, 4, 5 to 8.
inline constexpr std::uint16_t kBof2 = 0x0009;
inline constexpr std::uint16_t kBof3 = 0x0209;
inline constexpr std::uint16_t kBof4 = 0x0409;
inline constexpr std::uint16_t kBof = 0x0809;
}  // namespace rt

// The most data bytes one record holds; CONTINUE records carry the rest.
inline constexpr std::size_t kMaxRecordData = 8224;
inline constexpr std::uint16_t kBiff8Version = 0x0600;
inline constexpr std::uint16_t kSubstreamGlobals = 0x0005;
inline constexpr std::uint16_t kSubstreamWorksheet = 0x0010;
// The cell format a cell gets when nothing else names one.
inline constexpr std::uint16_t kDefaultCellXf = 15;

inline bool IsBof(std::uint16_t type) {
  return type == rt::kBof || type == rt::kBof4 || type == rt::kBof3 || type == rt::kBof2;
}

inline std::uint16_t U16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    static_cast<unsigned char>(data[at + 1]) << 8);
}
inline std::uint32_t U32(std::string_view data, std::size_t at) {
  return static_cast<std::uint32_t>(U16(data, at)) | static_cast<std::uint32_t>(U16(data, at + 2))
                                                         << 16;
}
inline double F64(std::string_view data, std::size_t at) {
  std::uint64_t bits = static_cast<std::uint64_t>(U32(data, at)) |
                       static_cast<std::uint64_t>(U32(data, at + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void PutU16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}
inline void PutU32(std::string& out, std::size_t at, std::uint32_t value) {
  PutU16(out, at, static_cast<std::uint16_t>(value & 0xFFFF));
  PutU16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void AppendU16(std::string& out, std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  out.append(bytes, 2);
}
inline void AppendU32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
  out.append(bytes, 4);
}
inline void AppendF64(std::string& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  AppendU32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFF));
  AppendU32(out, static_cast<std::uint32_t>(bits >> 32));
}

// Appends one record: type, data size and data (at most kMaxRecordData).
inline void AppendRecord(std::string& out, std::uint16_t type, std::string_view data) {
  AppendU16(out, type);
  AppendU16(out, static_cast<std::uint16_t>(data.size()));
  out.append(data);
}

struct Record {
  std::uint16_t type = 0;
  std::size_t offset = 0;  // of the record's header in the stream
  std::string_view data;
  std::size_t end() const { return offset + 4 + data.size(); }
};

// Walks records from `offset`. Next() gives false at the end of the stream,
// and sets truncated() when a record's header or data runs past it.
class RecordReader {
 public:
  RecordReader(std::string_view stream, std::size_t offset) : stream_(stream), offset_(offset) {}

  bool Next(Record& record) {
    if (offset_ + 4 > stream_.size()) {
      truncated_ = offset_ != stream_.size();
      return false;
    }
    const std::uint16_t size = U16(stream_, offset_ + 2);
    if (offset_ + 4 + size > stream_.size()) {
      truncated_ = true;
      return false;
    }
    record.type = U16(stream_, offset_);
    record.offset = offset_;
    record.data = stream_.substr(offset_ + 4, size);
    offset_ += 4 + size;
    return true;
  }

  std::size_t offset() const { return offset_; }
  bool truncated() const { return truncated_; }

 private:
  std::string_view stream_;
  std::size_t offset_;
  bool truncated_ = false;
};

// RK numbers: a 30-bit integer or the top 30 bits of a double, optionally
// divided by 100.
inline double DecodeRk(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100 : value;
}

// The RK form of `value` when one decodes to exactly the same double.
inline bool EncodeRk(double value, std::uint32_t& rk) {
  if (value >= -536870912.0 && value <= 536870911.0 && value == static_cast<std::int32_t>(value) &&
      !(value == 0 && std::signbit(value))) {
    rk = (static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) << 2) | 2;
    return true;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits & 0xFFFFFFFFull) == 0) {
    rk = static_cast<std::uint32_t>(bits >> 32) & 0xFFFFFFFC;
    const double back = DecodeRk(rk);
    if (std::memcmp(&back, &value, sizeof value) == 0) return true;
  }
  return false;
}

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_BIFF_H_
