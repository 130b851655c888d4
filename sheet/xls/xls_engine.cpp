#include "sheet/xls/xls_engine.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/cleanup.h"
#include "sheet/compound_file.h"
#include "sheet/files.h"
#include "sheet/names.h"
#include "sheet/sniff.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/workbook_stream.h"

namespace solvane::sheet {

namespace {

using files::Quoted;

// The bytes of the workbook file open at `file` (opened here when it is
// not), whose path is `path`, with the file's identity and rights as it was
// read. `file` stays open: a copy is made from it later, the file read,
// whatever the path names by then.
std::string ReadWhole(const std::string& path, files::OpenFd& file, files::FileId& id,
                      mode_t& mode) {
  if (file.get() < 0) file = files::OpenFd(files::OpenWorkbookToRead(path));
  const int fd = file.get();
  // Missing, unreadable, empty and odd files fail as every engine fails them.
  const struct stat info = files::CheckOpenWorkbook(fd, path);
  int error = 0;
  std::string bytes;
  if (error == 0 && info.st_size > kMaxWorkbookBytes) {
    throw Error(kErrNotWorkbook,
                "The workbook " + Quoted(path) + " is " + std::to_string(info.st_size >> 20) +
                    " MB, more than the " + std::to_string(kMaxWorkbookBytes >> 20) +
                    " MB an Excel 97-2003 workbook is read up to. Save the sheets it needs in "
                    "a smaller workbook and pick that one.");
  }
  if (error == 0) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got =
          ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
  }
  if (error != 0) {
    throw Error(kErrFileNotFound,
                "The workbook " + Quoted(path) + " cannot be read: " + std::strerror(error) + ".");
  }
  id = {info.st_dev, info.st_ino};
  mode = info.st_mode;
  return bytes;
}

}  // namespace

// ---- Book and sheet ---------------------------------------------------------

class XlsWorkbooks::Book : public Workbook {
 public:
  // `file`, when open, is the file at `path`, read rather than opened again.
  Book(std::string path, std::string save_refusal, cleanup::Registration& kept,
       std::map<std::string, files::FileId>& made, files::OpenFd file)
      : path_(std::move(path)),
        save_refusal_(std::move(save_refusal)),
        kept_(kept),
        made_(made),
        file_(std::move(file)) {
    Load();
  }

  // Declines the workbook when the cells `writes` names hold what a write
  // could not replace.
  void CheckWrites(const WriteScope& writes) {
    if (writes.sheet.empty()) return;
    const int index = Stream().FindWorksheet(writes.sheet);
    if (index >= 0) {
      Stream().DeclineFormulasIn(index, writes.first_column - 1, writes.last_column - 1);
    }
  }

  const std::string& path() const { return path_; }
  std::string FullName() const override { return path_; }
  std::string name() const { return FileNameOf(path_); }

  void SaveAs(const std::string& target) override {
    if (target.empty()) throw Error(kErrCannotWrite, "No file name was given for the copy.");
    cleanup::Registration kept;
    // The copy keeps the picked file's rights, and its owner may write it:
    // the run saves into it, also when the picked workbook is read-only.
    const files::FileId made = files::CopyToNew(file_.get(), target, mode_ | S_IWUSR, kept);
    kept_ = std::move(kept);
    // The workbook now stands for the new file, which is ours to write.
    path_ = target;
    id_ = made;
    made_[target] = made;
    save_refusal_.clear();
    if (Stream().Written()) Store();
  }

  Worksheet& Sheets(std::u16string_view name) override {
    const int index = Stream().FindWorksheet(name);
    if (index < 0) {
      throw Error(kErrNoSuchSheet, "The workbook " + Quoted(this->name()) + " has no sheet " +
                                       Quoted(ToUtf8(name)) + ".");
    }
    std::unique_ptr<Sheet>& sheet = sheets_[index];
    if (!sheet) sheet = std::make_unique<Sheet>(*this, index);
    return *sheet;
  }

  void Save() override {
    if (!save_refusal_.empty()) {
      throw Error(kErrCannotWrite, "The workbook " + Quoted(name()) + save_refusal_);
    }
    if (Stream().Written()) Store();
  }

 private:
  class Sheet : public Worksheet {
   public:
    Sheet(Book& book, int index) : book_(book), index_(index) {}
    CellValue Read(std::string_view address) override {
      const CellRef cell = ParseAddress(address);
      return book_.Stream().Read(index_, cell.row - 1, cell.column - 1);
    }
    void Write(std::string_view address, const WriteValue& value) override {
      const CellRef cell = ParseAddress(address);
      book_.Stream().Write(index_, cell.row - 1, cell.column - 1, value);
    }

   private:
    Book& book_;
    int index_;
  };

