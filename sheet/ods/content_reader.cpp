// The reading of the content part: its tables, rows and cells, with the
// byte offsets a rewrite keeps, and the checks a rewrite relies on.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "interpret/utf.h"
#include "sheet/address.h"
#include "sheet/declined.h"
#include "sheet/ods/content.h"
#include "sheet/package/package.h"
#include "sheet/package/xml.h"
#include "sheet/remedies.h"
#include "sheet/values.h"

namespace solvane::sheet::ods {

using package::XmlAttribute;
using package::XmlEnd;
using package::XmlStart;

namespace {

// A repeat or span count, as the format types it (a positive whole number)
// and a conforming reader takes it: white space around it, a "+" and
// leading zeros allowed. One of 2^31 or more is kTooLarge.
struct Count {
  enum Kind : std::uint8_t { kRead, kNotPositive, kTooLarge } kind = kNotPositive;
  std::uint32_t value = 0;
};

Count CountOf(std::string_view text) {
  while (!text.empty() && package::IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && package::IsXmlSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text == "0") return {};
  std::uint64_t value = 0;
  if (text.size() > 10) return {Count::kTooLarge};
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 0x7fffffffu) return {Count::kTooLarge};
  return {Count::kRead, static_cast<std::uint32_t>(value)};
}

// An xsd:duration of a time value ("PT12H30M00S", "P1DT2H", "-PT1H") as a
// number of days.
std::optional<double> DurationOf(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);
  double days = 0;
  bool in_time = false, any = false;
  while (!text.empty()) {
    if (text.front() == 'T') {
      in_time = true;
      text.remove_prefix(1);
      continue;
    }
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    if (n == 0 || n == text.size()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + n, value);
    if (error != std::errc() || end != text.data() + n) return std::nullopt;
    const char unit = text[n];
    text.remove_prefix(n + 1);
    any = true;
    if (!in_time && unit == 'D') {
      days += value;
    } else if (in_time && unit == 'H') {
      days += value / 24;
    } else if (in_time && unit == 'M') {
      days += value / 1440;
    } else if (in_time && unit == 'S') {
      days += value / 86400;
    } else {
      return std::nullopt;  // years and months have no fixed length
    }
  }
  if (!any) return std::nullopt;
  return negative ? -days : days;
}

// The error code of a formula's cached error result, by the text the
// office shows for it: "#DIV/0!", or "Err:502" for an error Excel lacks.
int ErrorCodeOf(std::string_view text) {
  if (text.starts_with("Err:")) {
    std::int32_t code = 0;
    const auto [end, error] = std::from_chars(text.data() + 4, text.data() + text.size(), code);
    if (error == std::errc() && end == text.data() + text.size()) return ExcelErrorOfOffice(code);
  }
  return ExcelErrorOfText(text);
}

// The cell-protect of a style's table cell properties: whether it locks.
bool LocksCells(std::string_view protect) {
  return protect.find("protected") != std::string_view::npos;
}

// Whether `xml` declares the namespace prefix `prefix` once, as `uri`, and
// that in the root's start tag (which ends at `root_end`): then the prefix
// means `uri` everywhere in the part.
bool BoundOnceAtRoot(std::string_view xml, std::size_t root_end, std::string_view prefix,
                     std::string_view uri) {
  const std::string name = "xmlns:" + std::string(prefix);
  std::size_t found = std::string_view::npos;
  for (std::size_t at = xml.find(name); at != std::string_view::npos; at = xml.find(name, at + 1)) {
    std::size_t next = at + name.size();
    while (next < xml.size() && package::IsXmlSpace(xml[next])) ++next;
    if (next == xml.size() || xml[next] != '=') continue;  // a longer prefix
    if (found != std::string_view::npos) return false;
    found = next + 1;
  }
  if (found == std::string_view::npos || found >= root_end) return false;
  while (found < xml.size() && package::IsXmlSpace(xml[found])) ++found;
  if (found == xml.size() || (xml[found] != '"' && xml[found] != '\'')) return false;
  const std::string_view rest = xml.substr(found + 1);
  return rest.size() > uri.size() && rest.starts_with(uri) && rest[uri.size()] == xml[found];
}

}  // namespace

// ---- Styles -------------------------------------------------------------------

