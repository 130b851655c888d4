#include "sheet/xlsx/xlsx_engine.h"

#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/compound/compound_file.h"
#include "sheet/declined.h"
#include "sheet/names.h"
#include "sheet/package/package.h"
#include "sheet/remedies.h"
#include "sheet/sniff.h"
#include "sheet/xlsx/formula.h"
#include "sheet/xlsx/parts.h"
#include "sheet/xlsx/worksheet.h"

namespace solvane::sheet {

using files::Quoted;
using package::Package;
using package::PackageChanges;
using package::StartsAsZip;

namespace {

const char kClearIt[] = "change that cell in a spreadsheet program, or run on a copy without it";

}  // namespace

namespace {

// Whether a zip archive that cannot be read names an Open XML package's
// content types, as every such package does: a damaged workbook is this
// engine's to refuse, any other archive (an OpenDocument file that holds
// what this engine's checks refuse) another engine's to judge.
bool NamesContentTypes(std::string_view bytes) {
  // Zip headers hold entry names uncompressed, so a search of the raw bytes finds the name even
  // where the archive's directory is damaged.
  return bytes.find("[Content_Types].xml") != std::string_view::npos;
}

}  // namespace

// ---- Book and sheet ---------------------------------------------------------

class XlsxWorkbooks::Book : public PatchedBook {
 public:
  Book(std::string path, std::string save_refusal, MadeCopies& copies, OpenedFile file)
      : PatchedBook(std::move(path), std::move(save_refusal), copies, std::move(file)) {
    Load();
  }

  void CheckWrites(const WriteScope& writes) override {
    if (writes.sheet.empty()) return;
    const int index = Find(writes.sheet);
    if (index < 0) return;
    SheetAt(index).CheckPlanned(writes);
  }

  Worksheet& Sheets(std::u16string_view name) override {
    const int index = Find(name);
    if (index < 0) NoSuchSheet(name);
    return SheetAt(index);
  }

  // Sheets enter the map only when used, and a save empties their pending cells, so this turns
  // false again after a save.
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
      if (const auto written = FindPending(pending_, cell)) return AsRead(*written);
      if (Part().SavedWithoutResult(cell)) {
        throw NoSavedResult(Quoted(ToUtf8(Entry().name)), Quoted(book_.name()), CellName(cell));
      }
      return Part().Read(cell, book_.shared_, book_.workbook_.date1904);
    }

    // Refuses a write into an array formula or a data table, which no
    // spreadsheet program makes, and to a locked cell of a protected sheet;
    // declines the workbook when writing `value` at `cell` would give it a
    // cell format the workbook does not define, or when `cell` heads a table
    // column that the write could not rename soundly: a formula may name
    // the column by its name, or by the name the write gives it.
    void Check(CellRef cell, const WriteValue& value) {
      if (auto array = Part().ArrayHolding(cell)) {
        throw PartOfArray(Quoted(ToUtf8(Entry().name)), Quoted(book_.name()), CellName(cell),
                          RangeName(array->first, array->last));
      }
      if (Part().Protected() && book_.Locked(Part().StyleFor(cell))) {
        throw SheetProtected(Quoted(ToUtf8(Entry().name)), Quoted(book_.name()), CellName(cell));
      }
      const std::uint32_t style = Part().StyleFor(cell);
      if (style != 0 && style >= book_.locked_.size()) {
        Decline(cell, "has the cell format " + std::to_string(style) +
                          ", which the workbook's styles do not define,");
      }
      auto header = HeaderAt(cell);
      if (!header) return;
      const Table& table = tables()[header->first];
      if (!table.part.type.empty() && table.part.type != "worksheet") {
        Decline(cell, "heads a column of a table that a query or an XML map fills");
      }
      if (book_.MayBeNamed(table.part, table.part.columns[header->second].name) ||
          book_.MayBeNamed(table.part, HeaderName(*header, value))) {
        Decline(cell, "heads a table column that a formula or a pivot table may name");
      }
    }

    void Write(std::string_view address, const WriteValue& value) override {
      const CellRef cell = ParseAddress(address);
      Check(cell, value);
      if (auto name = Rename(cell, value)) {
        BufferWrite(pending_, cell, std::u16string_view(*name));
        return;
      }
      BufferWrite(pending_, cell, value);
    }

