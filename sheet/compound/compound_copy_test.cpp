// The copy of a compound file with one stream changed: olefile reads it as
// the original with that change, and every byte outside the changed
// stream's sectors, the allocation tables and the directory is the
// original's (testing/cfb_check.py copy, with a parser of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "interpret/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "sheet/compound/compound_file.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/read_compound.h"
#include "sheet/xls/testing/verify.h"

namespace solvane::sheet {
namespace {

using testing_files::Bytes;
using testing_files::ExpectError;
using testing_files::TempDir;
using testing_files::WriteFile;

const std::filesystem::path kFixtures = SOLVANE_FIXTURES_DIR;
const std::string kCheck = SOLVANE_CFB_CHECK;

// Writes the copy of `original` with `changes` to the new file `path`.
void CopyTo(const std::string& original, const CompoundChanges& changes, const std::string& path) {
  platform::File out = testing_files::NewFile(path);
  ASSERT_TRUE(out.IsOpen()) << path;
  WriteCompoundFileCopy(original, changes, out);
  ASSERT_FALSE(out.Close());
}

// What cfb_check.py copy finds wrong with the copy at `copy`.
std::string CopyProblems(const std::string& original, const std::string& copy,
                         const CompoundChanges& changes) {
  const std::string expected = copy + ".expected";
  WriteFile(expected, changes.bytes);
  std::vector<std::string> args = {kCheck, "copy"};
  for (const std::string& removed : changes.removed)
    args.insert(args.end(), {"--removed", removed});
  args.insert(args.end(), {"--", original, copy, changes.stream, expected});
  return xls_testing::RunChecker(args);
}

void WriteTree(const CompoundFile& file, const std::string& path) {
  platform::File out = testing_files::NewFile(path);
  ASSERT_TRUE(out.IsOpen()) << path;
  WriteCompoundFile(file, out);
  ASSERT_FALSE(out.Close());
}

std::string Pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + seed) >> 3);
  return bytes;
}

// How a case changes the workbook stream of size `size`.
struct Resize {
  const char* what;
  std::function<std::string(const std::string&)> make;
};

const Resize kResizes[] = {
    {"the same bytes", [](const std::string& s) { return s; }},
    {"padded by 5000 zeros", [](const std::string& s) { return s + std::string(5000, '\0'); }},
    {"grown by 300 KB", [](const std::string& s) { return s + Pattern(300000, 1); }},
    {"halved", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
    {"cut below the mini stream's cutoff", [](const std::string& s) { return s.substr(0, 3000); }},
    {"emptied", [](const std::string&) { return std::string(); }},
};

// Every compound fixture, its workbook stream changed in each way: olefile
// reads the copy without a defect as the original with that change, and
// the bytes outside are the original's. Given its own bytes back, a copy is
// the original byte for byte but for a renamed or dropped stream; padded,
// xlrd reads it as the same workbook.
TEST(CompoundCopy, FixturesKeepEveryOtherByte) {
  std::vector<std::filesystem::path> fixtures;
  if (std::filesystem::is_directory(kFixtures)) {
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
      if (entry.path().extension() == ".xls") fixtures.push_back(entry.path());
    }
  }
  SOLVANE_REQUIRE_FIXTURES(!fixtures.empty(), "No .xls fixtures in " << kFixtures);
  std::sort(fixtures.begin(), fixtures.end());
  TempDir dir;
  int copied = 0;
  for (const auto& fixture : fixtures) {
    const std::string original = Bytes(platform::PathText(fixture));
    CompoundFile file;
    try {
      file = ReadCompoundFileFromBytes(original);
    } catch (const Error&) {
      continue;  // no sound compound file: the reader's tests cover those
    }
    const CfbEntry* workbook = file.FindStream("Workbook");
    if (workbook == nullptr) continue;
    ++copied;
    for (const Resize& resize : kResizes) {
      SCOPED_TRACE(fixture.filename().string() + ", " + resize.what);
      CompoundChanges changes;
      changes.stream = workbook->name;
      changes.bytes = resize.make(workbook->bytes);
      changes.name = "Workbook";
      if (file.FindStream("Book") != nullptr) changes.removed.push_back("Book");
      const std::string copy = dir / (fixture.stem().string() + "-" + resize.what + ".xls");
      CopyTo(original, changes, copy);
      EXPECT_EQ(CopyProblems(platform::PathText(fixture), copy, changes), "");
      if (resize.what == kResizes[0].what && workbook->name == "Workbook" &&
          changes.removed.empty()) {
        EXPECT_TRUE(Bytes(copy) == original);
      }
      if (resize.what == kResizes[1].what) {
        EXPECT_EQ(
            xls_testing::RunChecker({kCheck, "xlrd", "--", platform::PathText(fixture), copy}), "");
      }
    }
  }
  EXPECT_GT(copied, 10);
}