void CellStyles::Read(std::string_view xml, const std::string& file, const std::string& part) {
  struct Reader : package::XmlHandler {
    CellStyles& styles;
    std::string current;  // the cell style being read
    bool in_default = false;
    int style_depth = 0;
    explicit Reader(CellStyles& s) : styles(s) {}
    void Start(const XmlStart& tag) override {
      if (tag.name.Is(kStyleNs, "style") || tag.name.Is(kStyleNs, "default-style")) {
        style_depth = 0;
        current.clear();
        in_default = false;
        if (tag.Attribute(kStyleNs, "family").value_or("") != "table-cell") return;
        style_depth = tag.depth;
        if (tag.name.local == "default-style") {
          in_default = true;
          return;
        }
        current = std::string(tag.Attribute(kStyleNs, "name").value_or(""));
        Style& style = styles.styles_[current];
        style.parent = std::string(tag.Attribute(kStyleNs, "parent-style-name").value_or(""));
        return;
      }
      if (style_depth != 0 && tag.depth == style_depth + 1 &&
          tag.name.Is(kStyleNs, "table-cell-properties")) {
        if (auto protect = tag.Attribute(kStyleNs, "cell-protect")) {
          if (in_default) {
            styles.default_locked_ = LocksCells(*protect);
          } else {
            styles.styles_[current].locked = LocksCells(*protect);
          }
        }
      }
    }
    void End(const XmlEnd& tag) override {
      if (tag.depth == style_depth) style_depth = 0;
    }
  } reader(*this);
  package::ReadXml(xml, file, part, reader);
}

bool CellStyles::Locked(const std::string& name) const {
  std::string_view at = name;
  // A chain of parents is followed as far as there are styles, and never
  // round a loop.
  for (std::size_t steps = 0; steps <= styles_.size(); ++steps) {
    auto it = styles_.find(at);
    if (it == styles_.end()) break;
    if (it->second.locked) return *it->second.locked;
    if (it->second.parent.empty()) break;
    at = it->second.parent;
  }
  return default_locked_.value_or(true);
}

// ---- Reading ------------------------------------------------------------------

class Content::Reader : public package::XmlHandler {
 public:
  Reader(Content& content, const std::string& file, const std::string& part, bool flat)
      : content_(content), file_(file), part_(part), flat_(flat) {}

  void Start(const XmlStart& tag) override {
    NotePrefixes(tag);
    if (tag.depth == 1) {
      CheckRoot(tag);
      return;
    }
    if (kinds_.empty()) {
      StartOutsideTables(tag);
      return;
    }
    const Kind parent = kinds_.back();
    Kind kind = Kind::kOther;
    switch (parent) {
      case Kind::kTable:
      case Kind::kRowGroup: kind = StartInRows(tag, parent); break;
      case Kind::kColumnGroup:
        if (tag.name.uri == kTableNs) {
          if (tag.name.local == "table-column") {
            Column(tag);
          } else if (tag.name.local == "table-column-group" ||
                     tag.name.local == "table-header-columns" ||
                     tag.name.local == "table-columns") {
            kind = Kind::kColumnGroup;
          }
        }
        break;
      case Kind::kRow:
        if (tag.name.Is(kTableNs, "table-cell") || tag.name.Is(kTableNs, "covered-table-cell")) {
          kind = Kind::kCell;
          StartCell(tag);
        }
        break;
      case Kind::kCell:
        if (tag.name.Is(kTextNs, "p") || tag.name.Is(kTextNs, "h")) {
          kind = Kind::kParagraph;
          paragraph_begin_ = static_cast<std::uint32_t>(tag.begin);
          if (paragraphs_ > 0) cell_text_ += '\n';
          ++paragraphs_;
          ignore_space_ = true;
        }
        break;
      case Kind::kParagraph:
      case Kind::kSpan: kind = StartInParagraph(tag); break;
      case Kind::kOther: break;
    }
    kinds_.push_back(kind);
  }

  // An element outside every table: the spreadsheet, its null date, a table.
  void StartOutsideTables(const XmlStart& tag) {
    if (tag.name.Is(kOfficeNs, "spreadsheet")) {
      spreadsheet_depth_ = tag.depth;
    } else if (tag.name.Is(kTableNs, "null-date") && spreadsheet_depth_ != 0) {
      if (auto date = tag.Attribute(kTableNs, "date-value")) {
        auto days = DaysOf(*date);
        if (!days) Damaged("its null date " + package::Clipped(*date) + " is no date");
        content_.null_date_ = static_cast<long long>(std::floor(*days));
      }
    } else if (tag.name.Is(kTableNs, "table") && spreadsheet_depth_ != 0 &&
               tag.depth == spreadsheet_depth_ + 1) {
      StartTable(tag);
    }
  }