    // Checks each write `writes` plans as Write checks it: a header by the
    // name the planned writes before it leave its column, as they will;
    // the names are then put back.
    void CheckPlanned(const WriteScope& writes) {
      // A sheet with nothing a check refuses passes whatever the plan writes
      // and reads, without replaying it.
      if (tables().empty() && Part().NothingRefused(book_.locked_.size())) return;
      std::vector<std::vector<std::u16string>> kept;
      for (const Table& table : tables()) kept.push_back(table.names);
      const auto put_back = [&] {
        for (std::size_t i = 0; i < kept.size(); ++i) tables_[i].names = kept[i];
      };
      try {
        ReplayPlannedWrites(writes, *this, [&](CellRef cell, const WriteValue& value) {
          Check(cell, value);
          Rename(cell, value);
        });
      } catch (...) {
        put_back();
        throw;
      }
      put_back();
    }

    [[noreturn]] void Decline(CellRef cell, const std::string& reason) {
      throw Declined("Cell " + CellName(cell) + " of sheet " + Quoted(ToUtf8(Entry().name)) +
                         " of " + Quoted(book_.name()) + " " + reason +
                         ", which the engine for Excel workbooks does not replace on its own.",
                     kClearIt);
    }

    const xlsx::SheetEntry& Entry() const {
      return book_.workbook_.sheets[static_cast<std::size_t>(index_)];
    }
    const PendingRows& pending() const { return pending_; }
    void Forget() {
      pending_.clear();
      part_.reset();
      tables_.clear();
    }

    const xlsx::WorksheetPart& Part() {
      if (!part_) Load();
      return *part_;
    }

    // A table of the sheet, and the names its columns have now.
    struct Table {
      xlsx::TablePart part;
      std::optional<xlsx::CellRange> header;
      std::vector<std::u16string> names;
    };
    const std::vector<Table>& tables() {
      Part();
      return tables_;
    }

    // The table parts the writes renamed a column of, as they now are.
    void RenamedTables(PackageChanges& changes) {
      for (const Table& table : tables_) {
        bool renamed = false;
        for (std::size_t i = 0; i < table.names.size(); ++i) {
          renamed = renamed || table.names[i] != table.part.columns[i].name;
        }
        if (renamed) {
          changes.replaced[table.part.part] = xlsx::TableWithColumnNames(table.part, table.names);
        }
      }
    }

   private:
    // When `cell` heads a table column, gives the column the name writing
    // `value` there makes it, and returns that name.
    std::optional<std::u16string> Rename(CellRef cell, const WriteValue& value) {
      auto header = HeaderAt(cell);
      if (!header) return std::nullopt;
      std::u16string name = HeaderName(*header, value);
      tables_[header->first].names[static_cast<std::size_t>(header->second)] = name;
      return name;
    }

