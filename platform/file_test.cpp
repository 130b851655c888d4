// What platform/file.h promises, on real files in a folder of the test's
// own: exclusive creation that follows no link, reads at an offset that
// leave the position alone, looks with and without following links, a
// rename over a link that replaces the link, and the errors each reports.
// Every system's implementation passes the same cases.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/entry.h"
#include "platform/testing.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

class PlatformFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    folder_ =
        MakeUniquePrivateFolder((fs::temp_directory_path() / "solvane-platform-").string(), error);
    ASSERT_FALSE(folder_.empty()) << error.message();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string At(const std::string& name) const { return folder_ + "/" + name; }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Makes `link` lead to `target`: false where the system makes no links
  // (Wine says it made one and makes nothing), which the test is skipped
  // for; any other failure fails it.
  static bool Linked(const std::string& target, const std::string& link) {
    const std::error_code error = MakeLink(target, link);
    if (error == std::errc::not_supported) return false;
    EXPECT_FALSE(error) << error.message();
    return !error;
  }

  std::string folder_;
};

constexpr const char* kNoLinks = "the system makes no links here";

// A new file is made, and nothing already at its name is followed or
// touched: a file, a link to a file, a link to nothing.
TEST_F(PlatformFile, CreateNewIsExclusiveAndFollowsNoLink) {
  std::error_code error;
  File made = CreateNew(At("new"), kOwnerReadWrite, error);
  ASSERT_TRUE(made.IsOpen()) << error.message();
  EXPECT_FALSE(WriteAll(made, "bytes"));
  EXPECT_FALSE(made.Close());
  EXPECT_FALSE(made.IsOpen());
  EXPECT_EQ(Bytes(At("new")), "bytes");

  Write(At("target"), "theirs");
  if (!Linked(At("target"), At("link")) || !Linked(At("nowhere"), At("dangling"))) {
    GTEST_SKIP() << kNoLinks;
  }
  for (const char* name : {"new", "link", "dangling"}) {
    SCOPED_TRACE(name);
    const File again = CreateNew(At(name), kOwnerReadWrite, error);
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(error, std::errc::file_exists) << error.message();
  }
  EXPECT_EQ(Bytes(At("target")), "theirs");
  EXPECT_FALSE(fs::exists(At("nowhere")));
  EXPECT_EQ(Bytes(At("new")), "bytes");
}

// A read at an offset gives what is there, fewer bytes at the end, and
// leaves the position where writes go as it was.
TEST_F(PlatformFile, ReadAtLeavesThePositionAlone) {
  std::error_code error;
  File file = CreateNew(At("file"), kOwnerReadWrite, error);
  ASSERT_TRUE(file.IsOpen()) << error.message();
  ASSERT_FALSE(WriteAll(file, "hello"));
  char buffer[16] = {};
  EXPECT_EQ(ReadAt(file, 1, buffer, 3, error), 3u);
  EXPECT_FALSE(error);
  EXPECT_EQ(std::string(buffer, 3), "ell");
  EXPECT_EQ(ReadAt(file, 3, buffer, sizeof buffer, error), 2u);
  EXPECT_EQ(std::string(buffer, 2), "lo");
  EXPECT_EQ(ReadAt(file, 10, buffer, sizeof buffer, error), 0u);
  EXPECT_FALSE(error);
  ASSERT_FALSE(WriteAll(file, " world"));
  EXPECT_FALSE(SyncFile(file));
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(Bytes(At("file")), "hello world");
}