  void End(const XmlEnd& tag) override {
    if (kinds_.empty()) return;
    const Kind kind = kinds_.back();
    kinds_.pop_back();
    Table& table = content_.tables_.back();
    switch (kind) {
      case Kind::kTable:
        table.end = static_cast<std::uint32_t>(tag.end);
        table.empty_tag = tag.begin == tag.end;
        if (table.rows_end == 0) table.rows_end = last_child_end_;
        break;
      case Kind::kRowGroup:
        if (kinds_.size() == 1) table.rows_end = static_cast<std::uint32_t>(tag.end);
        break;
      case Kind::kRow: EndRow(tag); break;
      case Kind::kCell: EndCell(tag); break;
      case Kind::kParagraph:
        content_.paragraphs_.emplace_back(paragraph_begin_, static_cast<std::uint32_t>(tag.end));
        break;
      default: break;
    }
    // Where rows go in a table that has none: after its columns.
    if (kinds_.size() == 1 && kind != Kind::kRow && kind != Kind::kRowGroup) {
      last_child_end_ = static_cast<std::uint32_t>(tag.end);
    }
  }

  void Text(std::string_view text) override {
    if (kinds_.empty()) return;
    const Kind kind = kinds_.back();
    if (kind != Kind::kParagraph && kind != Kind::kSpan) return;
    // White space as the format collapses it: a run of spaces, tabs and
    // line ends is one space, and none at the start of a paragraph.
    for (char c : text) {
      if (package::IsXmlSpace(c)) {
        if (!ignore_space_) cell_text_ += ' ';
        ignore_space_ = true;
      } else {
        cell_text_ += c;
        ignore_space_ = false;
      }
    }
  }

  // Where the root's start tag ends.
  std::size_t root_end() const { return root_end_; }
  // How many of the part's cuts were where a table's content is.
  std::size_t cuts_matched() const { return cuts_matched_; }

  void Finish() {
    if (!saw_root_) Damaged("it holds no document");
    if (spreadsheet_depth_ == 0) {
      throw NotOpenDocument(kErrNotWorkbook, file_ +
                                                 " is not a spreadsheet: its document holds "
                                                 "no spreadsheet body.");
    }
  }

 private:
  enum class Kind : std::uint8_t {
    kTable,
    kRowGroup,
    kColumnGroup,
    kRow,
    kCell,
    kParagraph,
    kSpan,
    kOther
  };

  // A child of a table or of a group of its rows: a row, a group, a column.
  Kind StartInRows(const XmlStart& tag, Kind parent) {
    if (tag.name.uri != kTableNs) return Kind::kOther;
    const std::string_view local = tag.name.local;
    if (local == "table-row") {
      StartRow(tag);
      return Kind::kRow;
    }
    if (local == "table-row-group" || local == "table-header-rows" || local == "table-rows") {
      return Kind::kRowGroup;
    }
    if (local == "table-column") {
      Column(tag);
    } else if (parent == Kind::kTable &&
               (local == "table-column-group" || local == "table-header-columns" ||
                local == "table-columns")) {
      return Kind::kColumnGroup;
    }
    return Kind::kOther;
  }

  // A child of a paragraph or of a span in it: spaces, a tab, a line break,
  // a span; notes, ruby texts and bookmarks add no text.
  Kind StartInParagraph(const XmlStart& tag) {
    if (tag.name.uri != kTextNs) return Kind::kOther;
    const std::string_view local = tag.name.local;
    if (local == "s") {
      const std::string_view c = tag.Attribute(kTextNs, "c").value_or("1");
      const auto what = [&] { return "a run of spaces has the count " + Shown(c); };
      const std::uint32_t count = Counted(c, what);
      if (count > (1u << 16)) Damaged(what());
      cell_text_.append(count, ' ');
      ignore_space_ = false;
    } else if (local == "tab") {
      cell_text_ += '\t';
      ignore_space_ = false;
    } else if (local == "line-break") {
      cell_text_ += '\n';
      ignore_space_ = false;
    } else if (local != "note" && local != "ruby-text" && local != "bookmark" &&
               local != "bookmark-start" && local != "bookmark-end") {
      return Kind::kSpan;
    }
    return Kind::kOther;
  }