// Files made here for what the fixtures do not show: a workbook stream in
// the mini stream growing out of it or within it, a file with no mini
// stream whose stream moves into one, 4096-byte sectors, a stream that
// grows past what the header's allocation table slots cover, and a stream
// taken out of the middle of the root's tree.
TEST(CompoundCopy, MadeFilesKeepEveryOtherByte) {
  struct Case {
    const char* what;
    int sector_shift;
    std::vector<std::pair<std::string, std::size_t>> streams;  // the first is changed
    std::size_t new_size;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"mini to regular", 9, {{"Workbook", 3000}, {"Small", 100}, {"Big", 9000}}, 20000, {}},
      {"mini grows", 9, {{"Workbook", 500}, {"Small", 100}}, 3900, {}},
      {"mini shrinks", 9, {{"Workbook", 3900}, {"Small", 100}}, 65, {}},
      {"into a new mini stream", 9, {{"Workbook", 9000}, {"Big", 5000}}, 1000, {}},
      {"regular grows, v4", 12, {{"Workbook", 5000}, {"Small", 10}, {"Big", 10000}}, 100000, {}},
      {"mini to regular, v4", 12, {{"Workbook", 1000}, {"Small", 10}}, 50000, {}},
      {"past the header's table slots", 9, {{"Workbook", 5000}, {"Small", 10}}, 8u << 20, {}},
      {"one taken out",
       9,
       {{"Workbook", 5000},
        {"A", 10},
        {"BB", 5000},
        {"CCC", 10},
        {"DDDD", 20},
        {"Book", 4096},
        {"FFFFFF", 30},
        {"GGGGGGG", 10}},
       6000,
       {"Book"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompoundFile file;
    file.root.is_storage = true;
    file.sector_shift = c.sector_shift;
    int seed = 0;
    for (const auto& [name, size] : c.streams) {
      CfbEntry entry;
      entry.name = name;
      entry.bytes = Pattern(size, ++seed);
      file.root.children.push_back(entry);
    }
    const std::string original = dir / (std::string(c.what) + ".cfb");
    WriteTree(file, original);
    CompoundChanges changes;
    changes.stream = "WORKBOOK";
    changes.bytes = Pattern(c.new_size, 99);
    changes.removed = c.removed;
    const std::string copy = dir / (std::string(c.what) + "-copy.cfb");
    CopyTo(Bytes(original), changes, copy);
    EXPECT_EQ(CopyProblems(original, copy, changes), "");
    const CompoundFile read = ReadCompoundFile(copy);
    ASSERT_NE(read.FindStream("Workbook"), nullptr);
    EXPECT_TRUE(read.FindStream("Workbook")->bytes == changes.bytes);
    EXPECT_EQ(read.root.children.size(), c.streams.size() - c.removed.size());
  }
}

TEST(CompoundCopy, RefusesChangesItCannotMake) {
  CompoundFile file;
  file.root.is_storage = true;
  for (const char* name : {"Workbook", "Other"}) {
    CfbEntry entry;
    entry.name = name;
    entry.bytes = Pattern(5000, 1);
    file.root.children.push_back(entry);
  }
  TempDir dir;
  WriteTree(file, dir / "original.cfb");
  const std::string original = Bytes(dir / "original.cfb");
  struct Case {
    const char* what;
    CompoundChanges changes;
    const char* fragment;
  };
  const Case cases[] = {
      {"no such stream", {"Nothing", "x", "", {}}, "no stream \"Nothing\""},
      {"renamed", {"Workbook", "x", "Book", {}}, "cannot be renamed"},
      {"removed as well", {"Workbook", "x", "", {"workbook"}}, "both changed and left out"},
      {"no such stream to remove", {"Workbook", "x", "", {"Gone"}}, "no stream \"Gone\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / c.what;
    platform::File out = testing_files::NewFile(path);
    ASSERT_TRUE(out.IsOpen());
    ExpectError(kErrCannotWrite, c.fragment,
                [&] { WriteCompoundFileCopy(original, c.changes, out); });
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
  }
  std::error_code error;
  platform::File full = platform::OpenToReadAndWrite("/dev/full", error);
  if (full.IsOpen()) {
    ExpectError(kErrCannotWrite, testing_files::kDiskFullReason, [&] {
      WriteCompoundFileCopy(original, {"Workbook", "x", "", {}}, full);
    });
  }
  ExpectError(kErrNotWorkbook, "cannot be read", [&] {
    platform::File none;
    WriteCompoundFileCopy(original.substr(0, 600), {"Workbook", "x", "", {}}, none);
  });
}

}  // namespace
}  // namespace solvane::sheet
