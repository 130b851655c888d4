#include "sheet/patched.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "interpret/utf.h"
#include "platform/entry.h"
#include "sheet/address.h"
#include "sheet/names.h"

namespace solvane::sheet {

using files::Quoted;

PatchedBook::PatchedBook(std::string path, std::string save_refusal, MadeCopies& copies,
                         OpenedFile file)
    : path_(std::move(path)),
      save_refusal_(std::move(save_refusal)),
      copies_(copies),
      file_(std::move(file.file)),
      whole_(std::move(file.whole)) {}

PatchedBook::~PatchedBook() {
  try {
    FlushCopy();
  } catch (const Error&) {
    // Gone or replaced since: nothing of this workbook's to flush.
  }
}

std::string PatchedBook::name() const { return FileNameOf(path_); }

std::string PatchedBook::ReadFile(const char* format) {
  if (!file_.IsOpen()) file_ = files::OpenWorkbookToRead(path_);
  // Missing, unreadable, empty and odd files fail as every engine fails them.
  const platform::FileInfo info = files::CheckOpenWorkbook(file_, path_);
  if (info.size > static_cast<std::uint64_t>(kMaxWorkbookBytes)) {
    throw Error(kErrNotWorkbook,
                "The workbook " + Quoted(path_) + " is " + std::to_string(info.size >> 20) +
                    " MB, more than the " + std::to_string(kMaxWorkbookBytes >> 20) + " MB " +
                    format +
                    " is read up to. Save the sheets it needs in a smaller workbook and pick "
                    "that one.");
  }
  // What the probes read of this open file, unless it has changed size since.
  std::optional<std::string> read = std::exchange(whole_, std::nullopt);
  if (!read || read->size() != info.size) {
    read.emplace();
    if (const std::error_code error =
            files::ReadFromStart(file_, static_cast<std::size_t>(info.size), *read)) {
      throw Error(kErrFileNotFound,
                  "The workbook " + Quoted(path_) + " cannot be read: " + error.message() + ".");
    }
  }
  std::string bytes = std::move(*read);
  id_ = info.id;
  stamp_ = cleanup::StampOf(info);
  permissions_ = info.permissions;
  if (auto it = copies_.made.find(path_); it != copies_.made.end() && it->second != id_) {
    throw Error(kErrCannotWrite, "The copy " + Quoted(path_) +
                                     " was replaced by another file or a link after it was "
                                     "made, so it was not opened; nothing was written to it.");
  }
  return bytes;
}

void PatchedBook::NoSuchSheet(std::u16string_view sheet) const {
  throw Error(kErrNoSuchSheet,
              "The workbook " + Quoted(name()) + " has no sheet " + Quoted(ToUtf8(sheet)) + ".");
}

void PatchedBook::SaveAs(const std::string& target) {
  if (target.empty()) throw Error(kErrCannotWrite, "No file name was given for the copy.");
  if (!file_.IsOpen()) {
    // Saved or copied since it was read: the copy is made of that file.
    platform::File saved = files::OpenWorkbookToRead(path_);
    std::error_code error;
    const std::optional<platform::FileInfo> info = platform::InfoOf(saved, error);
    if (!info || !(cleanup::StampOf(*info) == stamp_)) {
      throw Error(kErrCannotWrite, "The workbook " + Quoted(path_) +
                                       " was changed by another program after it was saved, so "
                                       "no copy was made of it.");
    }
    file_ = std::move(saved);
  }
  cleanup::Registration kept;
  // The copy keeps the picked file's rights, and its owner may write it:
  // the run saves into it, also when the picked workbook is read-only.
  // Its bytes go to the disk with the save that replaces them, so that the
  // copy is flushed once, as it ends up.
  const files::FileId made =
      files::CopyToNew(file_, target, permissions_ | std::filesystem::perms::owner_write, kept,
                       files::Flush::kLater);
  unflushed_ = true;
  copies_.kept = std::move(kept);
  // The workbook now stands for the new file, which is ours to write.
  path_ = target;
  id_ = made;
  Restamp();
  copies_.made[target] = made;
  save_refusal_.clear();
  // What is read or copied from now on is the new file.
  file_.Reset();
  if (Written()) Store();
}

void PatchedBook::FlushCopy() {
  if (!unflushed_) return;
  files::FlushToDisk(path_, id_);
  unflushed_ = false;
}

void ReplayPlannedWrites(const WriteScope& writes, Worksheet& sheet,
                         const std::function<void(CellRef cell, const WriteValue& value)>& check) {
  if (!writes.plan) return;
  struct Checker : CellWriter {
    const std::function<void(CellRef, const WriteValue&)>& check;
    explicit Checker(const std::function<void(CellRef, const WriteValue&)>& c) : check(c) {}
    void Write(std::string_view address, const WriteValue& value) override {
      check(ParseAddress(address), value);
    }
  } checker(check);
  writes.plan(sheet, checker);
}

void PatchedBook::CheckWritesOnce(const WriteScope& writes) {
  const auto* plan = writes.plan.target<PlanFunction>();
  if (plan != nullptr && *plan == checked_plan_ && writes.sheet == checked_sheet_) return;
  CheckWrites(writes);
  checked_plan_ = plan != nullptr ? *plan : nullptr;
  checked_sheet_ = writes.sheet;
}

void PatchedBook::Save() {
  if (!save_refusal_.empty()) {
    throw Error(kErrCannotWrite, "The workbook " + Quoted(name()) + save_refusal_);
  }
  if (Written()) {
    Store();
  } else {
    FlushCopy();
  }
}

void PatchedBook::Restamp() {
  // A file that cannot be looked at is stamped as none, which no file matches.
  stamp_ = cleanup::StampOf(path_).value_or(cleanup::FileStamp{});
}

bool PatchedBook::StillItsFile() const {
  const std::optional<cleanup::FileStamp> now = cleanup::StampOf(path_);
  return now && *now == stamp_ && stamp_.id == id_;
}

void PatchedBook::Replace(const std::function<std::error_code(platform::File& file)>& write) {
  id_ = files::ReplaceBy(path_, id_, write);
  unflushed_ = false;
  checked_plan_ = nullptr;  // what was checked is no longer the file
  if (auto it = copies_.made.find(path_); it != copies_.made.end()) it->second = id_;
  Restamp();
  file_.Reset();
}

void PatchedWorkbooks::OpenFrom(const std::string& path, OpenedFile opened, Access access,
                                const WriteScope& writes) {
  if (path.empty()) {
    throw Error(kErrFileNotFound, "No workbook was picked: choose a workbook file first.");
  }
  // A copy SaveAs made is named by the full path it was made at.
  const std::string full = copies_.made.count(path) != 0 ? path : files::Resolve(path);
  if (IsOpenAlready(
          open_.size(), [&](std::size_t i) -> const std::string& { return open_[i]->path(); }, full,
          Quoted)) {
    return;
  }
  std::string save_refusal;
  if (access == Access::kReadOnly) {
    save_refusal = " was opened read-only, so it is not saved to its own file.";
  } else if (platform::MayWrite(full)) {
    save_refusal = " cannot be saved: its file is read-only.";
  }
  std::unique_ptr<PatchedBook> book;
  if (closed_copy_ && closed_copy_->path() == full && closed_copy_->StillItsFile()) {
    book = std::move(closed_copy_);
    book->Reopened(std::move(save_refusal));
  } else {
    book = Make(full, std::move(save_refusal), std::move(opened));
  }
  closed_copy_.reset();
  book->CheckWritesOnce(writes);
  open_.push_back(std::move(book));
}

void PatchedWorkbooks::Close() {
  closed_copy_.reset();
  for (auto& book : open_) {
    // A book with unsaved writes is not kept, since they must not come back at the next open. Of
    // several unwritten copies the last opened one stays.
    if (!book->Written() && copies_.made.count(book->path()) != 0) closed_copy_ = std::move(book);
  }
  open_.clear();
}

Workbook& PatchedWorkbooks::Get(const std::string& name) {
  for (const auto& book : open_) {
    if (book->name() == name) return *book;
  }
  ThrowNoSuchWorkbook(name);
}

bool PatchedWorkbooks::IsOpen(const std::string& name) {
  for (const auto& book : open_) {
    if (book->name() == name) return true;
  }
  return false;
}

}  // namespace solvane::sheet