  [[noreturn]] void Damaged(const std::string& what) {
    throw package::NotWorkbook(file_, part_ + " is damaged: " + what);
  }

  // An attribute's value as a message shows it: quoted, clipped.
  static std::string Shown(std::string_view value) { return "\"" + package::Clipped(value) + "\""; }

  // The count `text` (as CountOf reads it); `what` says what it counts, with
  // the count ("a row is repeated \"0\" times"). One that is no positive
  // whole number declines the document, which spreadsheet programs read
  // each in their own way; one too large refuses it.
  template <typename What>
  std::uint32_t Counted(std::string_view text, const What& what) {
    const Count count = CountOf(text);
    if (count.kind == Count::kRead) return count.value;
    if (count.kind == Count::kTooLarge) {
      Damaged(what() +
              ", a count of 2^31 or more, which spreadsheet programs do not read as it stands, "
              "so that what follows it has no sure place. Open the workbook in a spreadsheet "
              "program, check the sheet, save it there and pick the saved file");
    }
    throw Declined(file_ + " is not written as the OpenDocument format says: in " + part_ + ", " +
                       what() + ", which is no positive whole number.",
                   remedy::kResaveDocument);
  }

  void NotePrefixes(const XmlStart& tag) {
    NotePrefix(tag.name);
    for (const XmlAttribute& a : tag.attributes) NotePrefix(a.name);
  }

  // Keeps the first prefix of each namespace, for the names a rewrite
  // writes, and notes a namespace written under a second prefix and a
  // prefix given to a second namespace.
  void NotePrefix(const package::XmlName& name) {
    if (name.uri.empty()) return;
    // A document writes a few dozen pairs, over and over: each is looked at
    // once.
    for (const auto& [uri, prefix] : seen_) {
      if (uri.size() == name.uri.size() && prefix == name.prefix && uri == name.uri) return;
    }
    seen_.emplace_back(name.uri, name.prefix);
    if (auto it = content_.prefixes_.find(name.uri); it == content_.prefixes_.end()) {
      content_.prefixes_.emplace(std::string(name.uri), std::string(name.prefix));
    } else if (it->second != name.prefix) {
      several_prefixes_.emplace(name.uri);
    }
    if (auto it = uri_of_prefix_.find(name.prefix); it == uri_of_prefix_.end()) {
      uri_of_prefix_.emplace(std::string(name.prefix), std::string(name.uri));
    } else if (it->second != name.uri) {
      several_uris_.emplace(name.prefix);
    }
  }

 public:
  // Whether the names of namespace `uri` are written under one prefix,
  // which names nothing else: only then do the names a rewrite writes, and
  // the attributes it takes out by name, mean what the reader read.
  bool OnePrefixFor(std::string_view uri) const {
    auto it = content_.prefixes_.find(uri);
    return it == content_.prefixes_.end() ||
           (!several_prefixes_.contains(uri) && !several_uris_.contains(it->second));
  }

 private:
  void CheckRoot(const XmlStart& tag) {
    saw_root_ = true;
    root_end_ = tag.end;
    if (flat_) {
      if (!tag.name.Is(kOfficeNs, "document")) {
        throw NotOpenDocument(kErrNotWorkbook, file_ + " is not an OpenDocument file.");
      }
      const std::string_view type = tag.Attribute(kOfficeNs, "mimetype").value_or("");
      if (type != kSpreadsheetType && type != kTemplateType) {
        throw NotOpenDocument(kErrNotWorkbook,
                              file_ + " is not an OpenDocument spreadsheet: it is " +
                                  (type.empty() ? std::string("of no stated type")
                                                : "of the type " + package::Clipped(type)) +
                                  ".");
      }
    } else if (!tag.name.Is(kOfficeNs, "document-content")) {
      Damaged("it holds no document content");
    }
  }

  std::int32_t StyleIndex(std::optional<std::string_view> name) {
    if (!name) return -1;
    // Cells of a row and rows of a table mostly share their style.
    if (last_style_ >= 0 && content_.names_[static_cast<std::size_t>(last_style_)] == *name) {
      return last_style_;
    }
    auto [it, fresh] = style_index_.try_emplace(std::string(*name), content_.names_.size());
    if (fresh) content_.names_.push_back(it->first);
    last_style_ = static_cast<std::int32_t>(it->second);
    return last_style_;
  }

