// solvane-cli check's loop over its files, on the memory engine: a workbook
// that cannot be checked, for any reason, is said on standard error and the
// next one is checked all the same.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "cli/commands.h"
#include "sheet/memory/memory_engine.h"
#include "sheet/testing/test_files.h"

namespace solvane::cli {
namespace {

using testing_files::TempDir;

// The memory engine, but a workbook named "huge.xls" takes more memory
// than there is.
class OutOfMemoryFor : public sheet::Workbooks {
 public:
  explicit OutOfMemoryFor(sheet::MemoryDisk& disk) : memory_(disk) {}
  void Open(const std::string& path, sheet::Access access) override {
    if (path.ends_with("/huge.xls")) throw std::bad_alloc();
    memory_.Open(path, access);
  }
  sheet::Workbook& Get(const std::string& name) override { return memory_.Get(name); }
  void Close() override { memory_.Close(); }

 private:
  sheet::MemoryWorkbooks memory_;
};

TEST(CheckFiles, AWorkbookTooBigForMemoryIsReportedAndTheNextIsChecked) {
  TempDir dir;
  sheet::MemoryDisk disk;
  sheet::MemoryBook book;
  book.sheets[u"Codes"].Set("A1", std::u16string(u"M-"));
  book.sheets[u"Codes"].Set("A2", std::u16string(u"END"));
  disk.files[dir / "small.xls"] = book;
  OutOfMemoryFor engine(disk);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = CheckFiles({dir / "huge.xls", dir / "small.xls"}, engine, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("huge.xls: error 1011: There is not enough memory"), std::string::npos) << err;
  EXPECT_NE(out.find("small.xls: 1 code row read, 1 does not fit"), std::string::npos) << out;
}

}  // namespace
}  // namespace solvane::cli
