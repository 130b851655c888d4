#include "sheet/ods/ods_engine.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/compound/compound_file.h"
#include "sheet/declined.h"
#include "sheet/names.h"
#include "sheet/package/package.h"
#include "sheet/package/xml.h"
#include "sheet/remedies.h"
#include "sheet/sniff.h"

namespace solvane::sheet {

using files::Quoted;
using package::Package;

namespace {

const char kContent[] = "content.xml";

// The character of `text` that an OpenDocument text cannot hold: what XML
// cannot hold, and a carriage return, which the format reads as a space.
std::optional<char16_t> UnwritableCharacter(std::u16string_view text) {
  for (char16_t c : text) {
    // A carriage return is below 0x20 and so is caught: u"a\rb" gives U+000D. Surrogates pass,
    // paired or lone.
    if ((c < 0x20 && c != u'\t' && c != u'\n') || c == 0xFFFE || c == 0xFFFF) return c;
  }
  return std::nullopt;
}

// The media type that the package's mimetype entry names, or "".
std::string MediaType(const Package& package) {
  const package::PackageEntry* type = package.Find("mimetype");
  return type != nullptr && !type->encrypted() && type->size < 256 ? package.Read("mimetype")
                                                                   : std::string();
}

bool IsSpreadsheetType(std::string_view media) {
  return media == ods::kSpreadsheetType || media == ods::kTemplateType;
}

// Whether any entry of `package` is encrypted: by the zip's own means, or as
// the manifest says OpenDocument encrypts an entry.
bool IsEncrypted(const Package& package) {
  for (const package::PackageEntry& entry : package.entries()) {
    if (entry.encrypted()) return true;
  }
  return package.Find("META-INF/manifest.xml") != nullptr &&
         package.Read("META-INF/manifest.xml").find("encryption-data") != std::string::npos;
}

const char kEncrypted[] = "an encrypted OpenDocument file";

// Whether `head`, the first bytes of a file, begin an OpenDocument package
// (its first entry is "mimetype") or a flat OpenDocument spreadsheet (an
// XML document whose root declares the spreadsheet type).
bool StartsAsOpenDocument(std::string_view head) {
  // A package's first entry, stored, is its "mimetype": the name is at 30.
  if (package::StartsAsZip(head)) {
    // A zip local header holds the length of the name at 26, low byte first, and the name at 30.
    // The size test must come first: it covers 30 + 8 = 38 bytes, and so the reads at 26 and 27 as
    // well.
    return head.size() >= 38 && static_cast<unsigned char>(head[26]) == 8 && head[27] == 0 &&
           head.substr(30, 8) == "mimetype";
  }
  const std::size_t root = head.find("<office:document");
  return head.find(ods::kOfficeNs) != std::string_view::npos &&
         head.find(ods::kSpreadsheetType) != std::string_view::npos &&
         (root != std::string_view::npos || head.find(":document ") != std::string_view::npos);
}

}  // namespace

class OdsWorkbooks::Book : public PatchedBook {
 public:
  Book(std::string path, std::string save_refusal, MadeCopies& copies, OpenedFile file)
      : PatchedBook(std::move(path), std::move(save_refusal), copies, std::move(file)) {
    Load();
  }

  // No cell a run writes is declined: a write into an array formula's
  // result, or to a locked cell of a protected table, is refused already
  // here, as spreadsheet programs refuse it. The replay reads the cells the
  // run reads, so that one saved without its formula's result declines the
  // workbook now.
  void CheckWrites(const WriteScope& writes) override {
    if (writes.sheet.empty()) return;
    const int index = Find(writes.sheet);
    if (index < 0) return;
    // A table with nothing the checks refuse passes whatever the plan
    // writes and reads, without replaying it.
    if (Whole(static_cast<std::size_t>(index)).NothingRefused(static_cast<std::size_t>(index))) {
      return;
    }
    Sheet& sheet = SheetAt(index);
    ReplayPlannedWrites(writes, sheet, [&](CellRef cell, const WriteValue&) { sheet.Check(cell); });
  }

  Worksheet& Sheets(std::u16string_view name) override {
    const int index = Find(name);
    // A miss must end here: SheetAt would take -1 as a key and make a Sheet whose unsigned index
    // is huge.
    if (index < 0) NoSuchSheet(name);
    return SheetAt(index);
  }

  bool Written() const override {
    // Counts buffered cells, not changed values: writing a cell's old value again makes the book
    // written. Store empties the buffers, so the answer is false again after a save.
    for (const auto& [index, sheet] : sheets_) {
      if (!sheet->pending().empty()) return true;
    }
    return false;
  }

