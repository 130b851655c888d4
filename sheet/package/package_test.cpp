#include "sheet/package/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "interpret/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "sheet/declined.h"
#include "sheet/files.h"
#include "sheet/testing/hostile_zip.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet::package {
namespace {

using testing_files::Bytes;
using testing_files::ExpectError;
using testing_files::Ran;
using testing_files::RunProgram;
using testing_files::TempDir;

const std::filesystem::path kFixtures = SOLVANE_PACKAGE_FIXTURES_DIR;
const std::string kZipCheck = SOLVANE_ZIP_CHECK;

std::vector<std::filesystem::path> Fixtures() {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(kFixtures)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".xlsx" || extension == ".xlsm" || extension == ".ods") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

#define REQUIRE_FIXTURES()            \
  SOLVANE_REQUIRE_FIXTURES(           \
      !Fixtures().empty(),            \
      "No .xlsx or .ods fixtures in " \
          << kFixtures << "; set SOLVANE_PACKAGE_FIXTURES_DIR to the folder of real workbooks")

Ran ZipCheck(const std::vector<std::string>& args) {
  std::vector<std::string> full{kZipCheck};
  full.insert(full.end(), args.begin(), args.end());
  return RunProgram(SOLVANE_PYTHON3, full);
}

// What python's zipfile lists of an archive (see testing/zip_check.py).
std::vector<std::string> Listing(const std::string& path) {
  const Ran ran = ZipCheck({"list", path});
  EXPECT_TRUE(ran.ok) << ran.output;
  std::vector<std::string> lines;
  std::istringstream in(ran.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The archive made by python's zipfile from `entries` (see zip_check.py make).
std::string MadeByZipfile(const TempDir& dir, const std::vector<std::string>& spec) {
  static int made = 0;
  const std::string path = dir / ("made-" + std::to_string(++made) + ".zip");
  std::vector<std::string> args{"make", path};
  args.insert(args.end(), spec.begin(), spec.end());
  const Ran ran = ZipCheck(args);
  EXPECT_TRUE(ran.ok) << ran.output;
  return path;
}

std::string ReadByZipfile(const std::string& archive, const std::string& entry,
                          const TempDir& dir) {
  const std::string out = dir / "read-by-zipfile";
  const Ran ran = ZipCheck({"read", archive, entry, out});
  EXPECT_TRUE(ran.ok) << ran.output;
  return Bytes(out);
}

Package Open(const std::string& path) { return Package(Bytes(path), "The file " + path); }

// Writes `package` with `changes` over `target` through files::ReplaceBy,
// as an engine saves.
void SaveOver(const Package& package, const PackageChanges& changes, const std::string& target) {
  const auto id = files::RegularFile(target);
  ASSERT_TRUE(id.has_value()) << target;
  files::ReplaceBy(target, *id, [&](platform::File& file) {
    package.Write(file, changes);
    return std::error_code();
  });
}

std::string Shown(const std::vector<std::string>& lines) {
  std::string shown;
  for (const std::string& line : lines) shown += line + "\n";
  return shown;
}

// Checks the copy against the original with readers that are not ours: every
// line of zipfile's listing (which holds the raw bytes' hash) is the same but
// those of `replaced`, which are gone from the copy with `removed`; zipfile
// and unzip test the copy without a fault; and zipfile reads each replaced
// entry as its new bytes.
void ExpectCopyOf(const std::string& original, const std::string& copy,
                  const PackageChanges& changes, const TempDir& dir) {
  std::vector<std::string> expected;
  std::vector<std::string> got;
  const auto changed = [&](const std::string& line) {
    const std::string name = line.substr(0, line.find('\t'));
    return changes.replaced.count(name) != 0 || changes.removed.count(name) != 0;
  };
  const std::vector<std::string> before = Listing(original);
  const std::vector<std::string> after = Listing(copy);
  for (const std::string& line : before) expected.push_back(changed(line) ? "" : line);
  for (const std::string& line : after) got.push_back(changed(line) ? "" : line);
  // Removed entries leave no line at all.
  std::erase_if(expected, [&](const std::string& line) { return line.empty(); });
  std::erase_if(got, [&](const std::string& line) { return line.empty(); });
  EXPECT_EQ(Shown(got), Shown(expected));
  EXPECT_EQ(after.size(), before.size() - changes.removed.size());
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    // Replaced entries keep their place in the order.
    if (changes.removed.empty()) {
      EXPECT_EQ(before[i].substr(0, before[i].find('\t')), after[i].substr(0, after[i].find('\t')));
    }
  }
  for (const auto& [entry, content] : changes.replaced) {
    EXPECT_EQ(ReadByZipfile(copy, entry, dir), content) << entry;
    EXPECT_EQ(Open(copy).Read(entry), content) << entry;
  }
  const std::string unzip = SOLVANE_UNZIP;
  if (unzip.empty() || unzip.ends_with("NOTFOUND")) {
    ADD_FAILURE() << "unzip is not installed (scripts/packages.txt)";
  } else {
    const Ran tested = RunProgram(unzip, {"-tqq", copy});
    EXPECT_TRUE(tested.ok) << tested.output;
  }
}

// ODF's rule: the first entry is `mimetype`, stored, with no extra field,
// so that its name and content stand at fixed offsets at the start.
void ExpectOdfStart(const std::string& path) {
  const std::string bytes = Bytes(path);
  const std::string head = "mimetypeapplication/vnd.oasis.opendocument.spreadsheet";
  ASSERT_GE(bytes.size(), 30 + head.size());
  EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(bytes[8], 0);  // method: stored
  EXPECT_EQ(bytes[9], 0);
  EXPECT_EQ(bytes[28], 0);  // extra field length
  EXPECT_EQ(bytes[29], 0);
  EXPECT_EQ(bytes.substr(30, head.size()), head);
}

// Every real workbook: we list the entries python's zipfile lists, in its
// order, with its methods, CRCs and sizes, and read each one whole.
TEST(Package, ReadsRealWorkbooksAsZipfileDoes) {
  REQUIRE_FIXTURES();
  for (const auto& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.filename().string());
    const Package package = Open(platform::PathText(fixture));
    const std::vector<std::string> listing = Listing(platform::PathText(fixture));
    ASSERT_EQ(listing.size(), package.entries().size() + 1);
    EXPECT_EQ(listing[0], "comment ");
    for (std::size_t i = 0; i < package.entries().size(); ++i) {
      const PackageEntry& entry = package.entries()[i];
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08x", entry.crc32);
      EXPECT_TRUE(listing[i + 1].starts_with(
          entry.name + "\t" + std::to_string(entry.method) + "\t" + crc + "\t" +
          std::to_string(entry.compressed_size) + "\t" + std::to_string(entry.size) + "\t"))
          << listing[i + 1];
      EXPECT_EQ(package.Read(entry.name).size(), entry.size);
    }
  }
}

// Every real workbook, saved through files::ReplaceBy with its main sheet
// part replaced: every other entry keeps its raw bytes, headers and place,
// the new part reads back, and an .ods keeps `mimetype` first and stored.
TEST(Package, SavesRealWorkbooksWithOnePartReplaced) {
  REQUIRE_FIXTURES();
  TempDir dir;
  for (const auto& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.filename().string());
    const bool ods = fixture.extension() == ".ods";
    const std::string target = dir / fixture.filename().string();
    testing_files::WriteFile(target, Bytes(platform::PathText(fixture)));
    const Package package = Open(target);
    const std::string part = ods ? "content.xml" : "xl/worksheets/sheet1.xml";
    ASSERT_NE(package.Find(part), nullptr);
    PackageChanges changes;
    changes.replaced[part] = package.Read(part) + "<!-- rewritten -->\n";
    SaveOver(package, changes, target);
    ExpectCopyOf(platform::PathText(fixture), target, changes, dir);
    if (ods) ExpectOdfStart(target);
  }
}

