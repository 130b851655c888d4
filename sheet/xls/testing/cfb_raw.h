// A compound file spelled out sector by sector, for tests that need one that
// is broken in a chosen way: 512-byte sectors, data sectors first, then the
// directory, then the allocation table. Every stream is a chain of whole
// sectors (no mini stream), so streams should be 4096 bytes or more.
#ifndef SOLVANE_SHEET_XLS_TESTING_CFB_RAW_H_
#define SOLVANE_SHEET_XLS_TESTING_CFB_RAW_H_

#include <cstdint>
#include <string>
#include <vector>

namespace solvane::sheet::xls::testing {

class RawCfb {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;  // no entry, or a free sector
  static constexpr std::uint32_t kEnd = 0xFFFFFFFE;
  static constexpr std::uint32_t kFatSector = 0xFFFFFFFD;

  struct Entry {
    std::string name;       // ASCII
    std::uint8_t type = 2;  // 1 storage, 2 stream, 5 root
    std::uint32_t left = kNone, right = kNone, child = kNone;
    std::uint32_t start = kEnd, size = 0;
  };

  // Entry 0 is the root.
  RawCfb() { entries.push_back({"Root Entry", 5}); }

  // Adds `bytes` (padded to whole sectors) as a chain; returns its first sector.
  std::uint32_t AddChain(const std::string& bytes) {
    const std::uint32_t first = std::uint32_t(data.size() / 512);
    data += bytes;
    data.resize((data.size() + 511) / 512 * 512, '\0');
    const std::uint32_t last = std::uint32_t(data.size() / 512);
    for (std::uint32_t s = first; s < last; ++s) fat.push_back(s + 1 == last ? kEnd : s + 1);
    return first;
  }

  // The directory's first sector and the allocation table's, once laid out.
  std::uint32_t DirectoryStart() const { return std::uint32_t(fat.size()); }

  std::string Build() const {
    const std::uint32_t dir_sectors = std::uint32_t((entries.size() + 3) / 4);
    std::vector<std::uint32_t> table = fat;
    const std::uint32_t dir_start = std::uint32_t(table.size());
    for (std::uint32_t i = 0; i < dir_sectors; ++i) {
      table.push_back(i + 1 == dir_sectors ? kEnd : dir_start + i + 1);
    }
    if (dir_chain_override != 0) table[dir_start + dir_sectors - 1] = dir_chain_override;
    std::uint32_t fat_sectors = 1;
    while (fat_sectors * 128 < table.size() + fat_sectors) ++fat_sectors;
    const std::uint32_t fat_start = std::uint32_t(table.size());
    for (std::uint32_t i = 0; i < fat_sectors; ++i) table.push_back(kFatSector);
    table.resize(fat_sectors * 128, kNone);

    std::string header(512, '\0');
    const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    header.replace(0, 8, signature);
    Put16(header, 0x18, 0x3E);
    Put16(header, 0x1A, 3);
    Put16(header, 0x1C, 0xFFFE);
    Put16(header, 0x1E, sector_shift);
    Put16(header, 0x20, 6);
    Put32(header, 0x2C, fat_sectors_override != 0 ? fat_sectors_override : fat_sectors);
    Put32(header, 0x30, dir_start);
    Put32(header, 0x38, 4096);
    Put32(header, 0x3C, kEnd);
    Put32(header, 0x44, kEnd);
    for (std::uint32_t i = 0; i < 109; ++i) {
      Put32(header, 0x4C + 4 * i, i < fat_sectors ? fat_start + i : kNone);
    }

    std::string directory(dir_sectors * 512, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const std::size_t at = i * 128;
      for (std::size_t c = 0; c < e.name.size() && c < 31; ++c) {
        Put16(directory, at + 2 * c, std::uint8_t(e.name[c]));
      }
      Put16(directory, at + 0x40, std::uint16_t(2 * (e.name.size() + 1)));
      directory[at + 0x42] = char(e.type);
      directory[at + 0x43] = 1;  // black
      Put32(directory, at + 0x44, e.left);
      Put32(directory, at + 0x48, e.right);
      Put32(directory, at + 0x4C, e.child);
      Put32(directory, at + 0x74, e.start);
      Put32(directory, at + 0x78, e.size);
    }
    for (std::size_t i = entries.size(); i < dir_sectors * 4; ++i) {
      Put32(directory, i * 128 + 0x44, kNone);
      Put32(directory, i * 128 + 0x48, kNone);
      Put32(directory, i * 128 + 0x4C, kNone);
    }

    std::string fat_bytes(table.size() * 4, '\0');
    for (std::size_t i = 0; i < table.size(); ++i) Put32(fat_bytes, 4 * i, table[i]);
    return header + data + directory + fat_bytes;
  }

  std::vector<Entry> entries;
  std::vector<std::uint32_t> fat;  // next sector of each data sector
  std::string data;
  std::uint16_t sector_shift = 9;
  std::uint32_t fat_sectors_override = 0;  // a wrong count in the header, when not 0
  std::uint32_t dir_chain_override = 0;    // what the directory's last sector links to, when not 0

 private:
  static void Put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
  }
  static void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
  }
};

}  // namespace solvane::sheet::xls::testing

#endif  // SOLVANE_SHEET_XLS_TESTING_CFB_RAW_H_
