#include "sheet/office/office_restore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "interpret/error.h"
#include "platform/file.h"
#include "sheet/compound/compound_file.h"
#include "sheet/files.h"
#include "sheet/package/package.h"
#include "sheet/package/xml.h"

namespace solvane::sheet::office {
namespace {

using package::XmlEnd;
using package::XmlStart;

constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kDrawing = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kContent[] = "content.xml";

// Characters of the private use area, one of which a document holds nowhere.
constexpr std::array<char16_t, 4> kMarkers = {u'\uE01A', u'\uF8E7', u'\uE7C3', u'\uF1D0'};

std::string Utf8Of(char16_t c) {
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// Finds the tabs of the cells' paragraphs in an OpenDocument part (not those
// of a note or a shape in a cell, which the office keeps, nor those of a
// formula's shown result), and which markers the part holds.
class TabFinder : public package::XmlHandler {
 public:
  void Start(const XmlStart& start) override {
    const auto& name = start.name;
    if (name.Is(kTable, "table-cell") || name.Is(kTable, "covered-table-cell")) {
      // A formula's paragraphs are its result as shown, which the office
      // takes from the cell's value instead.
      formulas_.push_back(start.Attribute(kTable, "formula").has_value());
    }
    if (name.Is(kOffice, "annotation") || name.uri == kDrawing) ++apart_;
    for (const package::XmlAttribute& attribute : start.attributes) Look(attribute.value);
  }
  void End(const XmlEnd& end) override {
    const auto& name = end.name;
    if (name.Is(kText, "tab") && !formulas_.empty() && apart_ == 0 && !formulas_.back()) {
      cell_tabs.emplace_back(end.start_begin, end.end);
    }
    if (name.Is(kTable, "table-cell") || name.Is(kTable, "covered-table-cell")) {
      if (!formulas_.empty()) formulas_.pop_back();
    }
    if (name.Is(kOffice, "annotation") || name.uri == kDrawing) --apart_;
  }
  void Text(std::string_view text) override { Look(text); }

  std::vector<std::pair<std::size_t, std::size_t>> cell_tabs;  // [begin, end) of each element
  std::array<bool, kMarkers.size()> held{};

 private:
  void Look(std::string_view text) {
    for (std::size_t i = 0; i < kMarkers.size(); ++i) {
      if (!held[i] && text.find(Utf8Of(kMarkers[i])) != std::string_view::npos) held[i] = true;
    }
  }
  int apart_ = 0;
  std::vector<bool> formulas_;  // of each cell open, whether it holds a formula
};

// Counts what an Office Open XML part holds that the office stores
// otherwise.
class OpenXmlCounter : public package::XmlHandler {
 public:
  explicit OpenXmlCounter(OpenXmlChanges& changes) : changes_(changes) {}

  void Start(const XmlStart& start) override {
    if (start.name.uri != kMain) return;
    if (start.name.local == "c") {
      const auto type = start.Attribute({}, "t");
      truth_cell_ = type && *type == "b";
      formula_ = false;
    } else if (start.name.local == "f") {
      formula_ = true;
    } else if (start.name.local == "t") {
      in_text_ = true;
      carriage_return_ = false;
    }
  }
  void End(const XmlEnd& end) override {
    if (end.name.uri != kMain) return;
    if (end.name.local == "c") {
      if (truth_cell_ && !formula_) ++changes_.truth_values;
      truth_cell_ = false;
    } else if (end.name.local == "t") {
      if (carriage_return_) ++changes_.cr_lf_texts;
      in_text_ = false;
    }
  }
  void Text(std::string_view text) override {
    if (in_text_ && !carriage_return_) carriage_return_ = HoldsCarriageReturn(text);
  }

 private:
  // A carriage return, as a character or as the escape "_x000D_" (which
  // "_x005F" before it turns into the text "_x000D_").
  static bool HoldsCarriageReturn(std::string_view text) {
    if (text.find('\r') != std::string_view::npos) return true;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t at = lower.find("_x000d_"); at != std::string::npos;
         at = lower.find("_x000d_", at + 1)) {
      if (at < 6 || lower.compare(at - 6, 6, "_x005f") != 0) return true;
    }
    return false;
  }

  OpenXmlChanges& changes_;
  bool truth_cell_ = false;
  bool formula_ = false;
  bool in_text_ = false;
  bool carriage_return_ = false;
};

// The texts of a workbook stream's records: the shared strings (SST and
// its CONTINUE records, where a text that goes on in the next record starts
// it with its flags again) and the cells' own (LABEL), each told whether it
// holds a carriage return.
class BiffTexts {
 public:
  explicit BiffTexts(std::string_view stream) {
    for (std::size_t at = 0; at + 4 <= stream.size();) {
      const unsigned id = Word(stream, at);
      const std::size_t size = Word(stream, at + 2);
      if (at + 4 + size > stream.size()) break;
      const std::string_view data = stream.substr(at + 4, size);
      if (id == kSst) {
        shared_.assign(1, data);
      } else if (id == kContinue && !shared_.empty() && last_ == kSst) {
        shared_.push_back(data);
      } else if (id == kLabel && data.size() >= 9) {
        records_.assign(1, data.substr(6));
        record_ = offset_ = 0;
        if (Text()) ++count;
      }
      if (id != kContinue) last_ = id;
      at += 4 + size;
    }
    if (!shared_.empty()) {
      records_ = shared_;
      record_ = 0;
      offset_ = 8;  // the total and unique counts
      while (More()) {
        if (Text()) ++count;
      }
    }
  }