// A streamed entry of many deflate blocks: the archive is the same bytes on
// one thread as on several, python's zipfile reads the content back, and so
// does ReadStream, in bounded pieces; a stored entry streamed stays stored.
TEST(Package, StreamsEntriesAndDeflatesThemAlikeOnAnyThreads) {
  TempDir dir;
  const std::string original = MadeByZipfile(
      dir, {"mimetype=stored:application/vnd.oasis.opendocument.spreadsheet",
            "content.xml=deflated:<old/>", "b.bin=stored:old", "z.xml=deflated:<z/>"});
  // Some 5 MiB of rows that repeat with a difference, so that matches
  // reach back across the blocks; the rows of one block differ by more.
  std::string content;
  for (int row = 0; content.size() < (5u << 20) + 12345; ++row) {
    content += "<row r=\"" + std::to_string(row) + "\"><c t=\"s\"><v>" +
               std::to_string(row * 7919 % 1000) + "</v></c></row>\n";
  }
  const std::string stored(300000, 's');
  const auto pieces = [](const std::string& all) {
    return [&all](const ContentSink& sink) {
      for (std::size_t at = 0; at < all.size(); at += 77777)
        sink(std::string_view(all).substr(at, 77777));
    };
  };
  const Package package = Open(original);
  std::vector<std::string> written;
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    PackageChanges changes;
    changes.streamed["content.xml"] = pieces(content);
    changes.streamed["b.bin"] = pieces(stored);
    const std::string target = dir / ("threads-" + std::to_string(threads) + ".zip");
    std::error_code error;
    platform::File file = platform::CreateNew(
        target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    ASSERT_FALSE(error) << error.message();
    package.Write(file, changes, threads);
    ASSERT_FALSE(file.Close());
    written.push_back(Bytes(target));
    EXPECT_EQ(ReadByZipfile(target, "content.xml", dir), content);
    EXPECT_EQ(ReadByZipfile(target, "b.bin", dir), stored);
    EXPECT_EQ(ReadByZipfile(target, "z.xml", dir), "<z/>");
    const Package copy = Open(target);
    EXPECT_EQ(copy.Find("b.bin")->method, kStored);
    std::string read;
    copy.ReadStream("content.xml", [&](std::string_view piece) {
      EXPECT_LE(piece.size(), 256u << 10);
      read.append(piece);
    });
    EXPECT_EQ(read, content);
  }
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(written[0], written[2]);
}

