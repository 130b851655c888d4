#include "sheet/xlsx/xlsx_engine.h"

#include <unistd.h>

#include <map>
#include <set>

#include "interpret/column_map.h"
#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/compound_file.h"
#include "sheet/declined.h"
#include "sheet/names.h"
#include "sheet/package/package.h"
#include "sheet/sniff.h"
#include "sheet/xlsx/parts.h"
#include "sheet/xlsx/worksheet.h"

namespace solvane::sheet {

using files::Quoted;
using package::Package;
using package::PackageChanges;
using package::StartsAsZip;

namespace {

const char kClearIt[] = "change that cell in a spreadsheet program, or run on a copy without it";

std::string Address(CellRef cell) { return ColumnLetters(cell.column) + std::to_string(cell.row); }

}  // namespace

namespace {

// Whether a zip archive that cannot be read names an Open XML package's
// content types, as every such package does: a damaged workbook is this
// engine's to refuse, any other archive (an OpenDocument file that holds
// what this engine's checks refuse) another engine's to judge.
bool NamesContentTypes(std::string_view bytes) {
  return bytes.find("[Content_Types].xml") != std::string_view::npos;
}

}  // namespace

bool IsSpreadsheetMlFile(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxWorkbookBytes) {
    return false;
  }
  std::string bytes;
  if (files::ReadFromStart(fd, static_cast<std::size_t>(info.st_size), bytes) != 0 ||
      !StartsAsZip(bytes)) {
    return false;
  }
  const bool named = NamesContentTypes(bytes);
  try {
    return xlsx::KindOf(Package(std::move(bytes), "")) != xlsx::PackageKind::kOther;
  } catch (const Error&) {
    return named;
  }
}

// ---- Book and sheet ---------------------------------------------------------

class XlsxWorkbooks::Book : public PatchedBook {
 public:
  Book(std::string path, std::string save_refusal, MadeCopies& copies, files::OpenFd file)
      : PatchedBook(std::move(path), std::move(save_refusal), copies, std::move(file)) {
    Load();
  }

  void CheckWrites(const WriteScope& writes) override {
    if (writes.sheet.empty()) return;
    const int index = Find(writes.sheet);
    if (index < 0) return;
    Sheet& sheet = SheetAt(index);
    ReplayPlannedWrites(writes, sheet, [&](CellRef cell, const WriteValue&) { sheet.Check(cell); });
  }

  Worksheet& Sheets(std::u16string_view name) override {
    const int index = Find(name);
    if (index < 0) NoSuchSheet(name);
    return SheetAt(index);
  }

  bool Written() const override {
    for (const auto& [index, sheet] : sheets_) {
      if (!sheet->pending().empty()) return true;
    }
    return false;
  }

 private:
  class Sheet : public Worksheet {
   public:
    Sheet(Book& book, int index) : book_(book), index_(index) {}

    CellValue Read(std::string_view address) override {
      const CellRef cell = ParseAddress(address);
      if (const PendingCell* written = FindPending(pending_, cell)) return AsRead(*written);
      return Part().Read(cell, book_.shared_, book_.workbook_.date1904);
    }

    // Declines the workbook when `cell` holds what a write could not
    // replace; refuses a locked cell of a protected sheet.
    void Check(CellRef cell) {
      if (auto reason = Part().Unwritable(cell)) Decline(cell, *reason);
      for (const xlsx::CellRange& header : headers()) {
        if (header.Holds(cell)) Decline(cell, "heads a column of a table");
      }
      if (Part().Protected() && book_.Locked(Part().StyleFor(cell))) {
        throw SheetProtected(Quoted(ToUtf8(Entry().name)), Quoted(book_.name()), Address(cell));
      }
    }

    void Write(std::string_view address, const WriteValue& value) override {
      const CellRef cell = ParseAddress(address);
      Check(cell);
      BufferWrite(pending_, cell, value);
    }

    [[noreturn]] void Decline(CellRef cell, const std::string& reason) {
      throw Declined("Cell " + Address(cell) + " of sheet " + Quoted(ToUtf8(Entry().name)) +
                         " of " + Quoted(book_.name()) + " " + reason +
                         ", which the engine for Excel workbooks does not replace on its own.",
                     kClearIt);
    }

