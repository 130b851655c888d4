/*
 * Builds the errors for password-protected and unknown workbooks, and gives the engine probes one
 * shared view of an open file: the constructor reads its head at once, while the full content is
 * loaded only when a probe first asks for it.
 */
#include "sheet/engine.h"

#include "interpret/error.h"
#include "platform/file.h"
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

FileStart::FileStart(const std::string& path, const platform::File& file)
    : quoted_(files::Quoted(FileNameOf(path))), file_(file) {
  if (!file.IsOpen()) return;
  head_.resize(kHeadBytes);
  std::error_code error;
  const std::size_t got = platform::ReadAt(file, 0, head_.data(), head_.size(), error);
  // A read error empties the head, so empty() answers as it does for a missing file.
  head_.resize(error ? 0 : got);
}

const std::string* FileStart::Whole() const {
  if (!read_) {
    // Set before the attempt, so a failure is remembered too; after TakeWhole, later calls return
    // nullptr instead of reading again.
    read_ = true;
    std::string bytes;
    std::error_code error;
    const std::optional<platform::FileInfo> info =
        file_.IsOpen() ? platform::InfoOf(file_, error) : std::nullopt;
    // Kind and size are tested before the read, so a pipe or a file above 268435456 bytes is not
    // loaded; exactly that size passes. ReadFromStart's result tests true on failure, hence the
    // negation.
    if (info && info->kind == platform::FileKind::kRegular &&
        info->size <= static_cast<std::uint64_t>(kMaxWorkbookBytes) &&
        !files::ReadFromStart(file_, static_cast<std::size_t>(info->size), bytes)) {
      whole_ = std::move(bytes);
    }
  }
  // The pointer refers to whole_ itself, so TakeWhole ends its use.
  return whole_ ? &*whole_ : nullptr;
}

}  // namespace solvane::sheet