    // The table (its index) and column (from 0) whose header `cell` is.
    std::optional<std::pair<std::size_t, int>> HeaderAt(CellRef cell) {
      const std::vector<Table>& all = tables();
      for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& header = all[i].header;
        if (!header || !header->Holds(cell)) continue;
        const int column = cell.column - header->first.column;
        if (static_cast<std::size_t>(column) >= all[i].names.size()) {
          Decline(cell, "heads a column that its table does not list");
        }
        return std::pair{i, column};
      }
      return std::nullopt;
    }

    // The name writing `value` into the header `header` gives its column:
    // a header holds its column's name, a text unique in its table.
    std::u16string HeaderName(std::pair<std::size_t, int> header, const WriteValue& value) {
      std::vector<std::u16string> others = tables()[header.first].names;
      others.erase(others.begin() + header.second);
      return xlsx::UniqueColumnName(HeaderText(value), header.second + 1, others);
    }

    // The text a value written into a header becomes: a number its
    // shortest text that reads back as the same number, as Excel makes a
    // header a text.
    static std::u16string HeaderText(const WriteValue& value) {
      if (const auto* text = std::get_if<std::u16string_view>(&value)) return std::u16string(*text);
      const double number = std::holds_alternative<std::int16_t>(value)
                                ? std::get<std::int16_t>(value)
                                : std::get<double>(value);
      char digits[32];
      std::string out(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
      for (char& c : out) {
        if (c == 'e') c = 'E';
      }
      return FromUtf8(out);
    }

    void Load() {
      book_.Loaded();  // the workbook as its file now holds it
      const std::string& part = Entry().part;
      part_.emplace(xlsx::ReadPart(*book_.package_, part), book_.package_->name(), part,
                    book_.shared_.size());
      // The sheet's tables, whose header cells hold the names of their
      // columns.
      for (xlsx::TablePart& table : book_.TablesOf(part, part_->table_parts())) {
        Table t{std::move(table), std::nullopt, {}};
        auto range = xlsx::ParseRange(t.part.ref);
        if (range && t.part.header_row) {
          t.header = xlsx::CellRange{range->first, {range->last.column, range->first.row}};
        }
        for (const xlsx::TableColumn& column : t.part.columns) t.names.push_back(column.name);
        tables_.push_back(std::move(t));
      }
    }

    Book& book_;
    int index_;
    std::optional<xlsx::WorksheetPart> part_;
    std::vector<Table> tables_;
    PendingRows pending_;
  };

  // Gives an index into the workbook's sheets, negative when no name matches. An entry with an
  // empty part offers no name but keeps its place, so the indexes of the others do not shift.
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

  // The map holds pointers, so a Sheet stays at the same address while others are added.
  Sheet& SheetAt(int index) {
    std::unique_ptr<Sheet>& sheet = sheets_[index];
    if (!sheet) sheet = std::make_unique<Sheet>(*this, index);
    return *sheet;
  }

  // A style beyond the formats read counts as locked, as cells are by default in Excel: with 3
  // formats read, style 5 is locked.
  bool Locked(std::uint32_t style) const { return style >= locked_.size() || locked_[style]; }

  // The tables of the worksheet part `part`, whose tableParts name `ids`.
  std::vector<xlsx::TablePart> TablesOf(const std::string& part,
                                        const std::vector<std::string>& ids) {
    std::vector<xlsx::TablePart> tables;
    const xlsx::Relationships relationships = xlsx::ReadRelationships(*package_, part);
    for (const std::string& id : ids) {
      const xlsx::Relationship* table = relationships.Find(id);
      if (table == nullptr || table->target.empty()) {
        throw package::NotWorkbook(package_->name(),
                                   "a table of its worksheet " + part + " is missing");
      }
      tables.push_back(xlsx::ReadTable(*package_, table->target, part));
    }
    return tables;
  }

  // Whether a formula anywhere in the workbook (a cell's, a defined name's,
  // a table's) may name a column `name` of `table`, or a pivot table draws
  // on `table`.
  bool MayBeNamed(const xlsx::TablePart& table, const std::u16string& name) {
    const auto key = std::pair{table.part, name};
    if (auto known = named_columns_.find(key); known != named_columns_.end()) return known->second;
    const Package& package = Loaded();
    const std::function<bool(std::string_view)> names = [&](std::string_view formula) {
      return xlsx::MayNameColumn(formula, name);
    };
    bool named = xlsx::AnyFormula(package, workbook_.part, names);
    for (const xlsx::SheetEntry& sheet : workbook_.sheets) {
      if (named || sheet.part.empty()) continue;
      named = xlsx::AnyFormula(package, sheet.part, names);
      for (const xlsx::Relationship& r : xlsx::ReadRelationships(package, sheet.part).list) {
        const bool is_table =
            r.type.size() > 6 && r.type.compare(r.type.size() - 6, 6, "/table") == 0;
        if (!named && is_table && !r.target.empty() &&
            xlsx::FindPart(package, r.target) != nullptr) {
          named = xlsx::AnyFormula(package, r.target, names);
        }
      }
    }
    // A pivot table's cache names its source table, and its fields the
    // columns.
    std::string folded = ToUtf8(table.name);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const package::PackageEntry& entry : package.entries()) {
      if (named) break;
      std::string lower = entry.name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("pivotcachedefinition") == std::string::npos) continue;
      for (char& c : lower = package.Read(entry.name)) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      named = lower.find(folded) != std::string::npos;
    }
    named_columns_[key] = named;
    return named;
  }

  void Load() {
    std::string bytes = ReadFile("an Excel workbook");
    const std::string shown = Quoted(name());
    if (StartsAsCompoundFile(bytes)) {
      // An encrypted package is a compound file; so is an Excel 97-2003 workbook.
      CompoundFile container = ReadCompoundFileFromBytes(bytes, name());
      if (auto how = EncryptionOf(container)) ThrowEncrypted(path(), *how);
      throw Error(kErrNotWorkbook, shown +
                                       " is an Excel 97-2003 workbook, which the engine for "
                                       "Excel 2007 and later workbooks does not read: " +
                                       remedy::kRunAuto + ".");
    }
    if (!StartsAsZip(bytes)) {
      throw NotSpreadsheetMl(kErrNotWorkbook, shown + " is not an Excel 2007 or later workbook: " +
                                                  remedy::kRunAuto + ".");
    }
    const bool named = NamesContentTypes(bytes);
    try {
      package_.emplace(std::move(bytes), "The workbook " + shown);
    } catch (const Error& error) {
      if (named) throw;
      throw NotSpreadsheetMl(error.number(), error.description());
    }
    if (xlsx::KindOf(*package_) == xlsx::PackageKind::kOther) {
      throw NotSpreadsheetMl(kErrNotWorkbook, shown +
                                                  " is not an Excel workbook: its package holds no "
                                                  "SpreadsheetML workbook. " +
                                                  remedy::Sentence(remedy::kRunAuto));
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
      changes.streamed[sheet->Entry().part] =
          [written = &part, &pending = sheet->pending()](const package::ContentSink& sink) {
            written->Rewritten(pending, sink);
          };
      sheet->RenamedTables(changes);
      for (const auto& [row, cells] : sheet->pending()) {
        for (const PendingCell cell : cells) {
          const CellRef at{cell.column, static_cast<int>(row)};
          if (part.HasFormula(at))
            replaced_formulas.insert({sheet->Entry().sheet_id, CellName(at)});
        }
      }
    }
    std::string workbook = xlsx::MarkedForRecalculation(workbook_);
    if (!replaced_formulas.empty() && !workbook_.calc_chain.empty()) {
      DropFromCalcChain(replaced_formulas, changes);
    }
    changes.replaced[workbook_.part] = std::move(workbook);
    Replace([&](platform::File& file) {
      package_->Write(file, changes);
      return std::error_code();
    });
    for (auto& [index, sheet] : sheets_) sheet->Forget();
    named_columns_.clear();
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
      const package::PackageEntry* target =
          r.target.empty() ? nullptr : xlsx::FindPart(*package_, r.target);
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
  std::map<std::pair<std::string, std::u16string>, bool> named_columns_;  // by table, column name
};

