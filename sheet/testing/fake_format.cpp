/*
 * Parses a tab-separated text workbook into one map of cells per sheet, keeps writes in a buffer
 * beside the maps, and stores the book by writing the whole text anew. Load fills sheets_, Read
 * asks pending_ before sheets_, and Store folds pending_ into sheets_ before it replaces the file.
 * Store then clears loaded_, so the next lookup of a sheet, or read of a cell with no buffered
 * write, parses the file again.
 */
#include "sheet/testing/fake_format.h"

#include <charconv>
#include <map>
#include <sstream>
#include <vector>

#include "interpret/utf.h"
#include "sheet/names.h"
#include "sheet/patched.h"

namespace solvane::sheet::fake {
namespace {

constexpr std::string_view kMagic = "FAKEBOOK\n";
// Parts from kMagic at the ninth byte, a tab where kMagic has a line feed, so no file begins with
// both.
constexpr std::string_view kLocked = "FAKEBOOK\tlocked\n";

struct FakeSheet {
  std::u16string name;
  std::map<std::pair<int, int>, CellValue> cells;  // by (row, column), 1-based
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

class FakeWorkbooks : public PatchedWorkbooks {
 protected:
  std::unique_ptr<PatchedBook> Make(const std::string& full, std::string save_refusal,
                                    OpenedFile file) override;

 private:
  class Book;
};

class FakeWorkbooks::Book : public PatchedBook {
 public:
  Book(std::string path, std::string save_refusal, MadeCopies& copies, OpenedFile file)
      : PatchedBook(std::move(path), std::move(save_refusal), copies, std::move(file)) {
    Load();
  }

  void CheckWrites(const WriteScope&) override {}
  bool Written() const override { return !pending_.empty(); }

  Worksheet& Sheets(std::u16string_view name) override {
    if (!loaded_) Load();
    const int index = MatchSheetName(
        sheets_.size(),
        [&](std::size_t i) -> std::optional<std::u16string_view> { return sheets_[i].name; }, name);
    if (index < 0) NoSuchSheet(name);
    // A view is made once for each index and kept, so a reference handed out stays good while the
    // book lives.
    std::unique_ptr<Sheet>& sheet = views_[index];
    if (!sheet) sheet = std::make_unique<Sheet>(*this, index);
    return *sheet;
  }

 private:
  class Sheet : public Worksheet {
   public:
    Sheet(Book& book, int index) : book_(book), index_(index) {}
    CellValue Read(std::string_view address) override {
      const CellRef cell = ParseAddress(address);
      // A buffered write hides the stored cell, even one that empties it, and is answered without
      // parsing the file.
      if (const auto written = FindPending(book_.pending_[index_], cell)) {
        return AsRead(*written);
      }
      if (!book_.loaded_) book_.Load();
      const auto& cells = book_.sheets_[index_].cells;
      auto it = cells.find({cell.row, cell.column});
      return it == cells.end() ? CellValue() : it->second;
    }
    void Write(std::string_view address, const WriteValue& value) override {
      BufferWrite(book_.pending_[index_], ParseAddress(address), value);
    }

   private:
    Book& book_;
    int index_;
  };

  void Load() {
    const std::string bytes = ReadFile("a fake workbook");
    if (!bytes.starts_with(kMagic)) {
      throw Error(kErrNotWorkbook, files::Quoted(name()) + " is not a fake workbook.");
    }
    sheets_.clear();
    std::istringstream in(bytes.substr(kMagic.size()));
    for (std::string line; std::getline(in, line);) {
      const std::vector<std::string> f = Fields(line);
      const std::u16string sheet = FromUtf8(f.at(0));
      // A new sheet starts whenever the name differs from the last one, so a sheet's lines must
      // stand together. The cell line of FakeWorkbook splits into five fields and puts its text at
      // (1, 1) of "Codes".
      if (sheets_.empty() || sheets_.back().name != sheet) sheets_.push_back({sheet, {}});
      // A sheet's name alone makes the sheet but no cell.
      if (f.size() < 5) continue;
      const std::pair<int, int> at{std::stoi(f[1]), std::stoi(f[2])};
      sheets_.back().cells[at] =
          f[3] == "n" ? CellValue(std::stod(f[4])) : CellValue(FromUtf8(f[4]));
    }
    loaded_ = true;
  }

  void Store() override {
    for (auto& [index, rows] : pending_) {
      for (const auto& [row, cells] : rows) {
        for (const PendingCell cell : cells) {
          CellValue value = AsRead(cell);
          auto& stored = sheets_[index].cells;
          // An emptied cell leaves the map, since the loop below has a form for numbers and one
          // for texts but none for an empty value.
          if (std::holds_alternative<std::monostate>(value)) {
            stored.erase({static_cast<int>(row), cell.column});
          } else {
            stored[{static_cast<int>(row), cell.column}] = std::move(value);
          }
        }
      }
    }
    std::string out(kMagic);
    for (const FakeSheet& sheet : sheets_) {
      // The name on its own line keeps a sheet that has no cells, and with it the order that the
      // indexes in pending_ and views_ count on.
      out += ToUtf8(sheet.name) + "\n";
      for (const auto& [at, value] : sheet.cells) {
        out += ToUtf8(sheet.name) + "\t" + std::to_string(at.first) + "\t" +
               std::to_string(at.second) + "\t";
        if (const double* number = std::get_if<double>(&value)) {
          char text[32];
          // to_chars gives the shortest digits that read back as the same double, 0.1 as "0.1",
          // and adds no null, so the string is built from two pointers.
          out += "n\t" + std::string(text, std::to_chars(text, text + sizeof text, *number).ptr) +
                 "\n";
        } else {
          out += "t\t" + ToUtf8(std::get<std::u16string>(value)) + "\n";
        }
      }
    }
    Replace([&](platform::File& file) { return platform::WriteAll(file, out); });
    // Reached only once Replace has returned: if it throws, the writes stay buffered.
    pending_.clear();
    loaded_ = false;
  }

  std::vector<FakeSheet> sheets_;
  bool loaded_ = false;
  std::map<int, PendingRows> pending_;
  std::map<int, std::unique_ptr<Sheet>> views_;
};

std::unique_ptr<PatchedBook> FakeWorkbooks::Make(const std::string& full, std::string save_refusal,
                                                 OpenedFile file) {
  return std::make_unique<Book>(full, std::move(save_refusal), copies_, std::move(file));
}

}  // namespace

std::string FakeWorkbook() { return std::string(kMagic) + "Codes\t1\t1\tt\tTerrain Code\n"; }

constinit const EngineDescriptor kFakeEngine = {
    .name = "fake",
    .probe =
        [](const FileStart& file) {
          return file.head().starts_with(kMagic) ? Probe::Takes() : Probe::NotMine();
        },
    .encryption = [](const FileStart& file) -> std::optional<std::string> {
      if (file.head().starts_with(kLocked)) return std::string("the fake lock");
      return std::nullopt;
    },
    .make = MakeEngine<FakeWorkbooks>,
    .declines_to_fallback = true};

}  // namespace solvane::sheet::fake
