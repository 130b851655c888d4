// The file operations every engine shares, on real files: a copy made from
// the file that was opened, a replacement that leaves nothing behind
// whatever fails, and names that reach the disk for good.
#include "sheet/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "interpret/error.h"
#include "platform/file.h"
#include "platform/testing.h"
#include "sheet/cleanup.h"
#include "sheet/engines.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/cfb_raw.h"

namespace solvane::sheet::files {
namespace {

using testing_files::Bytes;
using testing_files::TempDir;
using testing_files::WriteFile;

constexpr std::filesystem::perms kOwnerReadWrite =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The copy holds the bytes of the file that was opened, from its first
// byte, even when its path names another file by the time the copy is made.
TEST(Files, CopyIsOfTheFileOpened) {
  TempDir dir;
  WriteFile(dir / "picked.xls", "the picked bytes");
  WriteFile(dir / "secret", "another file's bytes");
  std::error_code error;
  platform::File picked = platform::OpenToReadAndWrite(dir / "picked.xls", error);
  ASSERT_TRUE(picked.IsOpen()) << error.message();
  // The same bytes again: the offset is at the end now.
  ASSERT_FALSE(platform::WriteAll(picked, "the picked bytes"));
  // Another file by that name: the picked one moved away (Windows keeps
  // the name of a removed file while it is open), and a link to another
  // there, or a file of its own where the system makes no links.
  std::filesystem::rename(dir / "picked.xls", dir / "moved.xls");
  const std::error_code linked = platform::MakeLink(dir / "secret", dir / "picked.xls");
  if (linked == std::errc::not_supported) {
    WriteFile(dir / "picked.xls", "another file's bytes");
  } else {
    ASSERT_FALSE(linked) << linked.message();
  }
  cleanup::Registration kept;
  CopyToNew(picked, dir / "copy.xls", kOwnerReadWrite, kept);
  picked.Reset();
  EXPECT_EQ(Bytes(dir / "copy.xls"), "the picked bytes");
}

// Whatever the writer of a replacement throws, its temporary file goes and
// the target stays as it was; an Error says why, in one sentence.
TEST(Files, ReplaceByLeavesNothingWhateverFails) {
  TempDir dir;
  const std::string target = dir / "copy.xls";
  WriteFile(target, "before");
  const FileId id = *RegularFile(target);
  EXPECT_THROW(
      ReplaceBy(target, id, [](platform::File&) -> std::error_code { throw std::bad_alloc(); }),
      std::bad_alloc);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"copy.xls"});
  try {
    ReplaceBy(target, id, [](platform::File&) -> std::error_code {
      throw Error(kErrCannotWrite, "The stream could not be written: No space left on device.");
    });
    ADD_FAILURE() << "saved";
  } catch (const Error& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find(".."), std::string::npos) << message;
    EXPECT_NE(message.find("No space left on device. It was left"), std::string::npos) << message;
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"copy.xls"});
  EXPECT_EQ(Bytes(target), "before");
}

// Run only under strace by the test below: in the folder
// SOLVANE_TEST_FOLDER, a copy flushed at once or later (SOLVANE_TEST_FLUSH),
// then replaced, or flushed with nothing to replace it (SOLVANE_TEST_KEPT).
TEST(Files, DISABLED_CopyAndReplaceIn) {
  const std::string folder = std::getenv("SOLVANE_TEST_FOLDER");
  const bool later = std::string(std::getenv("SOLVANE_TEST_FLUSH")) == "later";
  WriteFile(folder + "/picked", "bytes");
  cleanup::Registration kept;
  std::error_code error;
  const platform::File picked = platform::OpenToRead(folder + "/picked", error);
  const FileId id = CopyToNew(picked, folder + "/copy", kOwnerReadWrite, kept,
                              later ? Flush::kLater : Flush::kNow);
  if (std::getenv("SOLVANE_TEST_KEPT") != nullptr) {
    FlushToDisk(folder + "/copy", id);
    return;
  }
  ReplaceBy(folder + "/copy", id,
            [](platform::File& file) { return platform::WriteAll(file, "new"); });
}

// The folder is flushed after the copy is made and after the replacement is
// renamed into place, so that a power cut cannot lose the new name; a copy
// whose bytes are replaced right away is flushed once, as it ends up.
TEST(Files, NewNamesAreFlushedToTheDisk) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* flush;
    bool kept;
    std::vector<std::string> events;
  };
  for (const Case& c : std::vector<Case>{
           {"now",
            false,
            {"copy made", "file flushed", "folder flushed", "file flushed", "renamed",
             "folder flushed"}},
           {"later", false, {"copy made", "file flushed", "renamed", "folder flushed"}},
           {"later", true, {"copy made", "file flushed", "folder flushed"}},
       }) {
    TempDir dir;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    const std::string log = folder + "/strace.log";
    const std::string command =
        // LeakSanitizer cannot run under a tracer.
        "ASAN_OPTIONS=detect_leaks=0 SOLVANE_TEST_FOLDER='" + folder +
        "' SOLVANE_TEST_FLUSH=" + c.flush + (c.kept ? " SOLVANE_TEST_KEPT=1" : "") +
        " strace -f -qq -y -o '" + log +
        "' -e trace=openat,fsync,rename,renameat,renameat2,close '" +
        std::filesystem::read_symlink("/proc/self/exe").string() +
        "' --gtest_also_run_disabled_tests --gtest_filter=Files.DISABLED_CopyAndReplaceIn "
        ">/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(log);
    std::vector<std::string> events;
    const std::string folder_sync = "<" + folder + ">) = 0";
    for (std::string line; std::getline(in, line);) {
      if (line.find("openat(") != std::string::npos &&
          line.find(folder + "/copy\"") != std::string::npos &&
          line.find("O_CREAT") != std::string::npos) {
        events.push_back("copy made");
      } else if (line.find("rename") != std::string::npos &&
                 line.find(".solvane-") != std::string::npos) {
        events.push_back("renamed");
      } else if (line.find("fsync(") != std::string::npos &&
                 line.find(folder_sync) != std::string::npos) {
        events.push_back("folder flushed");
      } else if (line.find("fsync(") != std::string::npos &&
                 line.find("<" + folder + "/") != std::string::npos) {
        events.push_back("file flushed");
      }
    }
    EXPECT_EQ(events, c.events) << c.flush << (c.kept ? ", kept" : "");
  }
}

// A file a compound file reader could warn about (here a directory entry of
// no known kind) is refused by the compound file checks, and nothing reaches
// the user's terminal.
TEST(Files, AnOddCompoundFileSaysNothingOnTheTerminal) {
  TempDir dir;
  xls::testing::RawCfb raw;
  raw.entries[0].child = 1;
  const std::string bytes(4096, 'x');
  raw.entries.push_back({"Workbook", 3, xls::testing::RawCfb::kNone, xls::testing::RawCfb::kNone,
                         xls::testing::RawCfb::kNone, raw.AddChain(bytes), 4096});
  WriteFile(dir / "odd.xls", raw.Build());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EncryptionOf(dir / "odd.xls"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace solvane::sheet::files