  std::size_t count = 0;

 private:
  static constexpr unsigned kSst = 0x00FC;
  static constexpr unsigned kContinue = 0x003C;
  static constexpr unsigned kLabel = 0x0204;

  static unsigned Word(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  }
  bool More() {
    while (record_ < records_.size() && offset_ >= records_[record_].size()) {
      ++record_;
      offset_ = 0;
    }
    return record_ < records_.size();
  }
  bool Byte(unsigned& byte) {
    if (!More()) return false;
    byte = static_cast<unsigned char>(records_[record_][offset_++]);
    return true;
  }
  bool Bytes(std::size_t width, std::size_t& value) {
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      unsigned byte = 0;
      if (!Byte(byte)) return false;
      value |= static_cast<std::size_t>(byte) << (8 * i);
    }
    return true;
  }
  // Reads one XLUnicodeRichExtendedString: whether it holds a CR.
  bool Text() {
    std::size_t characters = 0, flags = 0, runs = 0, extension = 0;
    if (!Bytes(2, characters) || !Bytes(1, flags)) return Stop();
    if ((flags & 0x08) != 0 && !Bytes(2, runs)) return Stop();
    if ((flags & 0x04) != 0 && !Bytes(4, extension)) return Stop();
    bool wide = (flags & 0x01) != 0;
    bool carriage_return = false;
    for (std::size_t i = 0; i < characters; ++i) {
      if (offset_ >= records_[record_].size() && record_ + 1 < records_.size()) {
        ++record_;  // the characters go on in a CONTINUE record, after new flags
        offset_ = 0;
        std::size_t again = 0;
        if (!Bytes(1, again)) return Stop();
        wide = (again & 0x01) != 0;
      }
      std::size_t character = 0;
      if (!Bytes(wide ? 2 : 1, character)) return Stop();
      if (character == '\r') carriage_return = true;
    }
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < 4 * runs + extension; ++i) {
      if (!Bytes(1, skipped)) break;
    }
    return carriage_return;
  }
  bool Stop() {
    record_ = records_.size();
    return false;
  }

  std::vector<std::string_view> shared_;
  std::vector<std::string_view> records_;
  std::size_t record_ = 0;
  std::size_t offset_ = 0;
  unsigned last_ = 0;
};

}  // namespace

MarkedTabs::MarkedTabs() = default;
MarkedTabs::~MarkedTabs() = default;
MarkedTabs::MarkedTabs(MarkedTabs&&) noexcept = default;
MarkedTabs& MarkedTabs::operator=(MarkedTabs&&) noexcept = default;

void MarkedTabs::Write(platform::File& file) const {
  if (package) {
    package::PackageChanges changes;
    changes.replaced[kContent] = content;
    package->Write(file, changes);
    return;
  }
  if (const std::error_code error = platform::WriteAll(file, content)) {
    throw Error(kErrEngine,
                "The workbook could not be given to LibreOffice: " + error.message() + ".");
  }
}

std::optional<MarkedTabs> MarkTabs(std::string bytes, bool flat, const std::string& name) {
  try {
    MarkedTabs marked;
    std::string part;
    if (flat) {
      part = std::move(bytes);
    } else {
      marked.package = std::make_unique<package::Package>(std::move(bytes), name);
      if (marked.package->Find(kContent) == nullptr) return std::nullopt;
      part = marked.package->Read(kContent);
    }
    // Most documents hold no tab: those are read no further.
    if (part.find(":tab") == std::string::npos) return std::nullopt;
    TabFinder finder;
    package::ReadXml(part, name, flat ? "the document" : kContent, finder);
    if (finder.cell_tabs.empty()) return std::nullopt;
    const auto free = std::find(finder.held.begin(), finder.held.end(), false);
    if (free == finder.held.end()) return std::nullopt;
    marked.marker = kMarkers[static_cast<std::size_t>(free - finder.held.begin())];
    const std::string marker = Utf8Of(marked.marker);
    marked.content.reserve(part.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : finder.cell_tabs) {
      marked.content.append(part, from, begin - from);
      marked.content += marker;
      from = end;
    }
    marked.content.append(part, from);
    marked.cell_tabs = finder.cell_tabs.size();
    return marked;
  } catch (const Error&) {
    return std::nullopt;
  }
}

OpenXmlChanges OpenXmlChangesOf(std::string bytes, const std::string& name) {
  OpenXmlChanges changes;
  try {
    const package::Package package(std::move(bytes), name);
    for (const package::PackageEntry& entry : package.entries()) {
      // The worksheets and the shared strings; other parts hold no cell.
      const std::string_view part = entry.name;
      if (!part.ends_with(".xml") || (part.find("worksheets/") == std::string_view::npos &&
                                      part.find("sharedStrings") == std::string_view::npos)) {
        continue;
      }
      OpenXmlCounter counter(changes);
      package::ReadXml(package.Read(part), name, entry.name, counter);
    }
  } catch (const Error&) {
    return {};
  }
  return changes;
}

std::size_t CarriageReturnTextsOfXls(const std::string& bytes) {
  try {
    const CompoundFile file = ReadCompoundFileFromBytes(bytes);
    const CfbEntry* workbook = file.FindStream("Workbook");
    return workbook == nullptr ? 0 : BiffTexts(workbook->bytes).count;
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace solvane::sheet::office