    const xlsx::SheetEntry& Entry() const { return book_.workbook_.sheets[static_cast<std::size_t>(index_)]; }
    const PendingRows& pending() const { return pending_; }
    void Forget() {
      pending_.clear();
      part_.reset();
      headers_.clear();
    }

    const xlsx::WorksheetPart& Part() {
      if (!part_) Load();
      return *part_;
    }
    const std::vector<xlsx::CellRange>& headers() {
      Part();
      return headers_;
    }

   private:

    void Load() {
      book_.Loaded();  // the workbook as its file now holds it
      const std::string& part = Entry().part;
      part_.emplace(xlsx::ReadPart(*book_.package_, part), book_.package_->name(), part,
                    book_.shared_.size());
      // The header rows of the sheet's tables, whose cells must keep the
      // names of the table's columns.
      const xlsx::Relationships relationships = xlsx::ReadRelationships(*book_.package_, part);
      for (const std::string& id : part_->table_parts()) {
        const xlsx::Relationship* table = relationships.Find(id);
        if (table == nullptr || table->target.empty()) {
          throw package::NotWorkbook(book_.package_->name(),
                                     "a table of its worksheet " + part + " is missing");
        }
        if (auto header = TableHeader(xlsx::ReadPart(*book_.package_, table->target), table->target)) {
          headers_.push_back(*header);
        }
      }
    }

    std::optional<xlsx::CellRange> TableHeader(const std::string& xml, const std::string& part) {
      struct Reader : package::XmlHandler {
        std::optional<xlsx::CellRange> header;
        bool table = false;  // the root is a table
        void Start(const package::XmlStart& tag) override {
          if (tag.depth == 1) table = tag.name.Is(xlsx::kMainNs, "table");
          if (tag.depth != 1 || !table) return;
          auto range = xlsx::ParseRange(tag.Attribute({}, "ref").value_or(""));
          if (range && tag.Attribute({}, "headerRowCount").value_or("1") != "0") {
            header = xlsx::CellRange{range->first, {range->last.column, range->first.row}};
          }
        }
      } reader;
      package::ReadXml(xml, book_.package_->name(), part, reader);
      // A table relationship that names another part (the calculation
      // chain, say, which a save may take out) names no table.
      if (!reader.table) {
        throw package::NotWorkbook(book_.package_->name(),
                                   "a table of its worksheet " + Entry().part + " is no table");
      }
      return reader.header;
    }

    Book& book_;
    int index_;
    std::optional<xlsx::WorksheetPart> part_;
    std::vector<xlsx::CellRange> headers_;
    PendingRows pending_;
  };

  int Find(std::u16string_view name) {
    Loaded();
    const auto& sheets = workbook_.sheets;
    return MatchSheetName(
        sheets.size(),
        [&](std::size_t i) -> std::optional<std::u16string_view> {
          if (sheets[i].part.empty()) return std::nullopt;
          return sheets[i].name;
        },
        name);
  }

  Sheet& SheetAt(int index) {
    std::unique_ptr<Sheet>& sheet = sheets_[index];
    if (!sheet) sheet = std::make_unique<Sheet>(*this, index);
    return *sheet;
  }

  bool Locked(std::uint32_t style) const { return style >= locked_.size() || locked_[style]; }

  void Load() {
    std::string bytes = ReadFile("an Excel workbook");
    const std::string shown = Quoted(name());
    if (StartsAsCompoundFile(bytes)) {
      // An encrypted package is a compound file; so is an Excel 97-2003 workbook.
      CompoundFile container = ReadCompoundFileFromBytes(bytes, name());
      if (auto how = EncryptionOf(container)) ThrowEncrypted(path(), *how);
      throw Error(kErrNotWorkbook, shown + " is an Excel 97-2003 workbook, which the engine for "
                                           "Excel 2007 and later workbooks does not read: run "
                                           "with the engine choice auto.");
    }
    if (!StartsAsZip(bytes)) {
      throw NotSpreadsheetMl(kErrNotWorkbook,
                             shown + " is not an Excel 2007 or later workbook: run with the "
                                     "engine choice auto.");
    }
    const bool named = NamesContentTypes(bytes);
    try {
      package_.emplace(std::move(bytes), "The workbook " + shown);
    } catch (const Error& error) {
      if (named) throw;
      throw NotSpreadsheetMl(error.number(), error.description());
    }
    if (xlsx::KindOf(*package_) == xlsx::PackageKind::kOther) {
      throw NotSpreadsheetMl(kErrNotWorkbook,
                             shown + " is not an Excel workbook: its package holds no "
                                     "SpreadsheetML workbook. Run with the engine choice auto.");
    }
    workbook_ = xlsx::ReadWorkbook(*package_);
    shared_ = xlsx::ReadSharedStrings(*package_, workbook_.shared_strings);
    locked_ = xlsx::ReadLockedFormats(*package_, workbook_.styles);
  }