  void StartTable(const XmlStart& tag) {
    Table& table = content_.tables_.emplace_back();
    // A table whose content the part leaves out: its start tag ends where
    // the next cut is.
    const auto& cuts = content_.cuts_;
    if (cuts_matched_ < cuts.size() && cuts[cuts_matched_].at == tag.end) {
      table.whole = false;
      ++cuts_matched_;
    }
    table.name = FromUtf8(tag.Attribute(kTableNs, "name").value_or(""));
    table.protected_ = tag.Attribute(kTableNs, "protected").value_or("") == "true";
    table.begin = static_cast<std::uint32_t>(tag.begin);
    next_column_ = 1;
    last_child_end_ = static_cast<std::uint32_t>(tag.end);
    kinds_.push_back(Kind::kTable);
  }

  void Column(const XmlStart& tag) {
    Table& table = content_.tables_.back();
    ColumnRun run;
    run.first = next_column_;
    if (auto repeated = tag.Attribute(kTableNs, "number-columns-repeated")) {
      run.count =
          Counted(*repeated, [&] { return "a column is repeated " + Shown(*repeated) + " times"; });
    }
    run.default_style = StyleIndex(tag.Attribute(kTableNs, "default-cell-style-name"));
    next_column_ += run.count;
    table.columns.push_back(run);
  }

  void StartRow(const XmlStart& tag) {
    Table& table = content_.tables_.back();
    Row& row = table.rows.emplace_back();
    row.first = table.next_row;
    if (auto repeated = tag.Attribute(kTableNs, "number-rows-repeated")) {
      row.count =
          Counted(*repeated, [&] { return "a row is repeated " + Shown(*repeated) + " times"; });
    }
    table.next_row += row.count;
    row.begin = static_cast<std::uint32_t>(tag.begin);
    row.start_end = static_cast<std::uint32_t>(tag.end);
    row.first_cell = static_cast<std::uint32_t>(content_.cells_.size());
    row.default_style = StyleIndex(tag.Attribute(kTableNs, "default-cell-style-name"));
    row_column_ = 1;
  }

  void EndRow(const XmlEnd& tag) {
    Table& table = content_.tables_.back();
    Row& row = table.rows.back();
    row.end = static_cast<std::uint32_t>(tag.end);
    row.empty_tag = tag.begin == tag.end;
    row.cell_count = static_cast<std::uint32_t>(content_.cells_.size() - row.first_cell);
    if (kinds_.size() == 1) table.rows_end = row.end;
  }

  // The attributes of a cell's start tag that the reader takes.
  struct CellAttributes {
    std::optional<std::string_view> repeated, style, formula, matrix_columns, matrix_rows, type,
        calc_type, value, date, time, truth, string_value;
  };

  // The attributes read, in one pass over the tag's.
  static CellAttributes CellAttributesOf(const XmlStart& tag) {
    CellAttributes at;
    for (const XmlAttribute& a : tag.attributes) {
      const std::string_view local = a.name.local;
      if (a.name.uri == kTableNs) {
        if (local == "number-columns-repeated")
          at.repeated = a.value;
        else if (local == "style-name")
          at.style = a.value;
        else if (local == "formula")
          at.formula = a.value;
        else if (local == "number-matrix-columns-spanned")
          at.matrix_columns = a.value;
        else if (local == "number-matrix-rows-spanned")
          at.matrix_rows = a.value;
      } else if (a.name.uri == kOfficeNs) {
        if (local == "value-type")
          at.type = a.value;
        else if (local == "value")
          at.value = a.value;
        else if (local == "date-value")
          at.date = a.value;
        else if (local == "time-value")
          at.time = a.value;
        else if (local == "boolean-value")
          at.truth = a.value;
        else if (local == "string-value")
          at.string_value = a.value;
      } else if (a.name.uri == kCalcExtNs && local == "value-type") {
        at.calc_type = a.value;
      }
    }
    return at;
  }

