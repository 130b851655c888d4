// What the hostile tests of the package engines build their cases with: a
// zip archive written entry by entry as a hostile one needs it (entries
// deflated in pieces so that hundreds of megabytes are made in
// milliseconds, local headers tampered with), and the peak resident size
// of the process, to bound what a case costs.
#ifndef SOLVANE_SHEET_TESTING_HOSTILE_ZIP_H_
#define SOLVANE_SHEET_TESTING_HOSTILE_ZIP_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpret/error.h"
#include "interpret/utf.h"
#include "platform/testing.h"
#include "sheet/declined.h"
#include "sheet/package/package.h"

namespace solvane::testing_files {

// One entry: its name, its method, its data as stored (raw deflate for
// method 8), and the CRC and size of its content as its headers state them.
struct Member {
  std::string name;
  std::uint16_t method = 8;
  std::string data;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};

inline Member Stored(std::string name, const std::string& content) {
  return {
      std::move(name), 0, content,
      std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size()))),
      std::uint32_t(content.size())};
}

inline std::uint32_t Crc(std::string_view bytes) {
  return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// The member whose content is `head`, `body` `times` over, then `tail`,
// deflated. Each piece is deflated once and ends in a full flush, after
// which deflate refers to nothing before it: the deflated body stands for
// itself and is repeated as it is, so that a content of hundreds of
// megabytes is made in milliseconds.
inline Member Deflated(std::string name, std::string_view head, std::string_view body = {},
                       std::size_t times = 0, std::string_view tail = {}) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  auto run = [&](std::string_view in, int flush) {
    std::string out(deflateBound(&stream, uLong(in.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = uInt(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
    EXPECT_EQ(stream.avail_in, 0u);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  Member member{std::move(name), 8, run(head, Z_FULL_FLUSH), Crc(head), 0};
  const std::string deflated_body = run(body, Z_FULL_FLUSH);
  const std::uint32_t body_crc = Crc(body);
  for (std::size_t i = 0; i < times; ++i) {
    member.data += deflated_body;
    member.crc = std::uint32_t(crc32_combine(member.crc, body_crc, z_off_t(body.size())));
  }
  member.data += run(tail, Z_FINISH);
  member.crc = std::uint32_t(crc32_combine(member.crc, Crc(tail), z_off_t(tail.size())));
  member.size = std::uint32_t(head.size() + times * body.size() + tail.size());
  deflateEnd(&stream);
  return member;
}

inline void Put16(std::string& out, std::uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
inline void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// The archive of `members` in order, with no data descriptors; `tamper`
// may change each local header (30 bytes and the name) as it is written.
using Tamper = std::function<void(const Member&, std::string& local)>;
inline std::string Zip(const std::vector<Member>& members, const Tamper& tamper = {}) {
  std::string out, central;
  for (const Member& m : members) {
    const std::uint32_t offset = std::uint32_t(out.size());
    auto fields = [&](std::string& header) {
      Put16(header, 20);  // version needed
      Put16(header, 0);   // flags
      Put16(header, m.method);
      Put16(header, 0);     // time
      Put16(header, 0x21);  // date: 1980-01-01
      Put32(header, m.crc);
      Put32(header, std::uint32_t(m.data.size()));
      Put32(header, m.size);
      Put16(header, std::uint16_t(m.name.size()));
      Put16(header, 0);  // extra field
    };
    std::string local;
    Put32(local, 0x04034b50);
    fields(local);
    local += m.name;
    if (tamper) tamper(m, local);
    out += local + m.data;
    Put32(central, 0x02014b50);
    Put16(central, 20);  // version made by
    fields(central);
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += m.name;
  }
  const std::uint32_t central_offset = std::uint32_t(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, std::uint16_t(members.size()));
  Put16(out, std::uint16_t(members.size()));
  Put32(out, std::uint32_t(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

// The archive `zip` (as Zip writes it) with the disk numbers of its end
// record and of each central record set to `disk`, as some writers set
// them in an archive of one file.
inline std::string OnDisk(std::string zip, std::uint16_t disk) {
  const auto get16 = [&](std::size_t at) {
    return std::size_t(std::uint8_t(zip[at])) | std::size_t(std::uint8_t(zip[at + 1])) << 8;
  };
  const auto set16 = [&](std::size_t at, std::uint16_t value) {
    zip[at] = char(value & 0xFF);
    zip[at + 1] = char(value >> 8);
  };
  const std::size_t end = zip.size() - 22;
  set16(end + 4, disk);
  set16(end + 6, disk);
  std::size_t at = get16(end + 16) | get16(end + 18) << 16;
  for (std::size_t i = 0; i < get16(end + 10); ++i) {
    set16(at + 34, disk);
    at += 46 + get16(at + 28) + get16(at + 30) + get16(at + 32);
  }
  return zip;
}

// The XML part `xml` (UTF-8) in UTF-16, little-endian: with a byte-order
// mark or without one, and with an XML declaration of UTF-16 or with none
// (as a reader that guesses the encoding from "<" in 16-bit units reads it).
inline std::string Utf16Part(std::string_view xml, bool mark, bool declared) {
  if (xml.starts_with("<?xml")) {
    xml.remove_prefix(xml.find("?>") + 2);
    while (!xml.empty() && (xml[0] == '\n' || xml[0] == '\r')) xml.remove_prefix(1);
  }
  const std::string text =
      (declared ? "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" : "") + std::string(xml);
  std::string out = mark ? "\xFF\xFE" : "";
  for (const char16_t unit : FromUtf8(text)) {
    out += char(unit & 0xFF);
    out += char(unit >> 8);
  }
  return out;
}

// The entries of the archive `bytes`, in order, by name and content.
inline std::vector<std::pair<std::string, std::string>> EntriesOf(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  const sheet::package::Package archive(bytes, "the example");
  for (const sheet::package::PackageEntry& entry : archive.entries()) {
    out.emplace_back(entry.name, archive.Read(entry.name));
  }
  return out;
}

// What a hostile case gets: refused as unsafe or damaged, declined
// (Declined, for another engine to take), or either (an engine declines a
// package whose parts do not add up, which the office may still read).
enum class Outcome { kEither, kRefused, kDeclined };

inline void ExpectOutcome(const Error& error, Outcome outcome) {
  if (outcome == Outcome::kEither) return;
  EXPECT_EQ(dynamic_cast<const sheet::Declined*>(&error) != nullptr, outcome == Outcome::kDeclined)
      << std::string_view(error.what()).substr(0, 500);
}

// The peak resident size of the process since the last call, in MiB
// (platform/testing.h).
inline long PeakSinceLastMiB() { return platform::PeakResidentSinceLastMiB(); }

}  // namespace solvane::testing_files

#endif  // SOLVANE_SHEET_TESTING_HOSTILE_ZIP_H_