 private:
  class Sheet : public Worksheet {
   public:
    Sheet(Book& book, int index) : book_(book), index_(static_cast<std::size_t>(index)) {}

    CellValue Read(std::string_view address) override {
      const CellRef cell = ParseAddress(address);
      if (const auto written = FindPending(pending_, cell)) return AsRead(*written);
      if (auto value = book_.Whole(index_).Read(index_, cell)) return *std::move(value);
      throw NoSavedResult(QuotedName(), Quoted(book_.name()), CellName(cell));
    }

    // Refuses a write into an array formula's result, and to a locked cell
    // of a protected table.
    void Check(CellRef cell) {
      const ods::Content& content = book_.Whole(index_);
      if (auto range = content.ArrayAt(index_, cell)) {
        throw PartOfArray(QuotedName(), Quoted(book_.name()), CellName(cell), *range);
      }
      if (content.table_protected(index_) && book_.Locked(content.StyleFor(index_, cell))) {
        throw SheetProtected(QuotedName(), Quoted(book_.name()), CellName(cell));
      }
    }

    void Write(std::string_view address, const WriteValue& value) override {
      const CellRef cell = ParseAddress(address);
      Check(cell);
      if (const auto* text = std::get_if<std::u16string_view>(&value)) {
        if (auto c = UnwritableCharacter(*text)) {
          char code[8];
          std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(*c));
          throw Error(kErrEngine, "Cell " + CellName(cell) + " of " + Quoted(book_.name()) +
                                      " cannot hold a text with the character U+" + code +
                                      ": an OpenDocument text has no such character.");
        }
      }
      BufferWrite(pending_, cell, value);
    }

    std::string QuotedName() { return Quoted(ToUtf8(book_.Loaded().table_name(index_))); }

    std::size_t index() const { return index_; }
    const PendingRows& pending() const { return pending_; }
    void Forget() { pending_.clear(); }

   private:
    Book& book_;
    std::size_t index_;
    PendingRows pending_;
  };

  int Find(std::u16string_view name) {
    const ods::Content& content = Loaded();
    return MatchSheetName(
        content.table_count(),
        [&](std::size_t i) -> std::optional<std::u16string_view> { return content.table_name(i); },
        name);
  }

  Sheet& SheetAt(int index) {
    // The map holds pointers and entries are not erased, so a Worksheet& given out by Sheets()
    // stays valid, with its pending cells, as long as the Book.
    std::unique_ptr<Sheet>& sheet = sheets_[index];
    if (!sheet) sheet = std::make_unique<Sheet>(*this, index);
    return *sheet;
  }

  bool Locked(const std::string& style) {
    // Built at the first question after a load and kept until Store. A style in content.xml may
    // have its parent in styles.xml, so both parts go into one CellStyles; a flat document has
    // them all in its one XML.
    if (!styles_) {
      styles_.emplace();
      if (package_) {
        if (package_->Find("styles.xml") != nullptr) {
          styles_->Read(package_->Read("styles.xml"), package_->name(), "styles.xml");
        }
        styles_->Read(content_->xml(), package_->name(), kContent);
      } else {
        styles_->Read(content_->xml(), shown_, "the document");
      }
    }
    return styles_->Locked(style);
  }

  // The content with table `index` read whole: a table the open left out
  // is read now, from the part again.
  const ods::Content& Whole(std::size_t index) {
    const ods::Content& content = Loaded();
    if (content.table_whole(index)) return content;
    whole_.insert(content.table_start(index));
    ReadContent();
    return *content_;
  }

  // The content from the part (or the flat document), its large tables
  // left out but those asked for whole.
  void ReadContent() {
    const bool flat = !package_;
    content_.emplace(
        ods::Content::Read(original_, shown_, flat ? "the document" : kContent, flat, whole_));
  }

