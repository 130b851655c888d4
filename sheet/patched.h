// What the engines that patch a workbook file in our own process (xls,
// xlsx, ods) share: a workbook that stands for one file, read whole at the open
// and replaced whole at a save, and the collection of them.
//
// SaveAs copies the very file the open read, through the descriptor the open
// kept, whatever the path names by then; the copy is created exclusively,
// with the opened file's permission bits and writable by its owner. A save
// writes a new file in the same folder and renames it over the old one
// (files::ReplaceBy), so a failed save leaves the file as it was. The copy's
// bytes go to the disk once, as the copy ends up: with the save that
// replaces them, or with a save that has nothing to write. A copy
// SaveAs made is opened again only while it is that file: one replaced by
// another file or a link in the meantime is refused.
#ifndef SOLVANE_SHEET_PATCHED_H_
#define SOLVANE_SHEET_PATCHED_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "sheet/address.h"
#include "sheet/cleanup.h"
#include "sheet/engine.h"
#include "sheet/files.h"
#include "sheet/pending_rows.h"
#include "sheet/sheet.h"

namespace solvane::sheet {

// Replays the writes `writes` plans into `sheet`, the sheet it names as the
// file holds it, calling `check` with each in turn; `check` throws to
// decline. Nothing without a plan.
void ReplayPlannedWrites(const WriteScope& writes, Worksheet& sheet,
                         const std::function<void(CellRef cell, const WriteValue& value)>& check);

// The copies one engine instance made, by full path, as made or last saved,
// and the latest of them, which a signal that ends the program names as left
// behind.
struct MadeCopies {
  cleanup::Registration kept;
  std::map<std::string, files::FileId> made;
};

class PatchedBook : public Workbook {
 public:
  // `file.file`, when open, is the file at `path`, read rather than opened
  // again (its bytes are `file.whole`, when read already).
  // `save_refusal`, when not empty, is why Save refuses: the end of a
  // sentence that begins with the workbook's quoted name.
  PatchedBook(std::string path, std::string save_refusal, MadeCopies& copies, OpenedFile file);
  // Flushes a copy SaveAs made that no save has flushed, as far as it can.
  ~PatchedBook() override;

  const std::string& path() const { return path_; }
  std::string name() const;
  std::string FullName() const override { return path_; }

  // Copies the file, then stores what was written into the copy.
  void SaveAs(const std::string& target) override;
  // Stores what was written, unless the open refused saving.
  void Save() override;

  // Declines the workbook when a cell `writes` plans to write holds what a
  // write could not replace.
  virtual void CheckWrites(const WriteScope& writes) = 0;
  // CheckWrites, unless this workbook, unwritten since, passed it with the
  // same plan of a plain function (the run's): a copy SaveAs made is
  // opened again as it was read, and the same replay would judge it alike.
  void CheckWritesOnce(const WriteScope& writes);
  // Whether anything was written that a save must store.
  virtual bool Written() const = 0;
  // The error of Sheets for a name no sheet of the workbook has.
  [[noreturn]] void NoSuchSheet(std::u16string_view sheet) const;
  // Whether the file at this workbook's path is still the one it stands for,
  // as it was when this read, made or saved it.
  bool StillItsFile() const;
  // The workbook opened again, as Open would make it: with `save_refusal`.
  void Reopened(std::string save_refusal) { save_refusal_ = std::move(save_refusal); }

 protected:
  // The bytes of the file, as ReadFile gives them, for the workbook to load.
  // `format` names the kind of workbook read ("an Excel 97-2003 workbook"),
  // for the message on a file over kMaxWorkbookBytes.
  std::string ReadFile(const char* format);

  // Writes the workbook with its writes over its own file, through Replace.
  virtual void Store() = 0;
  // Replaces the file with what `write` puts into the file it is given (it
  // gives no error or the system's reason for a failure, as
  // files::ReplaceBy says); the file read is let go, so that a later use
  // reads the new one.
  void Replace(const std::function<std::error_code(platform::File& file)>& write);

 private:
  std::string path_;
  std::string save_refusal_;
  MadeCopies& copies_;
  // Stamps the file at path_ as it now is.
  void Restamp();

  using PlanFunction = void (*)(Worksheet&, CellWriter&);
  PlanFunction checked_plan_ = nullptr;
  std::u16string checked_sheet_;

  // Flushes the copy SaveAs made to the disk, unless a save has since.
  void FlushCopy();
  bool unflushed_ = false;  // a copy SaveAs made, not yet flushed

  platform::File file_;               // the file as it was read
  std::optional<std::string> whole_;  // its bytes, read already, for the first ReadFile
  files::FileId id_;
  cleanup::FileStamp stamp_;  // the file as read, made or last saved
  std::filesystem::perms permissions_ = static_cast<std::filesystem::perms>(0644);
};

// The collection of an engine's PatchedBooks: Open resolves the path,
// keeps a workbook that is open already, and lets the engine make the rest.
// A copy SaveAs made that is closed unwritten is kept as it was read: opened
// again while its file is still that copy, it is not read a second time.
class PatchedWorkbooks : public EngineWorkbooks {
 public:
  void Open(const std::string& path, Access access) override { Open(path, access, {}); }
  void Open(const std::string& path, Access access, const WriteScope& writes) override {
    OpenFrom(path, OpenedFile{}, access, writes);
  }
  void OpenFrom(const std::string& path, OpenedFile opened, Access access,
                const WriteScope& writes) override;

  Workbook& Get(const std::string& name) override;
  void Close() override;
  bool IsOpen(const std::string& name) override;

 protected:
  // Makes the workbook of the file `full`, loaded, as PatchedBook's
  // constructor takes its arguments.
  virtual std::unique_ptr<PatchedBook> Make(const std::string& full, std::string save_refusal,
                                            OpenedFile file) = 0;
  MadeCopies copies_;

 private:
  std::vector<std::unique_ptr<PatchedBook>> open_;
  std::unique_ptr<PatchedBook> closed_copy_;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_PATCHED_H_
