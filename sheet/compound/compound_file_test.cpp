/*
 * Holds the reader and the writer to two outside judges, olefile and xlrd, and to input broken on
 * purpose. A tree in memory and a file on disk are turned into the same text listing, one by
 * Listing and one by the checker script, so that a round trip is judged by comparing strings.
 * Damaged files start from the small sound one of TwoStreams, edited by each case before its bytes
 * are built. Tests on real workbooks begin with REQUIRE_FIXTURES; the others make their own input.
 */
#include "sheet/compound/compound_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "interpret/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/cfb_raw.h"
#include "sheet/xls/testing/read_compound.h"
#include "sheet/xls/testing/verify.h"

namespace solvane::sheet {
namespace {

using testing_files::Bytes;
using testing_files::ExpectError;
using testing_files::TempDir;
using testing_files::WriteFile;
using xls::testing::RawCfb;

const std::filesystem::path kFixtures = SOLVANE_FIXTURES_DIR;

// The fixtures that are no readable compound file.
const char* const kNotCompound[] = {"corrupt_truncated_ole_msat.xls",
                                    "excel_biff4_raw_worksheet.xls"};

// Empty when the folder is missing, so that the fixture check can say so before the directory
// iterator throws. The extension is matched exactly: a file ending in .XLS is passed over.
std::vector<std::filesystem::path> CompoundFixtures() {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(kFixtures)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    // A std::string, so that the search in kNotCompound compares text and not pointers.
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".xls" &&
        std::find(std::begin(kNotCompound), std::end(kNotCompound), name) ==
            std::end(kNotCompound)) {
      files.push_back(entry.path());
    }
  }
  // A directory iterator gives no fixed order; sorted, the fixtures run in the same order each
  // time.
  std::sort(files.begin(), files.end());
  return files;
}

#define REQUIRE_FIXTURES()                              \
  SOLVANE_REQUIRE_FIXTURES(!CompoundFixtures().empty(), \
                           "No .xls fixtures in "       \
                               << kFixtures             \
                               << "; set SOLVANE_FIXTURES_DIR to the folder of real workbooks")

const std::string kCheck = SOLVANE_CFB_CHECK;

// What olefile lists of a file (see testing/cfb_check.py), or why it could not.
std::string OlefileListing(const std::string& path, bool strict) {
  const std::string out = path + ".listing";
  std::vector<std::string> args = {kCheck, "list"};
  if (strict) args.push_back("--strict");
  args.insert(args.end(), {"--", path, out});
  const std::string report = xls_testing::RunChecker(args);
  // An empty report means success. A failure comes back as text that matches no listing, so the
  // caller's comparison fails and shows the reason.
  return report.empty() ? Bytes(out) : "olefile failed: " + report;
}

// Control characters are escaped so that a tab or newline in a name cannot break the tab-separated
// lines: byte 5 becomes the four characters \x05. The loop variable must be unsigned, or the bytes
// of a UTF-8 name beyond ASCII could count as negative, below 0x20, and be escaped too.
std::string Shown(const std::string& name) {
  std::string shown;
  for (unsigned char c : name) {
    if (c < 0x20) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += char(c);
    }
  }
  return shown;
}

// A CLSID as olefile shows it: empty when all zero.
std::string ShownClsid(const std::array<unsigned char, 16>& id) {
  if (std::all_of(id.begin(), id.end(), [](unsigned char b) { return b == 0; })) return "";
  char text[40];
  // The first three groups are stored little-endian and so are shown with their bytes reversed,
  // the rest as they stand: 20 08 02 00, then zeros, C0, zeros and 46 gives
  // 00020820-0000-0000-C000-000000000046. That is 36 characters and the terminator, within the 40
  // of the buffer.
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[3],
                id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11],
                id[12], id[13], id[14], id[15]);
  return text;
}

