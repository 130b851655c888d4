#include "sheet/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include "interpret/error.h"
#include "sheet/files.h"
#include "sheet/names.h"

namespace solvane::sheet {

void ThrowEncrypted(const std::string& path, const std::string& how) {
  throw Error(kErrEncrypted, "The workbook " + files::Quoted(FileNameOf(path)) +
                                 " is protected by a password" +
                                 (how.empty() ? "" : " (" + how + ")") +
                                 " and cannot be opened, even if Excel opens it without asking. "
                                 "Save a copy without the password in a spreadsheet program and "
                                 "pick that copy.");
}

void ThrowNoSuchWorkbook(const std::string& name) {
  throw Error(kErrNoSuchWorkbook, "No open workbook is named " + files::Quoted(name) + ".");
}

FileStart::FileStart(const std::string& path, int fd)
    : quoted_(files::Quoted(FileNameOf(path))), fd_(fd) {
  if (fd < 0) return;
  head_.resize(kHeadBytes);
  const ssize_t got = ::pread(fd, head_.data(), head_.size(), 0);
  head_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
}

const std::string* FileStart::Whole() const {
  if (!read_) {
    read_ = true;
    struct stat info {};
    std::string bytes;
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size <= kMaxWorkbookBytes &&
        files::ReadFromStart(fd_, static_cast<std::size_t>(info.st_size), bytes) == 0) {
      whole_ = std::move(bytes);
    }
  }
  return whole_ ? &*whole_ : nullptr;
}

}  // namespace solvane::sheet