// ---- The collection ---------------------------------------------------------

std::unique_ptr<PatchedBook> XlsxWorkbooks::Make(const std::string& full, std::string save_refusal,
                                                 OpenedFile file) {
  return std::make_unique<Book>(full, std::move(save_refusal), copies_, std::move(file));
}

// ---- The engine's row -------------------------------------------------------

namespace {

Probe ProbeXlsx(const FileStart& file) {
  if (!StartsAsZip(file.head())) return Probe::NotMine();
  const std::string* bytes = file.Whole();
  if (bytes == nullptr) return Probe::Takes();  // the open says why it cannot be read
  try {
    const xlsx::PackageKind kind = xlsx::KindOf(Package(*bytes, ""));
    if (std::optional<Declined> refusal = xlsx::Unwritable(kind, "The workbook " + file.quoted())) {
      return Probe::Declines(std::move(*refusal));
    }
    return kind != xlsx::PackageKind::kOther ? Probe::Takes() : Probe::NotMine();
  } catch (const Error&) {
    return NamesContentTypes(*bytes) ? Probe::Takes() : Probe::NotMine();
  }
}

}  // namespace

constinit const EngineDescriptor kXlsxEngine = {.name = "xlsx",
                                                .probe = ProbeXlsx,
                                                .make = MakeEngine<XlsxWorkbooks>,
                                                .declines_to_fallback = true};

}  // namespace solvane::sheet
