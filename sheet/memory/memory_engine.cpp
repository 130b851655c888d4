/*
 * Keeps workbooks in memory: a MemoryDisk stands for the file system, and an open workbook is a
 * Book with its own copy of a file's content. Open copies that content in, Get and Sheets lead to
 * a sheet inside the copy, and Save or SaveAs copies the whole content back. Edits thus reach the
 * disk only through a save. Books hold the disk by reference, so it must outlive them.
 */
#include "sheet/memory/memory_engine.h"

#include <algorithm>

#include "interpret/utf.h"
#include "platform/path.h"
#include "sheet/names.h"

namespace solvane::sheet {

namespace {

// Get returns a reference, so a missing cell needs an object that outlives the call.
const StoredValue kEmpty;

// The folder of `path`, ending in its separator: any the system takes.
std::string Folder(const std::string& path) {
  const auto slash = platform::LastSeparator(path);
  // The separator stays: "/home/b.xls" gives "/home/", and SaveAs finds a read-only folder only
  // when it is listed in that form.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

CellValue MemorySheet::Read(std::string_view address) {
  const auto it = cells_.find(ParseAddress(address));
  if (it == cells_.end()) return std::monostate{};
  return std::visit(
      [](const auto& v) -> CellValue {
        using T = std::decay_t<decltype(v)>;
        // A cell stored as the 16-bit integer 7 reads as the double 7.0, while Get still shows the
        // integer.
        if constexpr (std::is_same_v<T, std::int16_t>) {
          return static_cast<double>(v);
        } else {
          return v;
        }
      },
      it->second);
}

void MemorySheet::Write(std::string_view address, const WriteValue& value) {
  StoredValue stored = std::visit(
      [](const auto& v) -> StoredValue {
        using T = std::decay_t<decltype(v)>;
        // A view's text belongs to the caller, so the cell takes a copy that lasts beyond the
        // call.
        if constexpr (std::is_same_v<T, std::u16string_view>) {
          return std::u16string(v);
        } else {
          return v;
        }
      },
      value);
  // The journal copies the value before the next line moves it into the cell; the other way round
  // it would record a moved-from value.
  journal_.push_back({std::string(address), stored});
  cells_[ParseAddress(address)] = std::move(stored);
}

void MemorySheet::Set(std::string_view address, StoredValue value) {
  // Unlike Write, this leaves no entry in the journal.
  cells_[ParseAddress(address)] = std::move(value);
}

const StoredValue& MemorySheet::Get(std::string_view address) const {
  const auto it = cells_.find(ParseAddress(address));
  return it == cells_.end() ? kEmpty : it->second;
}

bool MemoryDisk::Exists(const std::string& path) const {
  // A path listed as no workbook is taken too, so SaveAs refuses it.
  return files.count(path) != 0 || Contains(not_workbooks, path);
}

// An open workbook: a working copy of a file's content.
class MemoryWorkbooks::Book : public Workbook {
 public:
  Book(MemoryDisk& disk, std::string path, MemoryBook content, Access access)
      : disk_(disk), path_(std::move(path)), content_(std::move(content)), access_(access) {}

  const std::string& path() const { return path_; }
  std::string FullName() const override { return path_; }

  void SaveAs(const std::string& path) override {
    // Both checks come before any change, so a refused save leaves the book's path, access and
    // content as they were.
    if (disk_.Exists(path)) {
      throw Error(kErrFileExists,
                  "A file named \"" + path + "\" already exists; it was left as it is.");
    }
    if (Contains(disk_.readonly_folders, Folder(path))) {
      throw Error(kErrCannotWrite, "The folder \"" + Folder(path) + "\" cannot be written.");
    }
    disk_.files[path] = content_;
    path_ = path;
    // Later saves go to the new file, even when the book was opened read-only.
    access_ = Access::kReadWrite;
  }

  Worksheet& Sheets(std::u16string_view name) override {
    // The two lists run in step, so the index matched among the names picks the sheet.
    std::vector<MemorySheet*> sheets;
    std::vector<std::u16string_view> names;
    for (auto& [sheet_name, sheet] : content_.sheets) {
      names.push_back(sheet_name);
      sheets.push_back(&sheet);
    }
    const int index = MatchSheetName(
        names.size(), [&](std::size_t i) { return std::optional(names[i]); }, name);
    if (index < 0) {
      throw Error(kErrNoSuchSheet, "The workbook has no sheet named \"" + ToUtf8(name) + "\".");
    }
    return *sheets[static_cast<std::size_t>(index)];
  }

  void Save() override {
    if (access_ == Access::kReadOnly) {
      throw Error(kErrCannotWrite, "\"" + path_ + "\" was opened read-only and cannot be saved.");
    }
    disk_.files[path_] = content_;
  }

 private:
  MemoryDisk& disk_;
  std::string path_;
  MemoryBook content_;
  Access access_;
};

MemoryWorkbooks::MemoryWorkbooks(MemoryDisk& disk) : disk_(disk) {}
// Defaulted here, where Book is a complete type that can be destroyed.
MemoryWorkbooks::~MemoryWorkbooks() = default;

void MemoryWorkbooks::Open(const std::string& path, Access access) {
  if (path.empty()) throw Error(kErrFileNotFound, "No workbook was picked.");
  if (Contains(disk_.not_workbooks, path)) {
    throw Error(kErrNotWorkbook, "\"" + path + "\" is not a workbook.");
  }
  const auto it = disk_.files.find(path);
  if (it == disk_.files.end()) throw Error(kErrFileNotFound, "\"" + path + "\" does not exist.");
  // Appended piece by piece: `"\"" + std::string` makes GCC 12 warn of an
  // overlapping memcpy that cannot happen (-Wrestrict, a known false
  // positive of its inlined string insert).
  const auto quoted = [](std::string_view text) {
    std::string out(1, '"');
    out += text;
    out += '"';
    return out;
  };
  // An open book is kept with its unsaved edits and its first access mode, whatever `access` asks
  // now.
  if (IsOpenAlready(
          open_.size(), [&](std::size_t i) -> const std::string& { return open_[i]->path(); }, path,
          quoted)) {
    return;
  }
  open_.push_back(std::make_unique<Book>(disk_, path, it->second, access));
}

Workbook& MemoryWorkbooks::Get(const std::string& name) {
  for (const auto& book : open_) {
    if (FileNameOf(book->path()) == name) return *book;
  }
  throw Error(kErrNoSuchWorkbook, "No open workbook is named \"" + name + "\".");
}

// Unsaved edits are dropped, and references from Get or Sheets are no longer valid.
void MemoryWorkbooks::Close() { open_.clear(); }

}  // namespace solvane::sheet