  void Load() {
    std::string bytes = ReadFile("an OpenDocument spreadsheet");
    const std::string quoted = Quoted(name());
    shown_ = "The workbook " + quoted;
    if (StartsAsCompoundFile(bytes)) {
      // An encrypted Office Open XML package is a compound file, and an
      // Excel 97-2003 workbook; neither is this engine's to read.
      CompoundFile container = ReadCompoundFileFromBytes(bytes, name());
      if (auto how = EncryptionOf(container)) ThrowEncrypted(path(), *how);
      throw NotOpenDocument(kErrNotWorkbook, quoted + " is not an OpenDocument spreadsheet: " +
                                                 remedy::kRunAuto + ".");
    }
    if (!package::StartsAsZip(bytes)) {
      // A flat document: the whole file is its content.
      flat_ = std::move(bytes);
      original_ = [this](const package::ContentSink& sink) { sink(flat_); };
      ReadContent();
      return;
    }
    package_.emplace(std::move(bytes), shown_, package::EntryNames::kExact);
    const std::string media = MediaType(*package_);
    if (!IsSpreadsheetType(media)) {
      throw NotOpenDocument(kErrNotWorkbook,
                            quoted + " is not an OpenDocument spreadsheet: its package names " +
                                (media.empty() ? std::string("no spreadsheet type")
                                               : "the type " + package::Clipped(media)) +
                                ". " + remedy::Sentence(remedy::kRunAuto));
    }
    if (IsEncrypted(*package_)) ThrowEncrypted(path(), kEncrypted);
    if (package_->Find(kContent) == nullptr) {
      throw package::NotWorkbook(shown_, "its package has no content.xml");
    }
    original_ = [this](const package::ContentSink& sink) { package_->ReadStream(kContent, sink); };
    ReadContent();
  }

  // The content as the file now holds it. After a save the file is read
  // again only when the workbook is used again, which a run never does.
  const ods::Content& Loaded() {
    if (!content_) Load();
    return *content_;
  }

  void Store() override {
    Loaded();
    for (const auto& [index, sheet] : sheets_) {
      if (!sheet->pending().empty()) Whole(sheet->index());
    }
    // The written tables rewritten in one pass over the part, every other
    // byte kept.
    std::map<std::size_t, const PendingRows*> written;
    for (const auto& [index, sheet] : sheets_) {
      if (!sheet->pending().empty()) written.emplace(sheet->index(), &sheet->pending());
    }
    const package::ContentSource rewritten = [&](const package::ContentSink& sink) {
      content_->WriteRewritten(written, original_, sink);
    };
    if (package_) {
      package::PackageChanges changes;
      changes.streamed[kContent] = rewritten;
      Replace([&](platform::File& file) {
        package_->Write(file, changes);
        return std::error_code();
      });
    } else {
      Replace([&](platform::File& file) {
        std::error_code failed;
        rewritten([&](std::string_view piece) {
          if (!failed) failed = platform::WriteAll(file, piece);
        });
        return failed;
      });
    }
    for (auto& [index, sheet] : sheets_) sheet->Forget();
    package_.reset();
    content_.reset();
    styles_.reset();
    flat_.clear();
    whole_.clear();
  }

  std::string shown_;
  std::optional<Package> package_;
  std::string flat_;  // a flat document's bytes
  // The content part's bytes, as they stand in the file.
  package::ContentSource original_;
  // The tables asked for whole, by where they begin in the part.
  std::set<std::uint64_t> whole_;
  std::optional<ods::Content> content_;
  std::optional<ods::CellStyles> styles_;
  std::map<int, std::unique_ptr<Sheet>> sheets_;
};

std::unique_ptr<PatchedBook> OdsWorkbooks::Make(const std::string& full, std::string save_refusal,
                                                OpenedFile file) {
  return std::make_unique<Book>(full, std::move(save_refusal), copies_, std::move(file));
}

// ---- The engine's row -------------------------------------------------------

namespace {

// The package of a zip file, or nothing when it cannot be read as one.
std::optional<Package> PackageOf(const FileStart& file) {
  const std::string* bytes = file.Whole();
  if (bytes == nullptr || !package::StartsAsZip(*bytes)) return std::nullopt;
  try {
    return Package(*bytes, "", package::EntryNames::kExact);
  } catch (const Error&) {
    return std::nullopt;
  }
}

Probe ProbeOds(const FileStart& file) {
  if (StartsAsOpenDocument(file.head())) return Probe::Takes();
  if (!package::StartsAsZip(file.head())) return Probe::NotMine();
  // A package whose mimetype entry is not its first.
  std::optional<Package> package = PackageOf(file);
  return package && IsSpreadsheetType(MediaType(*package)) ? Probe::Takes() : Probe::NotMine();
}

std::optional<std::string> OdsEncryption(const FileStart& file) {
  if (!package::StartsAsZip(file.head())) return std::nullopt;
  std::optional<Package> package = PackageOf(file);
  if (package && package->Find("META-INF/manifest.xml") != nullptr && IsEncrypted(*package)) {
    return std::string(kEncrypted);
  }
  return std::nullopt;
}

}  // namespace

constinit const EngineDescriptor kOdsEngine = {.name = "ods",
                                               .probe = ProbeOds,
                                               .encryption = OdsEncryption,
                                               .make = MakeEngine<OdsWorkbooks>,
                                               .declines_to_fallback = true};

}  // namespace solvane::sheet