  void StartCell(const XmlStart& tag) {
    if (content_.cells_.size() >= kMaxCells) {
      Damaged("it holds more than " + std::to_string(kMaxCells) + " cells");
    }
    const CellAttributes at = CellAttributesOf(tag);
    Cell& cell = content_.cells_.emplace_back();
    cell.first = row_column_;
    if (at.repeated) {
      cell.count = Counted(*at.repeated,
                           [&] { return "a cell is repeated " + Shown(*at.repeated) + " times"; });
    }
    row_column_ += cell.count;
    cell.begin = static_cast<std::uint32_t>(tag.begin);
    cell.start_end = static_cast<std::uint32_t>(tag.end);
    cell.covered = tag.name.local == "covered-table-cell";
    cell.style = StyleIndex(at.style);
    cell.formula = at.formula.has_value();
    cell.paragraphs = static_cast<std::uint32_t>(content_.paragraphs_.size());
    const Row& row = content_.tables_.back().rows.back();
    if (at.matrix_columns || at.matrix_rows) NoteArray(cell, row, at);
    ReadValue(cell, row, at);
    cell_text_.clear();
    paragraphs_ = 0;
  }

  // The range of the array formula whose first cell `cell` is; a repeated
  // cell (or row) is the first cell of one at each repeat, so the range
  // covers them all.
  void NoteArray(const Cell& cell, const Row& row, const CellAttributes& at) {
    const std::string_view spanned_columns = at.matrix_columns.value_or("1");
    const std::string_view spanned_rows = at.matrix_rows.value_or("1");
    const std::uint32_t columns = Counted(spanned_columns, [&] {
      return "an array formula spans " + Shown(spanned_columns) + " columns";
    });
    const std::uint32_t rows = Counted(
        spanned_rows, [&] { return "an array formula spans " + Shown(spanned_rows) + " rows"; });
    const auto clip = [](std::int64_t v, std::int64_t most) {
      return static_cast<int>(std::min(v, most));
    };
    content_.tables_.back().arrays.push_back(
        Range{{clip(cell.first, kMaxColumn + 1), clip(row.first, kMaxRow + 1)},
              {clip(cell.first + cell.count - 1 + columns - 1, kMaxColumn + 1),
               clip(row.first + row.count - 1 + rows - 1, kMaxRow + 1)}});
  }

  // The value, as far as the start tag gives it.
  void ReadValue(Cell& cell, const Row& row, const CellAttributes& at) {
    const std::string_view type = at.type.value_or("");
    value_type_ = type;
    error_ = at.calc_type.value_or("") == "error";
    string_value_.reset();
    const bool numeric = type == "float" || type == "percentage" || type == "currency";
    if (cell.formula && (!at.type || (numeric && !at.value) || (type == "date" && !at.date) ||
                         (type == "time" && !at.time) || (type == "boolean" && !at.truth))) {
      // A formula saved without its result, as some programs write them:
      // no value type, or a type without its value (a text result is in
      // the paragraphs). What the cell shows is no result.
      cell.type = 'u';
    } else if (error_) {
      cell.type = 'e';
    } else if (numeric) {
      auto number = NumberOf(at.value.value_or(""));
      if (!number) Damaged("a cell of row " + std::to_string(row.first) + " holds no number");
      cell.type = 'n';
      cell.number = *number;
    } else if (type == "date" || type == "time") {
      auto days = type == "date" ? DaysOf(at.date.value_or("")) : DurationOf(at.time.value_or(""));
      if (days) {
        cell.type = 'n';
        cell.number = type == "date" ? *days - static_cast<double>(content_.null_date_) : *days;
      } else {
        cell.type = 'e';
        cell.number = kExcelValue;
      }
    } else if (type == "boolean") {
      const std::string_view v = at.truth.value_or("");
      cell.type = 'b';
      cell.number = v == "true" || v == "1" ? 1 : 0;
    } else if (type == "string") {
      cell.type = 's';
      if (at.string_value) string_value_ = std::string(*at.string_value);
    }
  }

  void EndCell(const XmlEnd& tag) {
    Cell& cell = content_.cells_.back();
    cell.end = static_cast<std::uint32_t>(tag.end);
    cell.empty_tag = tag.begin == tag.end;
    cell.paragraph_count =
        static_cast<std::uint32_t>(content_.paragraphs_.size() - cell.paragraphs);
    if (cell.type == 'e' && error_) {
      cell.number = ErrorCodeOf(cell_text_);
      return;
    }
    // A cell of no stated type that shows a text holds that text.
    if (cell.type == 's' || (cell.type == 0 && value_type_.empty() && paragraphs_ > 0)) {
      const std::string& text = string_value_ ? *string_value_ : cell_text_;
      if (text.empty()) {
        cell.type = 0;
        return;
      }
      cell.type = 's';
      cell.text = static_cast<std::uint32_t>(content_.texts_.size());
      content_.texts_.push_back(FromUtf8(text));
    }
  }

