#include "sheet/office/office_restore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "interpret/error.h"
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
// of a note or a shape in a cell, which the office keeps), and which
// markers the part holds.
class TabFinder : public package::XmlHandler {
 public:
  void Start(const XmlStart& start) override {
    const auto& name = start.name;
    if (name.Is(kTable, "table-cell") || name.Is(kTable, "covered-table-cell")) ++cells_;
    if (name.Is(kOffice, "annotation") || name.uri == kDrawing) ++apart_;
    for (const package::XmlAttribute& attribute : start.attributes) Look(attribute.value);
  }
  void End(const XmlEnd& end) override {
    const auto& name = end.name;
    if (name.Is(kText, "tab") && cells_ > 0 && apart_ == 0) {
      cell_tabs.emplace_back(end.start_begin, end.end);
    }
    if (name.Is(kTable, "table-cell") || name.Is(kTable, "covered-table-cell")) --cells_;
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
  int cells_ = 0;
  int apart_ = 0;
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

}  // namespace

MarkedTabs::MarkedTabs() = default;
MarkedTabs::~MarkedTabs() = default;
MarkedTabs::MarkedTabs(MarkedTabs&&) noexcept = default;
MarkedTabs& MarkedTabs::operator=(MarkedTabs&&) noexcept = default;

void MarkedTabs::Write(int fd) const {
  if (package) {
    package::PackageChanges changes;
    changes.replaced[kContent] = content;
    package->Write(fd, changes);
    return;
  }
  if (const int error = files::WriteAll(fd, content); error != 0) {
    throw Error(kErrEngine, "The workbook could not be given to LibreOffice: " +
                                std::string(std::strerror(error)) + ".");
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
      if (!part.ends_with(".xml") ||
          (part.find("worksheets/") == std::string_view::npos &&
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

}  // namespace solvane::sheet::office