// The same listing made from a tree in memory.
std::string Listing(const CompoundFile& file) {
  // Keyed by the parts of the path, the lines come out sorted whatever order the children have.
  // Equal listings therefore say nothing about the order of children, and two entries of one path
  // would show as one line.
  std::map<std::vector<std::string>, std::string> lines;
  std::function<void(const CfbEntry&, std::vector<std::string>)> add =
      [&](const CfbEntry& entry, std::vector<std::string> path) {
        std::string shown_path;
        for (const std::string& part : path) {
          shown_path += (shown_path.empty() ? "" : "/") + Shown(part);
        }
        // The root is known by its empty path; its name is not listed. It still needs is_storage
        // set, or it would be given a size and a checksum like a stream.
        const bool root = path.empty();
        std::string line = shown_path + "\t" +
                           (root               ? "root"
                            : entry.is_storage ? "storage"
                                               : "stream") +
                           "\t" + (entry.is_storage ? ShownClsid(entry.clsid) : "-") + "\t" +
                           (entry.modified ? std::to_string(*entry.modified) : "-");
        if (entry.is_storage) {
          line += "\t-\t-";
        } else {
          // Eight hex digits and the terminator. The checksum stands for the content, so that a
          // failed comparison prints short lines and not whole streams.
          char crc[9];
          std::snprintf(
              crc, sizeof crc, "%08lx",
              crc32_z(0, reinterpret_cast<const Bytef*>(entry.bytes.data()), entry.bytes.size()));
          line += "\t" + std::to_string(entry.bytes.size()) + "\t" + crc;
        }
        lines[path] = line;
        for (const CfbEntry& child : entry.children) {
          std::vector<std::string> below = path;
          below.push_back(child.name);
          add(child, below);
        }
      };
  add(file.root, {});
  std::string listing = "sector_size " + std::to_string(1 << file.sector_shift) + "\n";
  for (const auto& [path, line] : lines) listing += line + "\n";
  return listing;
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper only, and the
// calling test goes on.
void WriteTo(const CompoundFile& file, const std::string& path) {
  platform::File out = testing_files::NewFile(path);
  ASSERT_TRUE(out.IsOpen()) << path;
  WriteCompoundFile(file, out);
  ASSERT_FALSE(out.Close());
}

// Every compound file fixture: what we read is what olefile reads; what we
// write olefile reads without a defect as the same tree, and xlrd reads as
// the same workbook; and writing what we read of our own file gives the same
// bytes again.
TEST(CompoundFile, FixturesRoundTrip) {
  REQUIRE_FIXTURES();
  TempDir dir;
  for (const auto& fixture : CompoundFixtures()) {
    SCOPED_TRACE(fixture.filename().string());
    const CompoundFile file = ReadCompoundFile(fixture.string());
    EXPECT_EQ(file.sector_shift, 9);
    // Excel 5 and 95 name the stream Book, later versions Workbook; either will do.
    EXPECT_TRUE(file.FindStream("Workbook") != nullptr || file.FindStream("Book") != nullptr);
    // The strict check is asked only of the copy we write, not of the fixture.
    const std::string listing = OlefileListing(fixture.string(), false);
    EXPECT_EQ(Listing(file), listing);

    const std::string copy = dir / (fixture.stem().string() + "-copy.xls");
    WriteTo(file, copy);
    EXPECT_EQ(OlefileListing(copy, true), listing);
    EXPECT_EQ(xls_testing::RunChecker({kCheck, "xlrd", "--", fixture.string(), copy}), "");

    const std::string again = dir / (fixture.stem().string() + "-again.xls");
    // The copy is compared byte for byte with its own rewrite, not with the fixture, whose sectors
    // may be laid out differently. A difference here means that the writer's output depends on
    // something the reader does not give back.
    WriteTo(ReadCompoundFile(copy), again);
    EXPECT_TRUE(Bytes(again) == Bytes(copy));
  }
}

// 4096-byte sectors: a v4 file is written as one, olefile reads it as the
// original's tree, and it is read back and written again as one.
TEST(CompoundFile, KeepsFourKilobyteSectors) {
  REQUIRE_FIXTURES();
  TempDir dir;
  const std::string fixture = (kFixtures / "vba_macro_module1.xls").string();
  CompoundFile file = ReadCompoundFile(fixture);
  // Only the sector size changes; the writer has to derive the version and the header's padding
  // from it.
  file.sector_shift = 12;
  WriteTo(file, dir / "v4.xls");
  const std::string v4 = Bytes(dir / "v4.xls");
  ASSERT_GE(v4.size(), 4096u);
  EXPECT_EQ(v4[0x1A], 4);   // major version
  EXPECT_EQ(v4[0x1E], 12);  // sector shift
  // The header too fills a whole sector here, so the file's length is a multiple of 4096 with
  // nothing left over.
  EXPECT_EQ(v4.size() % 4096, 0u);

  const CompoundFile read = ReadCompoundFile(dir / "v4.xls");
  EXPECT_EQ(read.sector_shift, 12);
  const std::string listing = OlefileListing(dir / "v4.xls", true);
  EXPECT_EQ(Listing(read), listing);
  // The first lines differ in length, "sector_size 4096" having its newline at 16 and "sector_size
  // 512" at 15, hence the 1 taken off below when the rest of the two listings is compared.
  EXPECT_EQ(listing.substr(0, listing.find('\n')), "sector_size 4096");
  // The same tree as the original but for the sector size.
  EXPECT_EQ(listing.substr(listing.find('\n')),
            OlefileListing(fixture, false).substr(listing.find('\n') - 1));
  // xlrd is no judge here: its reader takes the header for 512 bytes at any
  // sector size, so it reads no 4096-byte-sector file.

  WriteTo(read, dir / "v4-again.xls");
  EXPECT_TRUE(Bytes(dir / "v4-again.xls") == v4);
}

// Streams on both sides of the mini stream's limit of 4096 bytes, empty ones,
// nested storages with class ids and times: written, then read by olefile
// and by us as the tree that was given.
TEST(CompoundFile, WritesTheTreeGiven) {
  TempDir dir;
  CompoundFile file;
  file.root.is_storage = true;
  file.root.clsid = {0x20, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  // The odd microseconds at the end would show any rounding to milliseconds or seconds.
  file.root.modified = 1460285396098123;
  auto stream = [](std::string name, std::size_t size) {
    CfbEntry entry;
    entry.name = std::move(name);
    for (std::size_t i = 0; i < size; ++i) entry.bytes += char(i * 7 + size);
    return entry;
  };
  // Sizes at each boundary: 63, 64 and 65 bytes take 1, 1 and 2 mini sectors, 4095 is the largest
  // mini stream and 4096 the smallest regular one. 70000 bytes take 137 sectors of 512, more than
  // the 128 entries that one allocation table sector holds.
  for (std::size_t size : {0, 1, 63, 64, 65, 4095, 4096, 4097, 70000}) {
    file.root.children.push_back(stream("s" + std::to_string(size), size));
  }
  CfbEntry storage;
  // A hex escape runs on through every hex digit after it. S ends this one, but a name going on
  // with a letter from A to F would need the literal split in two.
  storage.name = "\x01Storage";
  storage.is_storage = true;
  storage.clsid[0] = 0xAB;
  storage.modified = 1000000;
  storage.children.push_back(stream("\x05Inner", 200));
  // A name beyond ASCII, whose length in UTF-8 bytes differs from its length in the UTF-16 units
  // that are stored.
  storage.children.push_back(stream("Große Daten", 5000));
  CfbEntry inner;
  inner.name = "Nested";
  inner.is_storage = true;
  inner.children.push_back(stream("Last", 3));
  // Both push_back calls copy, so an entry must be complete, children included, before it is added
  // to its parent.
  storage.children.push_back(inner);
  file.root.children.push_back(storage);

  WriteTo(file, dir / "tree.cfb");
  EXPECT_EQ(OlefileListing(dir / "tree.cfb", true), Listing(file));
  EXPECT_EQ(Listing(ReadCompoundFile(dir / "tree.cfb")), Listing(file));
}

// A workbook stream of 45 MB needs more allocation table sectors than the
// header lists, so the file needs DIFAT sectors; olefile and xlrd's own
// reader see exactly the bytes written.
TEST(CompoundFile, LargeStreamNeedsDifatSectors) {
  REQUIRE_FIXTURES();
  TempDir dir;
  CompoundFile file =
      ReadCompoundFile(platform::PathText(kFixtures / "excel2003_3sheets_rk_formula.xls"));
  CfbEntry* workbook = file.FindStream("workbook");
  ASSERT_NE(workbook, nullptr);
  // 47185920 bytes are 92160 sectors of 512, which take at least 720 allocation table sectors,
  // while the header has slots for 109.
  std::string big(45u << 20, '\0');
  std::uint32_t state = 12345;
  for (char& c : big) {
    // Pseudo-random bytes make a sector that is lost or out of place show up, as zeros would not.
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    state = state * 1103515245u + 12345u;
    c = char(state >> 24);
  }
  workbook->bytes = big;
  WriteTo(file, dir / "big.xls");
  const std::string written = Bytes(dir / "big.xls");
  ASSERT_GE(written.size(), 512u);
  EXPECT_GT(static_cast<unsigned char>(written[0x48]), 0);  // DIFAT sectors
  WriteFile(dir / "expected", big);
  EXPECT_EQ(xls_testing::RunChecker(
                {kCheck, "stream", "--", dir / "big.xls", "Workbook", dir / "expected"}),
            "");
  const CompoundFile read = ReadCompoundFile(dir / "big.xls");
  EXPECT_EQ(Listing(read), Listing(file));
}

// A storage is passed over even when its name fits, and the whole name has to match: "Work" finds
// nothing although "WORKBOOK" begins with it.
TEST(CompoundFile, FindStreamIgnoresAsciiCaseAndStorages) {
  CompoundFile file;
  file.root.is_storage = true;
  CfbEntry storage;
  storage.name = "Book";
  storage.is_storage = true;
  CfbEntry stream;
  stream.name = "WORKBOOK";
  // The entries are copied in, so the pointers expected below are those into children, not to the
  // local variables.
  file.root.children = {storage, stream};
  EXPECT_EQ(file.FindStream("Workbook"), &file.root.children[1]);
  EXPECT_EQ(file.FindStream("workBook"), &file.root.children[1]);
  EXPECT_EQ(file.FindStream("Book"), nullptr);
  EXPECT_EQ(file.FindStream("Work"), nullptr);
}

// A sound file of two 4 KB streams, to be broken by each case below.
RawCfb TwoStreams() {
  RawCfb raw;
  // The root's child link leads to entry 1, whose right link leads to entry 2. The cases below
  // edit the entries by these numbers. Both streams reach the cutoff of 4096 bytes, so neither
  // lives in the mini stream.
  raw.entries[0].child = 1;
  const std::string a(4096, 'a'), b(8192, 'b');
  raw.entries.push_back({"Workbook", 2, RawCfb::kNone, 2, RawCfb::kNone, raw.AddChain(a), 4096});
  raw.entries.push_back(
      {"Other", 2, RawCfb::kNone, RawCfb::kNone, RawCfb::kNone, raw.AddChain(b), 8192});
  return raw;
}

// Shows that the unedited file is accepted, so that a refusal in the next test comes from the edit
// and not from the builder.
TEST(CompoundFile, ReadsAHandMadeFile) {
  const CompoundFile file = ReadCompoundFileFromBytes(TwoStreams().Build());
  ASSERT_EQ(file.root.children.size(), 2u);
  ASSERT_NE(file.FindStream("Workbook"), nullptr);
  EXPECT_EQ(file.FindStream("Workbook")->bytes, std::string(4096, 'a'));
  EXPECT_EQ(file.FindStream("Other")->bytes, std::string(8192, 'b'));
}

// Broken, hostile and foreign input: each is kErrNotWorkbook with a reason,
// never a crash, a hang or a huge allocation.
TEST(CompoundFile, RefusesWhatIsNoSoundCompoundFile) {
  struct Case {
    const char* what;
    std::function<void(RawCfb&)> edit;  // applied to TwoStreams()
    const char* fragment;
  };
  // Each fragment belongs to the check that should refuse the case; being refused for another
  // reason fails it. The FAT count, for one, has to be turned down before a table of that size is
  // allocated.
  const Case cases[] = {
      {"sector size", [](RawCfb& r) { r.sector_shift = 7; }, "sector size"},
      {"FAT count", [](RawCfb& r) { r.fat_sectors_override = 0x80000001; }, "allocation table"},
      {"sibling cycle", [](RawCfb& r) { r.entries[2].right = 1; }, "links loop"},
      {"link out of range", [](RawCfb& r) { r.entries[2].left = 4000; }, "out of range"},
      {"shared entry", [](RawCfb& r) { r.entries[2].left = 1; }, "links loop"},
      {"stream chain cycle", [](RawCfb& r) { r.fat[9] = 8; }, "cut short"},
      {"stream larger than file", [](RawCfb& r) { r.entries[2].size = 1u << 30; }, "larger than"},
      {"directory chain cycle", [](RawCfb& r) { r.dir_chain_override = r.DirectoryStart(); },
       "chain loops"},
      {"entry of no kind", [](RawCfb& r) { r.entries[2].type = 7; }, "unknown kind"},
      {"two streams on one chain",
       [](RawCfb& r) {
         // A write to one would change the other.
         r.entries[2].start = r.entries[1].start;
         // The first stream's chain has only 8 sectors of 512. With its old 8192 bytes this stream
         // would want 16 and be refused as cut short before the sharing was noticed.
         r.entries[2].size = 4096;
       },
       "share a sector"},
      {"streams sharing sectors",
       [](RawCfb& r) {
         // 40 entries on the same 8 KB: far more bytes than the file holds.
         r.entries[2].right = 3;
         // These 40 entries claim 327680 bytes. The reader adds up the sizes before it looks at
         // single sectors, so the total is what it reports.
         for (std::uint32_t i = 3; i < 43; ++i) {
           r.entries.push_back({"S" + std::to_string(i), 2, RawCfb::kNone,
                                i + 1 < 43 ? i + 1 : RawCfb::kNone, RawCfb::kNone,
                                r.entries[2].start, 8192});
         }
       },
       "more bytes than the file"},
      {"too many entries",
       [](RawCfb& r) {
         r.entries[2].right = 3;
         // With the root and the first two streams this makes 5000 entries. They are empty, so no
         // check on sectors can refuse them first.
         for (std::uint32_t i = 3; i < 5000; ++i) {
           r.entries.push_back({"E" + std::to_string(i), 2, RawCfb::kNone,
                                i + 1 < 5000 ? i + 1 : RawCfb::kNone, RawCfb::kNone, RawCfb::kEnd,
                                0});
         }
       },
       "more than 4096 entries"},
      {"storages too deep",
       [](RawCfb& r) {
         r.entries[2].right = 3;
         // 70 storages, each the child of the one before. Entry 3 lies at depth 1 and entry 66 at
         // depth 64, so the link to entry 67 is the first one too deep.
         for (std::uint32_t i = 3; i < 73; ++i) {
           r.entries.push_back({"D" + std::to_string(i), 1, RawCfb::kNone, RawCfb::kNone,
                                i + 1 < 73 ? i + 1 : RawCfb::kNone});
         }
       },
       "64 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawCfb raw = TwoStreams();
    c.edit(raw);
    const std::string bytes = raw.Build();
    ExpectError(kErrNotWorkbook, c.fragment, [&] { ReadCompoundFileFromBytes(bytes, "The test"); });
  }

  // These fail at different checks, so only the common beginning of the message is expected. With
  // the header alone there are no sectors, and any count of table sectors is too large.
  const std::string sound = TwoStreams().Build();
  const std::pair<const char*, std::string> foreign[] = {
      {"empty", ""},
      {"text", "Name,Code\nA,1\n"},
      {"signature only", sound.substr(0, 8)},
      {"header only", sound.substr(0, 512)},
      {"cut in the data", sound.substr(0, 3000)},
      {"cut in the table", sound.substr(0, sound.size() - 100)},
  };
  for (const auto& [what, bytes] : foreign) {
    SCOPED_TRACE(what);
    ExpectError(kErrNotWorkbook, "The test cannot be read",
                [&] { ReadCompoundFileFromBytes(bytes, "The test"); });
  }
}

TEST(CompoundFile, RefusesFilesThatAreNoCompoundFile) {
  REQUIRE_FIXTURES();
  for (const char* name : kNotCompound) {
    SCOPED_TRACE(name);
    // The fragment is the file's own name, as the error has to say which file it could not read.
    ExpectError(kErrNotWorkbook, name,
                [&] { ReadCompoundFile(platform::PathText(kFixtures / name)); });
  }
}

TEST(CompoundFile, ReportsWriteFailures) {
  CompoundFile file = ReadCompoundFileFromBytes(TwoStreams().Build());
  std::error_code error;
  // On Linux every write to this device fails as if the disk were full. Where it cannot be opened,
  // this half is left out and the read-only file below still tests a failing write.
  platform::File full = platform::OpenToReadAndWrite("/dev/full", error);
  if (full.IsOpen()) {
    ExpectError(kErrCannotWrite, testing_files::kDiskFullReason,
                [&] { WriteCompoundFile(file, full); });
  }
  TempDir dir;
  WriteFile(dir / "read-only", "");
  platform::File read_only = platform::OpenToRead(dir / "read-only", error);
  ASSERT_TRUE(read_only.IsOpen());
  ExpectError(kErrCannotWrite, testing_files::kNotOpenToWriteReason,
              [&] { WriteCompoundFile(file, read_only); });
}

// Trees that no compound file can hold are refused before a byte is written.
TEST(CompoundFile, RefusesTreesItCannotStore) {
  struct Case {
    const char* what;
    std::function<void(CompoundFile&)> edit;
    const char* fragment;
  };
  // The reader sorts shorter names first, so children[0] is "Other", and naming it WORKBOOK
  // clashes with the second stream. The long name has 32 units, one more than fits.
  const Case cases[] = {
      {"long name", [](CompoundFile& f) { f.root.children[0].name = std::string(32, 'n'); },
       "longer than 31"},
      {"empty name", [](CompoundFile& f) { f.root.children[0].name.clear(); }, "is empty"},
      {"not UTF-8", [](CompoundFile& f) { f.root.children[0].name = "\xff"; }, "not UTF-8"},
      {"names equal but for case", [](CompoundFile& f) { f.root.children[0].name = "WORKBOOK"; },
       "two entries named"},
      {"sector size", [](CompoundFile& f) { f.sector_shift = 10; }, "sector size"},
      {"time", [](CompoundFile& f) { f.root.children[0].modified = INT64_MIN; }, "out of range"},
      {"too deep",
       [](CompoundFile& f) {
         CfbEntry* at = &f.root;
         // The bound is inclusive, so 65 storages are nested, one more than allowed. Moving the
         // pointer down is sound because a list is not added to again once the pointer has gone
         // into it.
         for (int i = 0; i <= kMaxCfbDepth; ++i) {
           at->children.push_back({});
           at = &at->children.back();
           at->name = "D";
           at->is_storage = true;
         }
       },
       "64 deep"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read afresh for each case, so that one edit does not carry over to the next.
    CompoundFile file = ReadCompoundFileFromBytes(TwoStreams().Build());
    c.edit(file);
    const std::string path = dir / c.what;
    platform::File out = testing_files::NewFile(path);
    ASSERT_TRUE(out.IsOpen());
    ExpectError(kErrCannotWrite, c.fragment, [&] { WriteCompoundFile(file, out); });
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
  }
}

}  // namespace
}  // namespace solvane::sheet