  Content& content_;
  const std::string& file_;
  const std::string& part_;
  bool flat_;
  bool saw_root_ = false;
  std::size_t root_end_ = 0;
  std::vector<std::pair<std::string, std::string>> seen_;          // namespace and prefix pairs
  std::map<std::string, std::string, std::less<>> uri_of_prefix_;  // the first of each
  std::set<std::string, std::less<>> several_prefixes_;            // namespaces
  std::set<std::string, std::less<>> several_uris_;                // prefixes
  int spreadsheet_depth_ = 0;
  std::size_t cuts_matched_ = 0;
  std::vector<Kind> kinds_;  // from the table down, while in one
  std::int64_t next_column_ = 1;
  std::int64_t row_column_ = 1;
  std::uint32_t last_child_end_ = 0;
  std::uint32_t paragraph_begin_ = 0;
  std::map<std::string, std::size_t> style_index_;
  std::int32_t last_style_ = -1;
  // The cell being read.
  std::string value_type_;
  bool error_ = false;
  std::optional<std::string> string_value_;
  std::string cell_text_;
  int paragraphs_ = 0;
  bool ignore_space_ = true;
};

Content Content::Read(const package::ContentSource& original, const std::string& file,
                      const std::string& part, bool flat, const std::set<std::uint64_t>& whole,
                      std::size_t larger) {
  Skeleton skeleton = ReadSkeleton(original, whole, true, larger);
  // Under another encoding the bytes left out are not known to be ASCII,
  // which the part must be for UTF-8 to be declared: it is read whole.
  if (!skeleton.cuts.empty() && !package::DeclaresUtf8(skeleton.xml)) {
    skeleton = ReadSkeleton(original, {}, false);
  }
  skeleton.xml = package::DeclaredUtf8(std::move(skeleton.xml));
  Content content(std::move(skeleton), file, part, flat);
  if (!content.cuts_misread_) return content;
  // What the scan took for a table's content is not (a table name in
  // another namespace): the part is read whole.
  skeleton = ReadSkeleton(original, {}, false);
  skeleton.xml = package::DeclaredUtf8(std::move(skeleton.xml));
  return Content(std::move(skeleton), file, part, flat);
}

Content::Content(std::string xml, const std::string& file, const std::string& part, bool flat)
    : Content(Skeleton{std::move(xml), {}}, file, part, flat) {}

Content::Content(Skeleton skeleton, const std::string& file, const std::string& part, bool flat)
    : xml_(std::move(skeleton.xml)), cuts_(std::move(skeleton.cuts)) {
  if (xml_.size() > 0xffffffffu) {
    throw package::NotWorkbook(file, part + " is larger than a document part can be");
  }
  // Room for what a part of this size holds, so that the lists do not grow
  // by copies (a cell takes some 40 bytes of markup, a row some 200); what
  // is not used is never touched.
  cells_.reserve(std::min(xml_.size() / 32, kMaxCells));
  paragraphs_.reserve(xml_.size() / 64);
  texts_.reserve(xml_.size() / 128);
  Reader reader(*this, file, part, flat);
  package::ReadXml(xml_, file, part, reader);
  reader.Finish();
  cuts_misread_ = reader.cuts_matched() != cuts_.size();
  {
    const Skeleton mapped{{}, cuts_};
    for (Table& table : tables_) table.start = mapped.Original(table.begin);
  }
  for (std::string_view uri : {kOfficeNs, kTableNs}) {
    if (auto it = prefixes_.find(uri); it != prefixes_.end() && it->second.empty()) {
      throw Declined(file + " writes its " + std::string(uri == kTableNs ? "table" : "office") +
                         " elements without a namespace prefix, which the engine for "
                         "OpenDocument spreadsheets does not rewrite.",
                     remedy::kResaveDocument);
    }
  }
  for (std::string_view uri : {kOfficeNs, kTableNs, kCalcExtNs}) {
    if (!reader.OnePrefixFor(uri)) {
      throw Declined(file + " writes the names of the namespace " + std::string(uri) +
                         " under more than one prefix, or gives their prefix to another "
                         "namespace too, which the engine for OpenDocument spreadsheets does not "
                         "rewrite.",
                     remedy::kResaveDocument);
    }
  }
  if (auto it = prefixes_.find(kTextNs); it != prefixes_.end() && !it->second.empty()) {
    text_prefix_ = it->second;
    // The prefix was read off some element, where a declaration of its own
    // may have bound it. A written paragraph goes without one only when
    // the root binds the prefix to the text namespace and nothing binds it
    // again; otherwise it declares the prefix itself.
    if (!BoundOnceAtRoot(xml_, reader.root_end(), text_prefix_, kTextNs)) {
      text_declared_ = " xmlns:" + text_prefix_ + "=\"" + std::string(kTextNs) + "\"";
    }
  } else {
    text_declared_ = " xmlns:text=\"" + std::string(kTextNs) + "\"";
  }
  NameWhatIsWritten();
}

