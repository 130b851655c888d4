// The Windows side of platform/file.h, through its interface, on real files
// in a folder of the test's own: names beyond ASCII and beyond the old
// length limit, exclusive creation, replacing renames, the read-only mark.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/entry.h"
#include "platform/windows/windows_text.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    folder_ = MakeUniquePrivateFolder(
        windows::Narrow((fs::temp_directory_path() / L"solvane-files-").wstring()), error);
    ASSERT_FALSE(error) << error.message();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(fs::path(windows::LongPath(folder_)), ignored);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  static void Write(const std::string& path, std::string_view bytes) {
    std::error_code error;
    File file = CreateNew(path, fs::perms::owner_read | fs::perms::owner_write, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
    ASSERT_FALSE(WriteAll(file, bytes));
    ASSERT_FALSE(SyncFile(file));
    ASSERT_FALSE(file.Close());
  }
  static std::string Read(const std::string& path) {
    std::error_code error;
    File file = OpenToRead(path, error);
    EXPECT_FALSE(error) << path << ": " << error.message();
    std::string bytes(64, '\0');
    bytes.resize(ReadAt(file, 0, bytes.data(), bytes.size(), error));
    EXPECT_FALSE(error);
    return bytes;
  }

  std::string folder_;
};

TEST_F(WindowsFiles, NamesBeyondAsciiAndBeyondTheOldLengthLimit) {
  // UTF-8 inside, UTF-16 at the system: the name the system stores is the
  // one given, and a path past 260 characters works throughout.
  std::string deep = folder_;
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(50, static_cast<char>('a' + i));
    ASSERT_TRUE(fs::create_directory(fs::path(windows::LongPath(deep))));
  }
  ASSERT_GT(deep.size(), 300u);
  for (const std::string& name : {std::string("Relevé été.xls"), std::string("地形コード.xlsx"),
                                  std::string("naïve ß.ods")}) {
    SCOPED_TRACE(name);
    for (const std::string& where : {folder_, deep}) {
      const std::string path = where + "/" + name;
      Write(path, "bytes of " + name);
      EXPECT_EQ(Read(path), "bytes of " + name);
      EXPECT_TRUE(fs::exists(fs::path(windows::LongPath(where)) / fs::path(windows::Widen(name))));
      const std::optional<FileInfo> info = InfoAt(path, false);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->kind, FileKind::kRegular);
      EXPECT_EQ(info->size, ("bytes of " + name).size());
    }
  }
  std::error_code error;
  const std::string resolved = ResolvedFolder(deep, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(ResolvedFolder(deep + "/../" + std::string(50, 'f'), error), resolved);
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(resolved.ends_with(std::string(50, 'f'))) << resolved;
  EXPECT_FALSE(MayList(deep));
}

TEST_F(WindowsFiles, CreationIsExclusiveAndErrorsCompareAsTheirKind) {
  const std::string path = Path("copy.xls");
  Write(path, "first");
  std::error_code error;
  File again = CreateNew(path, fs::perms::owner_read | fs::perms::owner_write, error);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(error.message().empty());
  EXPECT_NE(error.message().back(), '.');
  EXPECT_EQ(Read(path), "first");

  File missing = OpenToRead(Path("none.xls"), error);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(MayList(path), std::errc::not_a_directory);
  EXPECT_EQ(RemoveFile(folder_), std::errc::is_a_directory);
}

TEST_F(WindowsFiles, ReadsAtOffsetsLeaveThePosition) {
  const std::string path = Path("offsets.bin");
  std::error_code error;
  File file = CreateNew(path, fs::perms::owner_read | fs::perms::owner_write, error);
  ASSERT_FALSE(WriteAll(file, "0123456789"));
  char two[2];
  EXPECT_EQ(ReadAt(file, 3, two, 2, error), 2u);
  EXPECT_EQ(std::string(two, 2), "34");
  // The next write goes where the last one ended, not after the read.
  ASSERT_FALSE(WriteAll(file, "AB"));
  char all[16];
  EXPECT_EQ(ReadAt(file, 0, all, sizeof all, error), 12u);
  EXPECT_FALSE(error);
  EXPECT_EQ(std::string(all, 12), "0123456789AB");
  const std::optional<FileInfo> info = InfoOf(file, error);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 12u);
  EXPECT_EQ(info->id, InfoAt(path, true)->id);
}

TEST_F(WindowsFiles, TheReadOnlyMarkIsTheModeAndRenamesReplaceIt) {
  // A read-only source's copy is read-only; a save replaces it all the same.
  const std::string copy = Path("copy.xls");
  std::error_code error;
  File file = CreateNew(copy, fs::perms::owner_read | fs::perms::owner_write, error);
  ASSERT_FALSE(WriteAll(file, "old"));
  ASSERT_FALSE(SetPermissions(file, fs::perms::owner_read | fs::perms::group_read));
  ASSERT_FALSE(file.Close());
  const std::optional<FileInfo> info = InfoAt(copy, true);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->permissions & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(info->permissions & fs::perms::owner_read, fs::perms::none);

  const std::string saved = Path("copy.xls.tmp");
  Write(saved, "new");
  ASSERT_FALSE(RenameOver(saved, copy));
  EXPECT_FALSE(SyncFolder(folder_));
  EXPECT_EQ(Read(copy), "new");
  EXPECT_FALSE(fs::exists(fs::path(windows::LongPath(saved))));
  EXPECT_FALSE(RemoveFile(copy));
  EXPECT_EQ(RemoveFile(copy), std::errc::no_such_file_or_directory);
}

TEST_F(WindowsFiles, ARenameReplacesAFileThatIsOpen) {
  // A save replaces the copy the engine still reads from: the name gets the
  // new file, the open one goes on reading the old, as on POSIX.
  const std::string copy = Path("copy.xlsx");
  Write(copy, "old bytes");
  std::error_code error;
  const File reading = OpenToRead(copy, error);
  ASSERT_TRUE(reading.IsOpen()) << error.message();
  const std::string saved = Path("copy.xlsx.tmp");
  Write(saved, "new bytes");
  ASSERT_FALSE(RenameOver(saved, copy));
  EXPECT_EQ(Read(copy), "new bytes");
  EXPECT_FALSE(fs::exists(fs::path(windows::LongPath(saved))));
  char old[9];
  EXPECT_EQ(ReadAt(reading, 0, old, sizeof old, error), sizeof old);
  EXPECT_EQ(std::string(old, sizeof old), "old bytes");
}

}  // namespace
}  // namespace solvane::platform
