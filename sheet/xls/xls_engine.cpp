#include "sheet/xls/xls_engine.h"

#include <algorithm>
#include <map>

#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/compound/compound_file.h"
#include "sheet/sniff.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/file_pass.h"
#include "sheet/xls/workbook_stream.h"

namespace solvane::sheet {

using files::Quoted;

// ---- Book and sheet ---------------------------------------------------------

class XlsWorkbooks::Book : public PatchedBook {
 public:
  Book(std::string path, std::string save_refusal, MadeCopies& copies, OpenedFile file)
      : PatchedBook(std::move(path), std::move(save_refusal), copies, std::move(file)) {
    Load();
  }

  void CheckWrites(const WriteScope& writes) override {
    if (writes.sheet.empty()) return;
    const int index = Stream().FindWorksheet(writes.sheet);
    // A sheet with nothing a check refuses passes whatever the plan writes
    // and reads, without replaying it.
    if (index < 0 || Stream().NothingRefused(index)) return;
    ReplayPlannedWrites(writes, Sheets(writes.sheet), [&](CellRef cell, const WriteValue&) {
      Stream().CheckWrite(index, cell.row - 1, cell.column - 1);
    });
  }

  Worksheet& Sheets(std::u16string_view name) override {
    const int index = Stream().FindWorksheet(name);
    if (index < 0) NoSuchSheet(name);
    std::unique_ptr<Sheet>& sheet = sheets_[index];
    if (!sheet) sheet = std::make_unique<Sheet>(*this, index);
    return *sheet;
  }

  bool Written() const override { return stream_ && stream_->Written(); }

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
    std::string bytes = ReadFile("an Excel 97-2003 workbook");
    const std::string shown = name();
    if (!StartsAsCompoundFile(bytes)) {
      if (bytes.size() >= 4 && xls::IsBof(xls::U16(bytes, 0))) {
        // A raw old worksheet: no container, its records from the first byte.
        if (auto how = xls::FilePassIn(bytes, false)) ThrowEncrypted(path(), *how);
        throw XlsDeclined(XlsDeclined::OlderFormat(Quoted(shown)));
      }
      throw Error(kErrNotWorkbook, Quoted(shown) + " is not an Excel 97-2003 workbook.");
    }
    CompoundFile container = ReadCompoundFileFromBytes(bytes, shown);
    if (auto how = xls::EncryptionOf(container)) ThrowEncrypted(path(), *how);
    CfbEntry* workbook = container.FindStream("Workbook");
    if (workbook == nullptr) {
      if (container.FindStream("Book")) throw XlsDeclined(XlsDeclined::OlderFormat(Quoted(shown)));
      throw Error(kErrNotWorkbook,
                  Quoted(shown) + " is not a workbook: the file holds no workbook stream.");
    }
    stream_name_ = workbook->name;
    has_book_ = container.FindStream("Book") != nullptr;
    stream_ = std::make_unique<xls::WorkbookStream>(std::move(workbook->bytes), shown);
    // A save copies the file's own sectors: its bytes are kept, the other
    // streams' copies let go.
    original_ = std::move(bytes);
  }

  // The workbook as its file now holds it. After a save the file is read
  // again only when the workbook is used again, which a run never does.
  xls::WorkbookStream& Stream() {
    if (!stream_) Load();
    return *stream_;
  }

  // Writes the workbook with its writes over its own file, by way of a new
  // file in the same folder, and reads it back as it now stands.
  void Store() override {
    CompoundChanges changes;
    changes.stream = stream_name_;
    changes.bytes = stream_->Serialize();
    // Readers look the stream up by this name; some know no other spelling.
    changes.name = "Workbook";
    // The Excel 5.0/95 copy of the workbook, which some dual-stream files
    // hold beside it, would no longer match it.
    if (has_book_) changes.removed.push_back("Book");
    Replace([&](platform::File& file) {
      WriteCompoundFileCopy(original_, changes, file);
      return std::error_code();
    });
    stream_.reset();
    original_ = std::string();
  }

  std::string original_;     // the file's bytes, as read
  std::string stream_name_;  // the workbook stream's name, as stored
  bool has_book_ = false;    // whether the file also holds an Excel 5.0/95 "Book" stream
  std::unique_ptr<xls::WorkbookStream> stream_;
  std::map<int, std::unique_ptr<Sheet>> sheets_;
};

// ---- The collection ---------------------------------------------------------

std::unique_ptr<PatchedBook> XlsWorkbooks::Make(const std::string& full, std::string save_refusal,
                                                OpenedFile file) {
  return std::make_unique<Book>(full, std::move(save_refusal), copies_, std::move(file));
}

// ---- The engine's row -------------------------------------------------------

namespace {

Probe ProbeXls(const FileStart& file) {
  return StartsAsCompoundFile(file.head()) ? Probe::Takes() : Probe::NotMine();
}

// A compound file is read only once it has passed the compound file layer's
// checks of its header, allocation table and directory; one that does not
// pass them, or is too big for a workbook, is left to whoever opens it.
std::optional<std::string> XlsEncryption(const FileStart& file) {
  if (!StartsAsCompoundFile(file.head())) {
    // A raw old worksheet: its records start at the first byte.
    return xls::FilePassIn(file.head(), false);
  }
  const std::string* bytes = file.Whole();
  if (bytes == nullptr) return std::nullopt;
  try {
    return xls::EncryptionOf(ReadCompoundFileFromBytes(*bytes, "the workbook"));
  } catch (const Error&) {
    return std::nullopt;  // no sound compound file: the engine says what it is
  }
}

}  // namespace

constinit const EngineDescriptor kXlsEngine = {.name = "xls",
                                               .probe = ProbeXls,
                                               .encryption = XlsEncryption,
                                               .make = MakeEngine<XlsWorkbooks>,
                                               .declines_to_fallback = true};

}  // namespace solvane::sheet