  // The package as its file now holds it. After a save the file is read
  // again only when the workbook is used again, which a run never does.
  const Package& Loaded() {
    if (!package_) Load();
    return *package_;
  }

  void Store() override {
    PackageChanges changes;
    std::set<std::pair<std::string, std::string>> replaced_formulas;  // sheet id, address
    for (const auto& [index, sheet] : sheets_) {
      if (sheet->pending().empty()) continue;
      const xlsx::WorksheetPart& part = sheet->Part();
      changes.replaced[sheet->Entry().part] = part.Rewritten(sheet->pending());
      for (const auto& [row, cells] : sheet->pending()) {
        for (const PendingCell& cell : cells) {
          const CellRef at{cell.column, static_cast<int>(row)};
          if (part.HasFormula(at)) replaced_formulas.insert({sheet->Entry().sheet_id, Address(at)});
        }
      }
    }
    std::string workbook = xlsx::MarkedForRecalculation(workbook_);
    if (!replaced_formulas.empty() && !workbook_.calc_chain.empty()) {
      DropFromCalcChain(replaced_formulas, changes);
    }
    changes.replaced[workbook_.part] = std::move(workbook);
    Replace([&](int fd) {
      package_->Write(fd, changes);
      return 0;
    });
    for (auto& [index, sheet] : sheets_) sheet->Forget();
    package_.reset();
  }

  void DropFromCalcChain(const std::set<std::pair<std::string, std::string>>& cells,
                         PackageChanges& changes) {
    const std::string& chain = workbook_.calc_chain;
    std::optional<std::string> kept = xlsx::CalcChainWithout(*package_, chain, cells);
    if (kept && !kept->empty()) {
      changes.replaced[chain] = std::move(*kept);
      return;
    }
    // No entry left (or none that could keep its sheet): the chain goes, and
    // Excel makes it again.
    changes.removed.insert(chain);
    const xlsx::Relationships& relationships = workbook_.relationships;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    for (const xlsx::Relationship& r : relationships.list) {
      const package::PackageEntry* target = r.target.empty() ? nullptr : xlsx::FindPart(*package_, r.target);
      if (target != nullptr && target->name == chain) cuts.emplace_back(r.begin, r.end);
    }
    if (!cuts.empty()) {
      changes.replaced[relationships.part] =
          xlsx::WithoutRanges(xlsx::ReadPart(*package_, relationships.part), std::move(cuts));
    }
    const xlsx::ContentTypes types = xlsx::ReadContentTypes(*package_);
    std::string lower = chain;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto it = types.overrides.find(lower); it != types.overrides.end()) {
      const std::string name = xlsx::FindPart(*package_, "[Content_Types].xml")->name;
      changes.replaced[name] = xlsx::WithoutRanges(xlsx::ReadPart(*package_, name), {it->second});
    }
  }

  std::optional<package::Package> package_;
  xlsx::WorkbookPart workbook_;
  std::vector<std::u16string> shared_;
  std::vector<bool> locked_;
  std::map<int, std::unique_ptr<Sheet>> sheets_;
};

// ---- The collection ---------------------------------------------------------

std::unique_ptr<PatchedBook> XlsxWorkbooks::Make(const std::string& full, std::string save_refusal,
                                                files::OpenFd file) {
  return std::make_unique<Book>(full, std::move(save_refusal), copies_, std::move(file));
}

}  // namespace solvane::sheet