// ---- Cells --------------------------------------------------------------------

const Content::Row* Content::FindRow(const Table& table, std::int64_t row) const {
  auto it = std::upper_bound(table.rows.begin(), table.rows.end(), row,
                             [](std::int64_t r, const Row& x) { return r < x.first; });
  if (it == table.rows.begin()) return nullptr;
  --it;
  return row < it->first + it->count ? &*it : nullptr;
}

const Content::Cell* Content::FindCell(const Table& table, CellRef at) const {
  const Row* row = FindRow(table, at.row);
  if (row == nullptr || row->cell_count == 0) return nullptr;
  const Cell* begin = &cells_[row->first_cell];
  const Cell* end = begin + row->cell_count;
  const Cell* it = std::upper_bound(begin, end, static_cast<std::int64_t>(at.column),
                                    [](std::int64_t c, const Cell& x) { return c < x.first; });
  if (it == begin) return nullptr;
  --it;
  return at.column < it->first + it->count ? it : nullptr;
}

std::optional<CellValue> Content::Read(std::size_t index, CellRef at) const {
  const Cell* cell = FindCell(tables_[index], at);
  if (cell == nullptr) return std::monostate{};
  switch (cell->type) {
    case 'n': return cell->number;
    case 's': return texts_[cell->text];
    case 'b': return std::u16string(cell->number != 0 ? u"True" : u"False");
    case 'e': return CellError{static_cast<int>(cell->number)};
    case 'u': return std::nullopt;
    default: return std::monostate{};
  }
}

bool Content::HasFormula(std::size_t index, CellRef at) const {
  const Cell* cell = FindCell(tables_[index], at);
  return cell != nullptr && cell->formula;
}

bool Content::NothingRefused(std::size_t index) const {
  const Table& table = tables_[index];
  if (table.protected_ || !table.arrays.empty()) return false;
  for (const Row& row : table.rows) {
    for (std::uint32_t i = 0; i < row.cell_count; ++i) {
      if (cells_[row.first_cell + i].type == 'u') return false;
    }
  }
  return true;
}

std::optional<std::string> Content::ArrayAt(std::size_t index, CellRef at) const {
  for (const Range& range : tables_[index].arrays) {
    if (at.row >= range.first.row && at.row <= range.last.row && at.column >= range.first.column &&
        at.column <= range.last.column) {
      // A result that runs past the sheet ends at its edge.
      const auto address = [](CellRef cell) {
        return CellName({std::min(cell.column, kMaxColumn), std::min(cell.row, kMaxRow)});
      };
      return address(range.first) + ":" + address(range.last);
    }
  }
  return std::nullopt;
}

std::string Content::StyleFor(std::size_t index, CellRef at) const {
  const Table& table = tables_[index];
  if (const Cell* cell = FindCell(table, at); cell != nullptr && cell->style >= 0) {
    return names_[static_cast<std::size_t>(cell->style)];
  }
  if (const Row* row = FindRow(table, at.row); row != nullptr && row->default_style >= 0) {
    return names_[static_cast<std::size_t>(row->default_style)];
  }
  for (const ColumnRun& run : table.columns) {
    if (at.column >= run.first && at.column < run.first + run.count) {
      if (run.default_style >= 0) return names_[static_cast<std::size_t>(run.default_style)];
      break;
    }
  }
  return "Default";
}

}  // namespace solvane::sheet::ods