  void Load() {
    // Encryption is told from the container once it has passed the
    // compound-file checks.
    std::string bytes = ReadWhole(path_, file_, id_, mode_);
    // A copy this engine made is opened only while it is that file: one
    // replaced by another file or a link in the meantime is not read.
    if (auto it = made_.find(path_); it != made_.end() && it->second != id_) {
      throw Error(kErrCannotWrite, "The copy " + Quoted(path_) +
                                       " was replaced by another file or a link after it was "
                                       "made, so it was not opened; nothing was written to it.");
    }
    const std::string shown = name();
    if (!StartsAsCompoundFile(bytes)) {
      if (bytes.size() >= 4 && xls::IsBof(xls::U16(bytes, 0))) {
        // A raw old worksheet: no container, its records from the first byte.
        if (auto how = FilePassIn(bytes, false)) ThrowEncrypted(path_, *how);
        throw XlsDeclined(XlsDeclined::OlderFormat(Quoted(shown)));
      }
      throw Error(kErrNotWorkbook, Quoted(shown) + " is not an Excel 97-2003 workbook.");
    }
    container_ = ReadCompoundFileFromBytes(bytes, shown);
    bytes = std::string();
    if (auto how = EncryptionOf(container_)) ThrowEncrypted(path_, *how);
    CfbEntry* workbook = container_.FindStream("Workbook");
    if (workbook == nullptr) {
      if (container_.FindStream("Book")) throw XlsDeclined(XlsDeclined::OlderFormat(Quoted(shown)));
      throw Error(kErrNotWorkbook,
                  Quoted(shown) + " is not a workbook: the file holds no workbook stream.");
    }
    stream_ = std::make_unique<xls::WorkbookStream>(std::move(workbook->bytes), shown);
    workbook->bytes.clear();
  }

  // The workbook as its file now holds it. After a save the file is read
  // again only when the workbook is used again, which a run never does.
  xls::WorkbookStream& Stream() {
    if (!stream_) Load();
    return *stream_;
  }

  // Writes the workbook with its writes over its own file, by way of a new
  // file in the same folder, and reads it back as it now stands.
  void Store() {
    std::string stream = stream_->Serialize();
    CompoundFile out = container_;
    CfbEntry* workbook = out.FindStream("Workbook");
    workbook->bytes = std::move(stream);
    // Readers look the stream up by this name; some know no other spelling.
    workbook->name = "Workbook";
    if (stream_->DualStream() || out.FindStream("Book") != nullptr) {
      // The Excel 5.0/95 copy of the workbook would no longer match it.
      auto& children = out.root.children;
      children.erase(std::remove_if(children.begin(), children.end(),
                                    [](const CfbEntry& e) {
                                      return !e.is_storage && e.name.size() == 4 &&
                                             strncasecmp(e.name.c_str(), "Book", 4) == 0;
                                    }),
                     children.end());
    }
    id_ = files::ReplaceBy(path_, id_, [&](int fd) {
      WriteCompoundFile(out, fd);
      return 0;
    });
    if (auto it = made_.find(path_); it != made_.end()) it->second = id_;
    file_.Reset();  // the file read is replaced; a later use reads the new one
    stream_.reset();
  }

  std::string path_;
  std::string save_refusal_;
  cleanup::Registration& kept_;
  std::map<std::string, files::FileId>& made_;
  files::OpenFd file_;  // the file as it was read
  files::FileId id_;
  mode_t mode_ = 0644;
  CompoundFile container_;
  std::unique_ptr<xls::WorkbookStream> stream_;
  std::map<int, std::unique_ptr<Sheet>> sheets_;
};

// ---- The collection ---------------------------------------------------------

XlsWorkbooks::XlsWorkbooks() = default;
XlsWorkbooks::~XlsWorkbooks() = default;

void XlsWorkbooks::Open(const std::string& path, Access access) { Open(path, access, {}); }

void XlsWorkbooks::Open(const std::string& path, Access access, const WriteScope& writes) {
  OpenFrom(path, -1, access, writes);
}

void XlsWorkbooks::OpenFrom(const std::string& path, int opened, Access access,
                            const WriteScope& writes) {
  files::OpenFd file(opened);
  if (path.empty()) {
    throw Error(kErrFileNotFound, "No workbook was picked: choose a workbook file first.");
  }
  // A copy SaveAs made is named by the full path it was made at.
  const std::string full = made_.count(path) != 0 ? path : files::Resolve(path);
  if (IsOpenAlready(
          open_.size(), [&](std::size_t i) -> const std::string& { return open_[i]->path(); }, full,
          Quoted)) {
    return;
  }
  std::string save_refusal;
  if (access == Access::kReadOnly) {
    save_refusal = " was opened read-only, so it is not saved to its own file.";
  } else if (::access(full.c_str(), W_OK) != 0) {
    save_refusal = " cannot be saved: its file is read-only.";
  }
  auto book = std::make_unique<Book>(full, save_refusal, kept_, made_, std::move(file));
  book->CheckWrites(writes);
  open_.push_back(std::move(book));
}

Workbook& XlsWorkbooks::Get(const std::string& name) {
  for (const auto& book : open_) {
    if (book->name() == name) return *book;
  }
  throw Error(kErrNoSuchWorkbook, "No open workbook is named " + Quoted(name) + ".");
}

void XlsWorkbooks::Close() { open_.clear(); }

bool XlsWorkbooks::IsOpen(const std::string& name) const {
  for (const auto& book : open_) {
    if (book->name() == name) return true;
  }
  return false;
}

}  // namespace solvane::sheet