// Archives from other writers, with what they put in their headers: zip's
// extra fields (another in the local header than in the central directory)
// and comment, zipfile's data descriptors. Replaced, removed and untouched
// entries each come out as they should, a replaced stored entry stays
// stored, and writing the copy again without changes gives the same bytes.
TEST(Package, KeepsWhatOtherWritersWrote) {
  TempDir dir;
  const std::string odf = "application/vnd.oasis.opendocument.spreadsheet";
  const std::string sheet = "<sheet>" + std::string(3000, 'x') + "</sheet>";
  // zip run in a folder of its own files: mimetype stored first, the rest
  // deflated, and a comment.
  const std::filesystem::path files = dir.path() / "files";
  std::filesystem::create_directories(files / "META-INF");
  testing_files::WriteFile(platform::PathText(files / "mimetype"), odf);
  testing_files::WriteFile(platform::PathText(files / "content.xml"), sheet);
  testing_files::WriteFile(platform::PathText(files / "styles.xml"), "<styles/>");
  testing_files::WriteFile(platform::PathText(files / "META-INF" / "manifest.xml"), "<manifest/>");
  const std::string by_zip = dir / "by-zip.ods";
  const Ran zipped = RunProgram(
      "/bin/sh", {"-c",
                  "cd \"$1\" && zip -qX0 \"$2\" mimetype && zip -qr \"$2\" content.xml styles.xml "
                  "META-INF && echo 'made by zip' | zip -qz \"$2\"",
                  "sh", platform::PathText(files), by_zip});
  ASSERT_TRUE(zipped.ok) << zipped.output;

  struct Case {
    const char* label;
    std::string archive;
    PackageChanges changes;
    bool odf_start;
  };
  const std::vector<Case> cases = {
      {"zip, one part replaced", by_zip, {{{"content.xml", "<new/>"}}, {}}, true},
      {"zip, mimetype replaced and a part removed",
       by_zip,
       {{{"mimetype", odf}}, {"styles.xml"}},
       true},
      {"zipfile with data descriptors",
       MadeByZipfile(dir, {"--stream", "mimetype=stored:" + odf, "a.xml=deflated*50:<a/>",
                           "b.xml=stored:<b/>", "c.xml=deflated:<c/>"}),
       {{{"a.xml", sheet}, {"b.xml", "<b>new</b>"}}, {}},
       true},
      {"zipfile with a comment",
       MadeByZipfile(dir, {"--comment", "kept", "[Content_Types].xml=deflated:<Types/>",
                           "xl/workbook.xml=deflated:<workbook/>", "xl/styles.xml=stored:<s/>"}),
       {{}, {"xl/styles.xml"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string copy = dir / "copy.zip";
    testing_files::WriteFile(copy, Bytes(c.archive));
    SaveOver(Open(copy), c.changes, copy);
    ExpectCopyOf(c.archive, copy, c.changes, dir);
    if (c.odf_start) ExpectOdfStart(copy);
    EXPECT_EQ(Open(copy).comment(), Open(c.archive).comment());

    const std::string once = Bytes(copy);
    SaveOver(Open(copy), {}, copy);
    EXPECT_TRUE(Bytes(copy) == once);
  }
}

// A small view of an archive's records, to spoil one field at a time.
struct RawZip {
  explicit RawZip(std::string& archive) : bytes(archive) {
    end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return;
    std::size_t at = Get32(end + 16);
    for (std::size_t i = 0; i < Get16(end + 10); ++i) {
      central.push_back(at);
      local.push_back(Get32(at + 42));
      at += 46 + Get16(at + 28) + Get16(at + 30) + Get16(at + 32);
    }
  }
  std::uint32_t Get16(std::size_t at) const {
    return std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8;
  }
  std::uint32_t Get32(std::size_t at) const { return Get16(at) | Get16(at + 2) << 16; }
  void Set16(std::size_t at, std::uint32_t value) {
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8 & 0xFF);
  }
  void Set32(std::size_t at, std::uint32_t value) {
    Set16(at, value & 0xFFFF);
    Set16(at + 2, value >> 16);
  }
  // Entry `i`'s data, past its local header.
  std::size_t Data(std::size_t i) const {
    return local[i] + 30 + Get16(local[i] + 26) + Get16(local[i] + 28);
  }
  // Sets a 32-bit field of entry `i` in both headers (offsets in the local
  // header; the central record's lie 2 bytes further).
  void SetBoth32(std::size_t i, std::size_t local_field, std::uint32_t value) {
    Set32(local[i] + local_field, value);
    Set32(central[i] + local_field + 2, value);
  }
  void SetBoth16(std::size_t i, std::size_t local_field, std::uint32_t value) {
    Set16(local[i] + local_field, value);
    Set16(central[i] + local_field + 2, value);
  }

  std::string& bytes;
  std::size_t end;  // of the end record
  std::vector<std::size_t> central;
  std::vector<std::size_t> local;
};

// Hostile and damaged archives, each refused with kErrNotWorkbook, in
// bounded time and memory, when it is opened or when its entries are read as
// an engine reads its parts. Entry 0 is `mimetype` (stored), 1 a.xml
// (deflated), 2 b.xml (stored).
TEST(Package, RefusesHostileArchives) {
  TempDir dir;
  const std::string base = Bytes(
      MadeByZipfile(dir, {"mimetype=stored:application/vnd.oasis.opendocument.spreadsheet",
                          "a.xml=deflated*200:<row><c>1</c></row>", "b.xml=stored:<b>stored</b>"}));
  const std::string streamed =
      Bytes(MadeByZipfile(dir, {"--stream", "a.xml=deflated*200:<row/>", "b.xml=deflated:<b/>"}));
  // Some 68 MB that deflate some 1,000 to 1.
  const std::string bomb = Bytes(MadeByZipfile(dir, {"a.xml=deflated*17000000:<c/>"}));
  const std::string twins =
      Bytes(MadeByZipfile(dir, {"A.XML=stored:<1/>", "a.xml=stored:<2/>", "c.xml=stored:<3/>"}));
  ASSERT_TRUE(ZipCheck({"overlap", dir / "overlap.zip"}).ok);
  const std::string overlap = Bytes(dir / "overlap.zip");

  struct Case {
    const char* label;
    const std::string& archive;
    std::function<void(RawZip&)> spoil;
    const char* fragment;
  };
  const std::string no_archive = "<workbook>not a zip</workbook>";
  const std::vector<Case> cases = {
      {"not a zip", no_archive, [](RawZip&) {}, "it is not a zip archive"},
      {"cut in half", base, [](RawZip& zip) { zip.bytes.resize(zip.bytes.size() / 2); },
       "no end of central directory record"},
      {"end record cut short", base, [](RawZip& zip) { zip.bytes.pop_back(); },
       "no end of central directory record"},
      {"bytes after the end record", base, [](RawZip& zip) { zip.bytes += "junk"; },
       "no end of central directory record"},
      {"two entries of one name", base,
       [](RawZip& zip) {
         zip.bytes.replace(zip.central[2] + 46, 5, "a.xml");
         zip.bytes.replace(zip.local[2] + 30, 5, "a.xml");
       },
       "two entries named \"a.xml\", so it is unclear which one is the part"},
      // After one that differs from it only in case.
      {"two entries of one name beside one in another case", twins,
       [](RawZip& zip) {
         zip.bytes.replace(zip.central[2] + 46, 5, "a.xml");
         zip.bytes.replace(zip.local[2] + 30, 5, "a.xml");
       },
       "two entries named \"a.xml\""},
      {"local header names another entry", base,
       [](RawZip& zip) { zip.bytes.replace(zip.local[1] + 30, 5, "z.xml"); },
       "names another entry"},
      {"central CRC differs from local", base,
       [](RawZip& zip) { zip.Set32(zip.central[1] + 16, 0x12345678); }, "another CRC or size"},
      {"central size differs from local", base,
       [](RawZip& zip) { zip.Set32(zip.central[1] + 24, zip.Get32(zip.central[1] + 24) + 1); },
       "another CRC or size"},
      {"method differs", base, [](RawZip& zip) { zip.Set16(zip.local[2] + 8, 8); },
       "another method"},
      {"stored entry whose sizes differ", base,
       [](RawZip& zip) { zip.SetBoth32(2, 22, zip.Get32(zip.local[2] + 22) + 1); },
       "its two sizes differ"},
      {"stored data that disagrees with its CRC", base,
       [](RawZip& zip) { zip.bytes[zip.Data(2) + 1] ^= 1; }, "the CRC of the entry \"b.xml\""},
      {"deflated data spoilt", base, [](RawZip& zip) { zip.bytes[zip.Data(1)] = char(0xFF); },
       "is damaged or cut short"},
      {"data descriptor that disagrees", streamed,
       [](RawZip& zip) { zip.Set32(zip.central[0] + 16, zip.Get32(zip.central[0] + 16) ^ 1); },
       "data descriptor of the entry \"a.xml\" disagrees"},
      {"entries that overlap", overlap, [](RawZip&) {},
       "the entry \"a.xml\" overlaps the entry \"b.xml\""},
      {"more entries than the bound", base,
       [](RawZip& zip) {
         zip.Set16(zip.end + 8, 20000);
         zip.Set16(zip.end + 10, 20000);
       },
       "20000 entries, more than 16384"},
      {"central directory offset beyond the file", base,
       [](RawZip& zip) { zip.Set32(zip.end + 16, 0xFFFFFF00); }, "not where the end record says"},
      {"local header offset beyond the file", base,
       [](RawZip& zip) { zip.Set32(zip.central[1] + 42, 0x7FFFFFFF); },
       "local header of the entry \"a.xml\" is missing"},
      {"compressed size beyond the entries", base,
       [](RawZip& zip) { zip.SetBoth32(1, 18, 0x7FFFFFFF); }, "runs beyond the entries"},
      {"a 2 GB size field", base, [](RawZip& zip) { zip.SetBoth32(1, 22, 0x80000000); },
       "would inflate to 2147483648 bytes"},
      {"zip bomb", bomb, [](RawZip&) {}, "as only a zip bomb does"},
      {"data that inflates beyond its size", base, [](RawZip& zip) { zip.SetBoth32(1, 22, 100); },
       "holds more bytes than its stated size"},
      {"data that inflates short of its size", base,
       [](RawZip& zip) { zip.SetBoth32(1, 22, zip.Get32(zip.local[1] + 22) + 100); },
       "holds fewer bytes than its stated size"},
      {"zip64", base, [](RawZip& zip) { zip.Set32(zip.end + 12, 0xFFFFFFFF); }, "zip64 extensions"},
      // The last file of an archive split over several: its central
      // directory, whose offsets are of the files before it.
      {"the last piece of a split archive", base,
       [](RawZip& zip) {
         const std::size_t central = zip.central[0];
         zip.bytes.erase(0, central);
         zip.end -= central;
         zip.Set16(zip.end + 4, 1);
         zip.Set16(zip.end + 6, 1);
         zip.Set32(zip.end + 16, 0);
       },
       "the local header of the entry \"mimetype\" is missing"},
      {"encrypted entry", base, [](RawZip& zip) { zip.SetBoth16(1, 6, 1); }, "is encrypted"},
      {"unknown method", base, [](RawZip& zip) { zip.SetBoth16(2, 8, 12); },
       "compressed by method 12"},
      {"empty archive", no_archive,
       [](RawZip& zip) { zip.bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0'); },
       "its zip archive is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = c.archive;
    RawZip zip(bytes);
    c.spoil(zip);
    ExpectError(kErrNotWorkbook, c.fragment, [&] {
      const Package package(bytes, "The file \"hostile.ods\"");
      for (const PackageEntry& entry : package.entries()) package.Read(entry.name);
    });
  }
  // The archive unspoilt reads.
  const Package package(base, "base");
  EXPECT_EQ(package.Read("b.xml"), "<b>stored</b>");
}

// What other readers take: the disk numbers of a single archive set (they
// are not read), an entry of some 8 MB that deflates 1,000 to 1 (under the
// size from which the ratio is bounded), and two names that differ only in
// case, each its own entry where names are exact and declined where they
// ignore case (an OOXML package's).
TEST(Package, TakesWhatOtherReadersRead) {
  TempDir dir;
  std::string disks =
      Bytes(MadeByZipfile(dir, {"mimetype=stored:application/vnd.oasis.opendocument.spreadsheet",
                                "a.xml=deflated:<a/>"}));
  {
    RawZip zip(disks);
    zip.Set16(zip.end + 4, 1);
    zip.Set16(zip.end + 6, 1);
    zip.Set16(zip.end + 8, 1);  // the entries on this disk
    for (const std::size_t record : zip.central) zip.Set16(record + 34, 1);
  }
  const Package on_disks(disks, "disks");
  EXPECT_EQ(on_disks.Read("a.xml"), "<a/>");

  const Package repetitive(Bytes(MadeByZipfile(dir, {"content.xml=deflated*2000000:<c/>"})),
                           "repetitive");
  EXPECT_GT(repetitive.entries()[0].size, 900 * repetitive.entries()[0].compressed_size);
  EXPECT_EQ(repetitive.Read("content.xml").size(), 8000000u);

  std::string twins = Bytes(MadeByZipfile(dir, {"a.xml=deflated:<a/>", "b.xml=stored:<b/>"}));
  {
    RawZip zip(twins);
    zip.bytes.replace(zip.central[1] + 46, 5, "A.XML");
    zip.bytes.replace(zip.local[1] + 30, 5, "A.XML");
  }
  const Package exact(twins, "exact", EntryNames::kExact);
  EXPECT_EQ(exact.Read("a.xml"), "<a/>");
  EXPECT_EQ(exact.Read("A.XML"), "<b/>");
  try {
    const Package ignoring(twins, "The file \"twins.xlsx\"");
    ADD_FAILURE() << "two names that differ only in case are read where case is ignored";
  } catch (const Declined& declined) {
    EXPECT_EQ(declined.number(), kErrNotWorkbook);
    EXPECT_TRUE(std::string_view(declined.what())
                    .starts_with("The file \"twins.xlsx\" holds the entries \"a.xml\" and "
                                 "\"A.XML\", whose names differ only in case"))
        << declined.what();
  }
}

// Reads of one package inflate at most kMaxInflatedBytes together: of three
// entries of 400 MiB (each under the bound on one entry and deflated some
// 150 to 1), the third read is refused before it inflates anything.
TEST(Package, BoundsWhatItsReadsInflate) {
  std::string body(1 << 20, 'A');
  std::uint32_t state = 12345;
  for (int i = 0; i < 8192; ++i) {
    state = state * 1103515245u + 12345u;
    body += char('A' + (state >> 16) % 26);
  }
  std::vector<testing_files::Member> members;
  for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
    members.push_back(testing_files::Deflated(name, "", body, 400));
  }
  const Package package(testing_files::Zip(members), "The file \"large.xlsx\"");
  const std::uint64_t size = package.entries()[0].size;
  static_assert(3 * (400ull * (1 << 20)) > kMaxInflatedBytes);
  EXPECT_LE(size, kMaxEntryBytes);
  EXPECT_EQ(package.Read("a.xml").size(), size);
  EXPECT_EQ(package.Read("b.xml").size(), size);
  ExpectError(kErrNotWorkbook, "would take what its parts inflate to past the 1073741824 bytes",
              [&] { package.Read("c.xml"); });
}

// What a write is refused for: changes that name no entry, and the system's
// reason when the bytes cannot go out.
TEST(Package, WriteFailuresAreCannotWrite) {
  TempDir dir;
  const Package package = Open(MadeByZipfile(dir, {"a.xml=deflated:<a/>", "b.xml=stored:<b/>"}));
  struct Case {
    const char* label;
    PackageChanges changes;
    const char* device;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"replacing what is not there",
       {{{"c.xml", "<c/>"}}, {}},
       "/dev/null",
       "no entry \"c.xml\" to replace"},
      {"removing what is not there", {{}, {"c.xml"}}, "/dev/null", "no entry \"c.xml\" to remove"},
      {"replaced and removed",
       {{{"a.xml", "<a/>"}}, {"a.xml"}},
       "/dev/null",
       "both replaced and removed"},
      {"a full disk",
       {{{"a.xml", std::string(200000, 'a')}}, {}},
       "/dev/full",
       testing_files::kDiskFullReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code error;
    platform::File device = platform::OpenToReadAndWrite(c.device, error);
    ASSERT_TRUE(device.IsOpen()) << error.message();
    ExpectError(kErrCannotWrite, c.fragment, [&] { package.Write(device, c.changes); });
  }
}

}  // namespace
}  // namespace solvane::sheet::package