// A look through a link describes what it leads to, a look at it the link;
// an open follows it. A missing entry says so.
TEST_F(PlatformFile, LooksWithAndWithoutFollowingLinks) {
  Write(At("target"), "12345");
  if (!Linked(At("target"), At("link")) || !Linked(At("nowhere"), At("dangling"))) {
    GTEST_SKIP() << kNoLinks;
  }
  const std::optional<FileInfo> target = InfoAt(At("target"), false);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->kind, FileKind::kRegular);
  EXPECT_EQ(target->size, 5u);
  EXPECT_EQ(InfoAt(At("link"), false)->kind, FileKind::kLink);
  const std::optional<FileInfo> through = InfoAt(At("link"), true);
  ASSERT_TRUE(through);
  EXPECT_EQ(through->kind, FileKind::kRegular);
  EXPECT_EQ(through->id, target->id);
  EXPECT_EQ(InfoAt(At("dangling"), false)->kind, FileKind::kLink);
  std::error_code error;
  EXPECT_FALSE(InfoAt(At("dangling"), true, &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(InfoAt(At("missing"), false, &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  const File opened = OpenToRead(At("link"), error);
  ASSERT_TRUE(opened.IsOpen()) << error.message();
  const std::optional<FileInfo> info = InfoOf(opened, error);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, target->id);
  EXPECT_EQ(info->modified, target->modified);
  EXPECT_FALSE(OpenToRead(At("missing"), error).IsOpen());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // A folder opens, so that whoever opened it can say it is one.
  const File folder = OpenToRead(folder_, error);
  ASSERT_TRUE(folder.IsOpen()) << error.message();
  EXPECT_EQ(InfoOf(folder, error)->kind, FileKind::kFolder);
}

// A write changes the times a file is told from itself by.
TEST_F(PlatformFile, AWriteChangesItsTimes) {
  Write(At("file"), "before");
  const FileInfo before = *InfoAt(At("file"), false);
  std::error_code error;
  File file = OpenToReadAndWrite(At("file"), error);
  ASSERT_TRUE(file.IsOpen()) << error.message();
  // Past the file system's tick, so that the times differ.
  for (int i = 0; i < 200 && InfoAt(At("file"), false)->changed == before.changed; ++i) {
    ASSERT_FALSE(WriteAll(file, "x"));
  }
  ASSERT_FALSE(file.Close());
  const FileInfo after = *InfoAt(At("file"), false);
  EXPECT_EQ(after.id, before.id);
  EXPECT_FALSE(after.modified == before.modified && after.changed == before.changed);
}

// What of `permissions` the system keeps: all of them; on Windows the
// read-only mark alone, whether the owner may write (who else may reach
// a file is its access list).
fs::perms Kept(fs::perms permissions) {
#ifdef _WIN32
  return permissions & fs::perms::owner_write;
#else
  return permissions;
#endif
}

// Rights are set as given, no mask taken off.
TEST_F(PlatformFile, SetPermissionsSetsThemExactly) {
  std::error_code error;
  File file = CreateNew(At("file"), kOwnerReadWrite, error);
  ASSERT_TRUE(file.IsOpen()) << error.message();
  const fs::perms wanted = fs::perms::owner_read | fs::perms::group_read;
  ASSERT_FALSE(SetPermissions(file, wanted));
  EXPECT_EQ(Kept(InfoOf(file, error)->permissions), Kept(wanted));
  EXPECT_EQ(Kept(InfoAt(At("file"), false)->permissions), Kept(wanted));
#ifdef _WIN32
  // And back to writable: the mark goes.
  ASSERT_FALSE(SetPermissions(file, kOwnerReadWrite));
  EXPECT_EQ(Kept(InfoAt(At("file"), false)->permissions), fs::perms::owner_write);
#endif
}

// A rename over a link replaces the link: what it led to stays as it was.
// A removal removes a link, not what it leads to, and no folder.
TEST_F(PlatformFile, RenameAndRemoveTakeLinksAsThemselves) {
  Write(At("target"), "theirs");
  Write(At("new"), "ours");
  if (!Linked(At("target"), At("link"))) GTEST_SKIP() << kNoLinks;
  ASSERT_FALSE(RenameOver(At("new"), At("link")));
  EXPECT_EQ(InfoAt(At("link"), false)->kind, FileKind::kRegular);
  EXPECT_EQ(Bytes(At("link")), "ours");
  EXPECT_EQ(Bytes(At("target")), "theirs");
  EXPECT_FALSE(fs::exists(At("new")));
  EXPECT_EQ(RenameOver(At("new"), At("link")), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(SyncFolder(folder_));

  ASSERT_FALSE(MakeLink(At("target"), At("second")));
  EXPECT_FALSE(RemoveFile(At("second")));
  EXPECT_FALSE(InfoAt(At("second"), false));
  EXPECT_EQ(Bytes(At("target")), "theirs");
  fs::create_directory(At("folder"));
  EXPECT_TRUE(RemoveFile(At("folder")));
  EXPECT_TRUE(fs::is_directory(At("folder")));
  EXPECT_EQ(RemoveFile(At("missing")), std::errc::no_such_file_or_directory);
  EXPECT_EQ(MakeLink(At("target"), At("link")), std::errc::file_exists);
}

// Folders resolved by the file system, and what a folder refuses.
TEST_F(PlatformFile, FoldersResolvedAndListed) {
  std::error_code error;
  EXPECT_EQ(CurrentFolder(error), fs::current_path().string());
  EXPECT_FALSE(error);
  fs::create_directory(At("real"));
  if (!Linked(At("real"), At("alias"))) GTEST_SKIP() << kNoLinks;
  const std::string real = fs::canonical(At("real")).string();
  EXPECT_EQ(ResolvedFolder(At("alias"), error), real);
  EXPECT_EQ(ResolvedFolder(At("alias") + "/../alias", error), real);
  EXPECT_EQ(ResolvedFolder(At("missing"), error), "");
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  Write(At("file"), "x");
  EXPECT_EQ(ResolvedFolder(At("file") + "/inside", error), "");
  EXPECT_EQ(error, std::errc::not_a_directory);

  EXPECT_FALSE(MayList(At("alias")));
  EXPECT_EQ(MayList(At("file")), std::errc::not_a_directory);
  EXPECT_EQ(MayList(At("missing")), std::errc::no_such_file_or_directory);
  EXPECT_EQ(SyncFolder(At("missing")), std::errc::no_such_file_or_directory);
}

// A file in memory reads back what was written to it.
TEST_F(PlatformFile, AMemoryFileReadsBack) {
  std::error_code error;
  File file = MemoryFile(error);
  ASSERT_TRUE(file.IsOpen()) << error.message();
  ASSERT_FALSE(WriteAll(file, std::string(100000, 'm')));
  std::string back(100000, '\0');
  EXPECT_EQ(ReadAt(file, 0, back.data(), back.size(), error), back.size());
  EXPECT_EQ(back, std::string(100000, 'm'));
}

}  // namespace
}  // namespace solvane::platform
