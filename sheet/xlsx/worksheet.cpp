/*
 * Reads one worksheet part into flat lists of rows and cells that remember their byte offsets in
 * the XML, answers questions about values, styles and formulas from them, and writes the part back
 * with pending cells put in. The constructor runs the Reader over the text once, and the Reader
 * refuses rows or cells out of order, because the later lookups are binary searches. A rewrite
 * builds no tree: it collects splices, each a byte range with its replacement, and copies what
 * lies between them unchanged. The offsets point into the object's own copy of the text, which
 * must not change after reading.
 */
#include "sheet/xlsx/worksheet.h"

#include <algorithm>
#include <cmath>

#include "sheet/declined.h"
#include "sheet/package/in_order.h"
#include "sheet/package/package.h"
#include "sheet/package/xml.h"
#include "sheet/package/xml_writer.h"
#include "sheet/remedies.h"
#include "sheet/values.h"
#include "sheet/xlsx/formula.h"
#include "sheet/xlsx/parts.h"

namespace solvane::sheet::xlsx {

using package::NotWorkbook;
using package::XmlEnd;
using package::XmlStart;

namespace {

// What kind of <f> a cell has. A shared formula with a ref attribute is the master, which holds
// the text for its group; one without is a member. Only kNone means that the cell has no formula.
enum Formula : std::uint8_t { kNone, kPlain, kSharedMember, kSharedMaster, kArray, kDataTable };

// A full sheet "Codes" (32,767 rows, columns A to CE) has under 3 million
// cells; this keeps what a hostile sheet of empty cells costs (some 40 bytes
// a cell) near the bound of the part it comes in.
constexpr std::size_t kMaxCells = std::size_t{1} << 23;

// The two spellings of true an XML Schema boolean has; any other text counts as false.
bool IsTrue(std::string_view v) { return v == "1" || v == "true"; }

// An index as written (a style index, a shared formula's number):
// digits alone, within 32 bits.
std::optional<std::uint32_t> DecimalIndex(std::string_view text) {
  // A missing attribute is passed in as an empty text by some callers, and must not turn into
  // index 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next one and the
    // 64-bit product cannot overflow. "4294967296" is refused at its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<CellRange> ParseRange(std::string_view text) {
  const std::size_t colon = text.find(':');
  // Without a colon the length is npos, and substr takes the whole text: "B2" gives the range
  // B2:B2.
  auto first = ParseCell(text.substr(0, colon));
  if (!first) return std::nullopt;
  if (colon == std::string_view::npos) return CellRange{*first, *first};
  auto last = ParseCell(text.substr(colon + 1));
  // Corners in the wrong order, as in "B2:A1", are refused and not swapped, so a range that comes
  // out has its first corner at the top left.
  if (!last || last->row < first->row || last->column < first->column) return std::nullopt;
  return CellRange{*first, *last};
}

// ---- Reading ----------------------------------------------------------------

class WorksheetPart::Reader : public package::XmlHandler {
 public:
  Reader(WorksheetPart& sheet, const std::string& part, std::size_t shared_count)
      : sheet_(sheet), part_(part), shared_count_(shared_count) {}

  // Sorts elements by their depth: worksheet is 1, its children 2, rows 3, cells 4, what a cell
  // holds 5, and the runs and texts of an inline string 6 or more. The flags set on the way down
  // (in_data_, in_cell_, in_is_) say which branch the depth belongs to, and End clears them.
  void Start(const XmlStart& tag) override {
    if (tag.depth == 1) {
      if (!tag.name.Is(kMainNs, "worksheet")) Damaged("it holds no worksheet");
      root_prefix_ = std::string(tag.name.prefix);
      // Where a dimension element goes if the part has none: right after the worksheet's start
      // tag, until EndTopLevel finds a sheetPr, which must stay in front of it.
      sheet_.dimension_at_ = static_cast<std::uint32_t>(tag.end);
      return;
    }
    if (tag.name.uri != kMainNs) return;
    if (in_data_) {
      if (tag.depth == 3 && tag.name.local == "row") StartRow(tag);
      if (tag.depth == 4 && tag.name.local == "c") StartCell(tag);
      if (tag.depth == 5 && in_cell_) StartCellChild(tag);
      if (tag.depth >= 6 && in_is_) {
        // Phonetic runs inside an inline string have <t> elements of their own. While the count is
        // above 0 their text is not joined to the cell's.
        if (tag.name.local == "rPh") ++phonetic_;
        in_text_ = tag.name.local == "t" && phonetic_ == 0;
      }
      return;
    }
    if (tag.depth == 2) StartTopLevel(tag);
    if (tag.depth == 3 && tag.name.local == "col") {
      // A missing bound reads as 0. Columns count from 1, so a col element without max covers no
      // column.
      const int min = std::atoi(std::string(tag.Attribute({}, "min").value_or("0")).c_str());
      const int max = std::atoi(std::string(tag.Attribute({}, "max").value_or("0")).c_str());
      sheet_.columns_.push_back({min, max, Style(tag, "style", [] { return "a column"; })});
    }
    if (tag.depth == 3 && tag.name.local == "tablePart") {
      sheet_.table_parts_.emplace_back(tag.Attribute(kRelationshipsNs, "id").value_or(""));
    }
  }

  void End(const XmlEnd& end) override {
    if (end.name.uri != kMainNs) return;
    if (end.depth == 2) EndTopLevel(end);
    if (!in_data_) return;
    if (end.depth == 3 && end.name.local == "row") {
      Row& row = sheet_.rows_.back();
      row.end = static_cast<std::uint32_t>(end.end);
      // An element written as <row/> has no end tag of its own, so the end of its start tag, the
      // begin of its end and its end are one offset. For <row></row> the last one lies further on.
      row.empty_tag = end.begin == end.start_end && end.end == end.start_end;
      // The cells of a row lie together in cells_, from first_cell on, so a start and a count are
      // enough to find them.
      row.cell_count = static_cast<std::uint32_t>(sheet_.cells_.size()) - row.first_cell;
    }
    if (end.depth == 4 && end.name.local == "c") EndCell(end);
    if (end.depth == 5 && end.name.local == "v") in_value_ = false;
    if (end.depth == 5 && end.name.local == "f" && in_formula_) EndFormula(end);
    if (end.depth == 5 && end.name.local == "is") in_is_ = false;
    if (end.depth >= 6 && in_is_) {
      if (end.name.local == "rPh") --phonetic_;
      in_text_ = false;
    }
  }

  void Text(std::string_view text) override {
    // Appended, as an inline string may come in several runs: <r><t>a</t></r><r><t>b</t></r> gives
    // "ab". StartCell and StartCellChild empty the buffer.
    if (in_value_ || in_text_) text_ += text;
    if (in_formula_) formula_ += text;
  }

  bool saw_data() const { return saw_data_; }

 private:
  // A rewrite writes its new elements (the dimension, rows, cells) with the
  // prefix of sheetData, which must then name the main namespace wherever
  // one goes: at the top level, in sheetData and in its rows. A part that
  // writes these three with different prefixes, as no spreadsheet program
  // does, is declined rather than rewritten into XML that does not parse.
  [[noreturn]] void MixedPrefixes() {
    throw Declined(sheet_.file_ + " writes its worksheet " + part_ +
                       " with more than one namespace prefix, which the engine for Excel "
                       "workbooks does not rewrite.",
                   remedy::kResave);
  }

  [[noreturn]] void Damaged(const std::string& what) {
    throw Unsound(sheet_.file_, "its worksheet " + part_ + " is damaged: " + what);
  }

  // The style index `name` of `tag` (0 when there is none). One that is no
  // index (negative, say) is damage: a rewrite must not write it back
  // changed.
  // `what` names the element for the message, and is made only for one.
  template <class What>
  std::uint32_t Style(const XmlStart& tag, std::string_view name, const What& what) {
    const std::optional<std::string_view> text = tag.Attribute({}, name);
    if (!text) return 0;
    // Only the form is checked here: "-1" is damage, but an index past the last cell format is let
    // through. NothingRefused compares the indexes with the number of formats.
    auto style = DecimalIndex(*text);
    if (!style) Damaged(std::string(what()) + " has the style index \"" + Clipped(*text) + "\"");
    return *style;
  }

  void StartTopLevel(const XmlStart& tag) {
    const std::string_view local = tag.name.local;
    // This covers the start tag alone; EndTopLevel moves the second offset to the end of the
    // element, so that a rewrite replaces all of it.
    if (local == "dimension") sheet_.dimension_ = std::pair{tag.begin, tag.end};
    if (local == "sheetProtection") {
      sheet_.protected_ = IsTrue(tag.Attribute({}, "sheet").value_or("0"));
    }
    if (local == "sheetData") {
      // The part has one set of sheetData offsets, so rows of a second element would be mixed with
      // those of the first.
      if (saw_data_) Damaged("it has two sheetData elements");
      if (tag.name.prefix != root_prefix_) MixedPrefixes();
      saw_data_ = in_data_ = true;
      sheet_.prefix_ = std::string(tag.name.prefix);
      sheet_.data_begin_ = static_cast<std::uint32_t>(tag.begin);
      sheet_.data_start_end_ = static_cast<std::uint32_t>(tag.end);
    }
  }

  void EndTopLevel(const XmlEnd& end) {
    // The schema puts sheetPr before dimension, so a new dimension element goes right behind it.
    if (end.name.local == "sheetPr" && !sheet_.dimension_) {
      sheet_.dimension_at_ = static_cast<std::uint32_t>(end.end);
    }
    if (end.name.local == "dimension")
      sheet_.dimension_->second = static_cast<std::uint32_t>(end.end);
    if (end.name.local == "sheetData") {
      in_data_ = false;
      sheet_.data_end_begin_ = static_cast<std::uint32_t>(end.begin);
      sheet_.data_end_ = static_cast<std::uint32_t>(end.end);
      sheet_.data_empty_tag_ = end.begin == end.start_end && end.start_end == end.end;
    }
  }

  void StartRow(const XmlStart& tag) {
    if (tag.name.prefix != sheet_.prefix_) MixedPrefixes();
    Row row;
    row.begin = static_cast<std::uint32_t>(tag.begin);
    row.start_end = static_cast<std::uint32_t>(tag.end);
    const std::uint32_t previous = sheet_.rows_.empty() ? 0 : sheet_.rows_.back().r;
    if (auto r = tag.Attribute({}, "r")) {
      const unsigned long value = std::strtoul(std::string(*r).c_str(), nullptr, 10);
      if (value == 0 || value > static_cast<unsigned long>(kMaxRow))
        Damaged("a row is numbered " + Clipped(*r));
      row.r = static_cast<std::uint32_t>(value);
    } else {
      row.has_r = false;
      // A row without a number follows the one before it: after row 3 it is row 4, and at the
      // start of the sheet it is row 1.
      row.r = previous + 1;
    }
    // Row numbers must rise strictly, which refuses a number used twice as well. FindRow's search
    // and the merge in Rewritten depend on it.
    if (row.r <= previous) Damaged("row " + std::to_string(row.r) + " is out of order");
    // The s attribute of a row counts only together with customFormat. Otherwise custom_style
    // keeps its initial value, and NewCellStyle takes only values from 0 up as a row's style.
    if (IsTrue(tag.Attribute({}, "customFormat").value_or("0"))) {
      row.custom_style = Style(tag, "s", [&] { return "row " + std::to_string(row.r); });
    }
    row.spans = tag.Attribute({}, "spans").value_or("");
    row.first_cell = static_cast<std::uint32_t>(sheet_.cells_.size());
    sheet_.rows_.push_back(row);
    // Each row counts its columns from the start again; 0 stands for no cell yet.
    last_column_ = 0;
  }

  void StartCell(const XmlStart& tag) {
    // A cell belongs to the row still open (one whose end is not yet set);
    // one under another element of sheetData belongs to none.
    if (sheet_.rows_.empty() || sheet_.rows_.back().end != 0) Damaged("a cell lies outside a row");
    Cell cell;
    cell.row = sheet_.rows_.back().r;
    cell.begin = static_cast<std::uint32_t>(tag.begin);
    if (auto r = tag.Attribute({}, "r")) {
      // The address must agree with the row the cell stands in, as Find looks for a cell only
      // among those of its row.
      auto ref = ParseCell(*r);
      if (!ref || static_cast<std::uint32_t>(ref->row) != cell.row) {
        Damaged("cell " + Clipped(*r) + " is not in its row " + std::to_string(cell.row));
      }
      cell.column = static_cast<std::uint16_t>(ref->column);
    } else {
      cell.has_r = false;
      cell.column = static_cast<std::uint16_t>(last_column_ + 1);
    }
    // One test for a column used twice, one that goes back and one past the last column. An
    // implied column, one more than the last, meets it too.
    if (cell.column <= last_column_ || cell.column > kMaxColumn) {
      Damaged("the cells of row " + std::to_string(cell.row) + " are out of order");
    }
    last_column_ = cell.column;
    cell.style = Style(tag, "s", [&] {
      return "cell " + CellName({cell.column, static_cast<int>(cell.row)});
    });
    // The stored type is one letter. "str" and "s" begin alike, so "str" is kept as 't' and
    // "inlineStr" as 'i'; a cell without the attribute is a number.
    const std::string_view t = tag.Attribute({}, "t").value_or("n");
    if (t == "n" || t == "s" || t == "b" || t == "e" || t == "d") {
      cell.type = t[0];
    } else if (t == "str") {
      cell.type = 't';
    } else if (t == "inlineStr") {
      cell.type = 'i';
    } else {
      Damaged("a cell has the type \"" + Clipped(t) + "\"");
    }
    // The cell is completed in this copy as its children come, and enters cells_ only in EndCell,
    // once its value is decoded.
    cell_ = cell;
    in_cell_ = true;
    text_.clear();
  }

  void StartCellChild(const XmlStart& tag) {
    const std::string_view local = tag.name.local;
    if (local == "v") {
      in_value_ = true;
      // Set for any <v>, even an empty one; Decode takes it back for a number cell whose text is
      // blank.
      cell_.has_value = true;
      text_.clear();
    } else if (local == "is") {
      in_is_ = true;
      cell_.has_value = true;
      text_.clear();
    } else if (local == "f") {
      const std::string_view t = tag.Attribute({}, "t").value_or("normal");
      const bool has_ref = tag.Attribute({}, "ref").has_value();
      if (t == "shared") {
        cell_.formula = has_ref ? kSharedMaster : kSharedMember;
        // A cell of a group without a number is left out of it: no
        // master passes to it, nor does it pass to another.
        const std::string_view si = tag.Attribute({}, "si").value_or("");
        if (auto index = DecimalIndex(si)) {
          // Where the <f> begins and where its start tag ends, so that SharedFormulaEdits can
          // later replace this element alone. EndFormula adds where it ends.
          shared_ = {{cell_.column, static_cast<int>(cell_.row)},
                     *index,
                     cell_.formula == kSharedMaster,
                     static_cast<std::uint32_t>(tag.begin),
                     static_cast<std::uint32_t>(tag.end)};
          // Only the text of shared formulas is gathered, as only these may have to be moved to
          // another cell.
          in_formula_ = true;
          formula_.clear();
        }
      } else if (t == "array" || t == "dataTable") {
        cell_.formula = t == "array" ? kArray : kDataTable;
        auto range = ParseRange(tag.Attribute({}, "ref").value_or(""));
        if (!range) Damaged("an array formula has no range");
        // The range is what ArrayHolding and SavedWithoutResult answer from; the cells it covers
        // need have no <f> of their own.
        sheet_.arrays_.push_back({*range});
      } else {
        cell_.formula = kPlain;
      }
    }
  }

  void EndFormula(const XmlEnd& end) {
    in_formula_ = false;
    shared_.f_end = static_cast<std::uint32_t>(end.end);
    // emplace keeps the first text if a second master uses the same number.
    if (shared_.master) sheet_.shared_formulas_.emplace(shared_.si, formula_);
    // Cells come row by row and left to right, so shared_ is in that order too, and
    // SharedFormulaEdits can take the first of a group as its topmost cell.
    sheet_.shared_.push_back(shared_);
  }

  void EndCell(const XmlEnd& end) {
    in_cell_ = false;
    Cell& cell = cell_;
    cell.end = static_cast<std::uint32_t>(end.end);
    const CellRef ref{cell.column, static_cast<int>(cell.row)};
    // Rows count from 1, so row 0 means that no cell has been seen. Cells without a value count
    // for the used range as well.
    if (sheet_.min_.row == 0) {
      sheet_.min_ = sheet_.max_ = ref;
    } else {
      sheet_.min_ = {std::min(sheet_.min_.column, ref.column), std::min(sheet_.min_.row, ref.row)};
      sheet_.max_ = {std::max(sheet_.max_.column, ref.column), std::max(sheet_.max_.row, ref.row)};
    }
    // This has to come before the test for unsaved arrays: Decode clears has_value for a blank
    // number, and an array formula with an empty <v/> then counts as saved without a result.
    if (cell.has_value) Decode(cell);
    if ((cell.formula == kArray || cell.formula == kDataTable) && !cell.has_value) {
      // The last array is this cell's own, as its <f> was read since the cell began.
      sheet_.arrays_.back().saved = false;
      sheet_.unsaved_arrays_.push_back(sheet_.arrays_.back().range);
    }
    if (sheet_.cells_.size() >= kMaxCells) {
      Damaged("it holds more than " + std::to_string(kMaxCells) + " cells");
    }
    sheet_.cells_.push_back(cell);
  }

  void Decode(Cell& cell) {
    const auto where = [&] {
      return "cell " + CellName({cell.column, static_cast<int>(cell.row)});
    };
    switch (cell.type) {
      case 't':
      case 'i':
        // The text goes to a list of its own and the cell keeps its place there, so cells without
        // text do not pay for a string.
        cell.text = static_cast<std::uint32_t>(sheet_.texts_.size());
        sheet_.texts_.push_back(UnescapedText(text_));
        return;
      case 'e': cell.number = ExcelErrorOfText(text_); return;
      case 'd': {
        // A date Excel would not take reads as the error it would show.
        auto serial = DaysOf(text_);
        if (!serial) {
          cell.type = 'e';
          cell.number = kExcelValue;
          return;
        }
        // A time of day alone is the same fraction in either date system.
        if (*serial < 1) cell.type = 'n';
        cell.number = *serial;
        return;
      }
      default: break;
    }
    // Blank text is no value and not the number 0. The cell reads as empty, or, if it has a
    // formula, as one without a result.
    if (cell.type == 'n' && text_.find_first_not_of(" \t\r\n") == std::string::npos) {
      cell.has_value = false;
      return;
    }
    auto number = NumberOf(text_);
    if (!number) Damaged(where() + " holds no number");
    // Read uses this number as an index without another check, so it must be whole and within the
    // list. With 3 shared strings, 2 passes, while 3, -1 and 1.5 are refused.
    if (cell.type == 's' && (*number < 0 || *number >= static_cast<double>(shared_count_) ||
                             *number != std::floor(*number))) {
      Damaged(where() + " names a shared string that is not there");
    }
    cell.number = *number;
  }

  WorksheetPart& sheet_;
  const std::string& part_;
  std::size_t shared_count_;
  bool saw_data_ = false, in_data_ = false, in_cell_ = false, in_value_ = false, in_is_ = false,
       in_text_ = false;
  // How many phonetic runs are open.
  int phonetic_ = 0;
  // The column of the last cell in the open row, for the order check and for cells without an
  // address.
  int last_column_ = 0;
  std::string root_prefix_;  // of the worksheet element
  Cell cell_;
  std::string text_;
  bool in_formula_ = false;  // in the <f> of a shared formula
  SharedCell shared_;
  std::string formula_;
};

WorksheetPart::WorksheetPart(std::string xml, const std::string& file, const std::string& part,
                             std::size_t shared_count)
    : xml_(std::move(xml)), file_(file) {
  // Offsets are kept in 32 bits, so a part must be shorter than 4,294,967,280 bytes. This test
  // comes before the reading, whose casts rely on it.
  if (xml_.size() >= 0xFFFFFFF0u)
    throw NotWorkbook(file, "its worksheet " + part + " is too large");
  Reader reader(*this, part, shared_count);
  package::ReadXml(xml_, file, part, reader);
  // Without a sheetData element there would be no offsets to write rows at.
  if (!reader.saw_data()) {
    throw Unsound(file, "its worksheet " + part + " is damaged: it has no sheetData");
  }
  // Element names are put together once, with the prefix that sheetData has in this part, such as
  // "x:c" for the prefix x and "c" for none.
  const std::string p = prefix_.empty() ? "" : prefix_ + ":";
  names_ = {p + "c", p + "is", p + "t", p + "v", p + "row", p + "dimension", p + "sheetData"};
}

// ---- Cells ------------------------------------------------------------------

const WorksheetPart::Row* WorksheetPart::FindRow(std::uint32_t r) const {
  // A run reads and writes row after row: the row found last, or the one
  // after it, mostly is the row asked for, or says there is none.
  if (const std::size_t i = last_row_; i < rows_.size() && rows_[i].r <= r) {
    if (rows_[i].r == r) return &rows_[i];
    // The rows are in order, so if the next one lies beyond `r`, or there is none, the sheet does
    // not have this row.
    if (i + 1 == rows_.size() || rows_[i + 1].r > r) return nullptr;
    if (rows_[i + 1].r == r) {
      last_row_ = i + 1;
      return &rows_[i + 1];
    }
  }
  auto it = std::lower_bound(rows_.begin(), rows_.end(), r,
                             [](const Row& row, std::uint32_t value) { return row.r < value; });
  const bool found = it != rows_.end() && it->r == r;
  // The last row at or before r.
  if (found) {
    last_row_ = static_cast<std::size_t>(it - rows_.begin());
  } else if (it != rows_.begin()) {
    // A row that is not there still moves the remembered place. With rows 2, 5 and 9, asking for 7
    // remembers row 5, and a question for 8 or 9 is then answered without a search.
    last_row_ = static_cast<std::size_t>(it - rows_.begin()) - 1;
  }
  return found ? &*it : nullptr;
}

const WorksheetPart::Cell* WorksheetPart::Find(CellRef cell) const {
  const Row* row = FindRow(static_cast<std::uint32_t>(cell.row));
  if (row == nullptr) return nullptr;
  auto first = cells_.begin() + row->first_cell;
  auto last = first + row->cell_count;
  // The Reader let only rising columns through within a row, so its slice of cells_ can be
  // searched by halves.
  auto it = std::lower_bound(first, last, cell.column,
                             [](const Cell& c, int column) { return c.column < column; });
  return it != last && it->column == cell.column ? &*it : nullptr;
}

CellValue WorksheetPart::Read(CellRef at, const std::vector<std::u16string>& shared,
                              bool date1904) const {
  const Cell* cell = Find(at);
  if (cell == nullptr || !cell->has_value) return std::monostate{};
  auto text = [](const std::u16string& t) -> CellValue {
    // An empty text reads as an empty cell.
    if (t.empty()) return std::monostate{};
    return t;
  };
  switch (cell->type) {
    // Decode checked the index against the count given to the constructor, so `shared` must be the
    // list that count was taken from, or one at least as long.
    case 's': return text(shared[static_cast<std::size_t>(cell->number)]);
    case 't':
    case 'i': return text(texts_[cell->text]);
    case 'b': return std::u16string(cell->number != 0 ? u"True" : u"False");
    case 'e': return CellError{static_cast<int>(cell->number)};
    case 'd':
      // The serial number Excel keeps a date as: in the 1900 system it
      // counts a 29 February 1900, so earlier days are one less.
      if (date1904) return cell->number - 1462;
      // Day 60 becomes 59, while 61 and later days stay. In the 1904 system day 1462 becomes 0.
      return cell->number < 61 ? cell->number - 1 : cell->number;
    default: return cell->number;
  }
}

bool WorksheetPart::SavedWithoutResult(CellRef at) const {
  const Cell* cell = Find(at);
  if (cell != nullptr && cell->formula != kNone && !cell->has_value) return true;
  // A cell inside an array's range may have no formula itself, or not be in the part at all, and
  // still wait for the result of the array.
  for (const CellRange& range : unsaved_arrays_) {
    if (range.Holds(at)) return true;
  }
  return false;
}

bool WorksheetPart::NothingRefused(std::size_t formats) const {
  // Cautious on purpose of speed: one array formula or a protected sheet gives false at once,
  // without a look at which cells they concern. False therefore means that single cells have to be
  // asked about.
  if (protected_ || !arrays_.empty() || !unsaved_arrays_.empty()) return false;
  const auto defined = [&](std::int64_t style) {
    // Style 0 passes even when there are no formats, and so does the negative value of a row
    // without a style. With 5 formats, 4 is defined and 5 is not.
    return style <= 0 || static_cast<std::uint64_t>(style) < formats;
  };
  for (const Cell& cell : cells_) {
    if ((cell.formula != kNone && !cell.has_value) || !defined(cell.style)) return false;
  }
  for (const Row& row : rows_) {
    if (!defined(row.custom_style)) return false;
  }
  for (const Column& column : columns_) {
    if (!defined(column.style)) return false;
  }
  return true;
}

std::optional<CellRange> WorksheetPart::ArrayHolding(CellRef at) const {
  for (const Array& array : arrays_) {
    if (array.range.Holds(at)) return array.range;
  }
  return std::nullopt;
}

bool WorksheetPart::HasFormula(CellRef at) const {
  const Cell* cell = Find(at);
  return cell != nullptr && cell->formula != kNone;
}

std::uint32_t WorksheetPart::StyleFor(CellRef at) const {
  // The cell's own style wins, even if it is 0 because the s attribute is missing. Only where
  // there is no cell do the row's style, then the column's, then 0 count.
  if (const Cell* cell = Find(at)) return cell->style;
  const Row* row = FindRow(static_cast<std::uint32_t>(at.row));
  return row != nullptr ? NewCellStyle(*row, at.column) : ColumnStyle(at.column);
}

std::uint32_t WorksheetPart::NewCellStyle(const Row& row, int column) const {
  if (row.custom_style >= 0) return static_cast<std::uint32_t>(row.custom_style);
  return ColumnStyle(column);
}

std::uint32_t WorksheetPart::ColumnStyle(int column) const {
  for (const Column& c : columns_) {
    if (column >= c.min && column <= c.max) return c.style;
  }
  return 0;
}

// ---- Writing ----------------------------------------------------------------

namespace {

// Whether `text` can go into the part as it stands: printable ASCII with
// nothing to escape, in XML or as SpreadsheetML escapes.
bool Plain(std::u16string_view text) {
  for (char16_t c : text) {
    // The underscore is left out because it may begin something like "_x0041_", which has to be
    // escaped. A text with one goes through EscapedText, whether it needs an escape or not.
    if (c < 0x20 || c > 0x7E || c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'' ||
        c == u'_') {
      return false;
    }
  }
  return true;
}

}  // namespace

// Writes a whole new <c>, also where it replaces a cell: nothing of the old one is kept but the
// style the caller passes. Text goes in as an inline string, so the list of shared strings need
// not change.
void WorksheetPart::AppendNewCell(std::string& out, CellRef at, std::uint32_t style,
                                  const PendingCell& value) const {
  package::XmlWriter xml(out);
  xml.Start(names_.c).Raw(" r=\"");
  // The writer and this call append to the same string, so the name must be added between the two
  // quotes.
  AppendCellName(out, at);
  xml.Raw('"');
  // Style 0 is what a missing attribute means, so it is not written.
  if (style != 0) xml.CountAttribute("s", style);
  if (value.is_text) {
    // Spaces, tabs or line breaks at either end may be dropped by a reader unless xml:space says
    // to keep them.
    const bool edges =
        !value.text.empty() && (value.text.front() <= u' ' || value.text.back() <= u' ');
    xml.RawAttribute("t", "inlineStr").Close();
    xml.Start(names_.is).Close().Start(names_.t);
    if (edges) xml.RawAttribute("xml:space", "preserve");
    xml.Close();
    if (Plain(value.text)) {
      // Plain let only ASCII through, so each UTF-16 unit becomes exactly one byte and the length
      // is known beforehand.
      const std::size_t end = out.size();
      out.resize(end + value.text.size());
      for (std::size_t i = 0; i < value.text.size(); ++i)
        out[end + i] = static_cast<char>(value.text[i]);
    } else {
      xml.Text(EscapedText(value.text));
    }
    xml.End(names_.t).End(names_.is);
  } else {
    xml.Close().Start(names_.v).Close().Number(value.number).End(names_.v);
  }
  xml.End(names_.c);
}

// When a pending cell overwrites the master of a shared formula, the members that remain would
// lose the text they refer to. This finds them and gives the new <f> for each one that must
// change, by row and column. Groups whose master is not written need no edit.
WorksheetPart::FormulaEdits WorksheetPart::SharedFormulaEdits(const PendingRows& pending) const {
  FormulaEdits edits;
  // The written masters, and the members left of each of their groups.
  std::map<std::uint32_t, const SharedCell*> masters;
  for (const SharedCell& cell : shared_) {
    if (cell.master && FindPending(pending, cell.at)) masters.emplace(cell.si, &cell);
  }
  if (masters.empty()) return edits;
  std::map<std::uint32_t, std::vector<const SharedCell*>> members;
  for (const SharedCell& cell : shared_) {
    // Members that are written themselves are left out, as their formula goes anyway.
    if (!cell.master && masters.count(cell.si) != 0 && !FindPending(pending, cell.at)) {
      members[cell.si].push_back(&cell);
    }
  }
  for (const auto& [si, left] : members) {
    const SharedCell& master = *masters.at(si);
    auto formula = shared_formulas_.find(si);
    if (formula == shared_formulas_.end()) continue;
    // The smallest range that holds the remaining members; it becomes the ref of a new master.
    CellRange box{left.front()->at, left.front()->at};
    for (const SharedCell* member : left) {
      box.first = {std::min(box.first.column, member->at.column),
                   std::min(box.first.row, member->at.row)};
      box.last = {std::max(box.last.column, member->at.column),
                  std::max(box.last.row, member->at.row)};
    }
    // The first remaining member takes over only if it stands at the top left of that range. With
    // A1 written and A2 to A5 left, A2 becomes the master of A2:A5. With B2 and A3 left, the range
    // begins at A2, which is neither, and each gets a formula of its own.
    const bool pass = left.size() > 1 && box.first == left.front()->at;
    for (const SharedCell* member : left) {
      // The text is the old master's, moved by the distance between the two cells: from A1 to A3
      // it is 2 rows and 0 columns.
      const std::string moved = ShiftedFormula(formula->second, member->at.row - master.at.row,
                                               member->at.column - master.at.column);
      std::string tag = xml_.substr(member->f_begin, member->f_start_end - member->f_begin);
      // The element's name with its prefix, for the end tag: "<x:f t=" gives "x:f".
      const std::string name = tag.substr(1, tag.find_first_of(" \t\r\n/>") - 1);
      // A new master keeps t and si, by which the other members find it, and gets the new ref. A
      // member that stands alone loses all three and becomes a plain formula.
      if (pass) {
        tag = WithAttribute(WithoutAttribute(tag, "ref"),
                            " ref=\"" + RangeName(box.first, box.last) + "\"");
      } else {
        tag = package::WithoutAttributes(tag, {"t", "ref", "si"});
      }
      // A member is often written as <f .../>, and needs an open start tag to hold text.
      if (tag.size() >= 2 && tag.compare(tag.size() - 2, 2, "/>") == 0) {
        tag.erase(tag.size() - 2);
        tag += '>';
      }
      edits[static_cast<std::uint32_t>(member->at.row)][member->at.column] = {
          member->f_begin, member->f_end, tag + package::XmlEscaped(moved) + "</" + name + ">"};
      if (pass) break;  // the members after it keep their <f>
    }
  }
  return edits;
}

bool WorksheetPart::OutsideSpans(const Row& row, const PendingRow& written) const {
  if (row.spans.empty()) return false;
  auto first = cells_.begin() + row.first_cell;
  auto last = first + row.cell_count;
  auto existing = [&](int column) {
    auto it = std::lower_bound(first, last, column,
                               [](const Cell& c, int col) { return c.column < col; });
    return it != last && it->column == column;
  };
  // The spans are "min:max" pieces separated by spaces.
  std::vector<std::pair<int, int>> pieces;
  for (std::size_t p = 0; p < row.spans.size();) {
    // The last piece has no space behind it; the end of the text then bounds it, and the step past
    // it ends the loop.
    const std::size_t next = std::min(row.spans.find(' ', p), row.spans.size());
    int a = 0, b = 0;
    if (std::sscanf(row.spans.substr(p, next - p).c_str(), "%d:%d", &a, &b) == 2) {
      pieces.emplace_back(a, b);
    }
    p = next + 1;
  }
  bool outside_spans = false;
  for (const PendingCell cell : written) {
    // A cell that was there before does not change what the row covers, so only new ones are
    // compared. With the spans "1:3" a new cell in column 5 makes the answer true, and
    // RewrittenRow drops the attribute.
    if (existing(cell.column)) continue;
    bool inside = false;
    for (auto [a, b] : pieces) inside = inside || (cell.column >= a && cell.column <= b);
    outside_spans = outside_spans || !inside;
  }
  return outside_spans;
}

void WorksheetPart::AppendKeptCell(std::string& out, const Cell& cell, int r,
                                   const std::map<int, FormulaEdit>* edits) const {
  std::string element = xml_.substr(cell.begin, cell.end - cell.begin);
  if (edits != nullptr) {
    if (auto edit = edits->find(cell.column); edit != edits->end()) {
      const FormulaEdit& e = edit->second;
      // The edit's offsets count from the start of the part, the element's from the start of the
      // cell. This replacement must come before the address is inserted below, which moves the
      // bytes behind the name.
      element.replace(e.begin - cell.begin, e.end - e.begin, e.with);
    }
  }
  // A cell whose address was only implied by its place gets it written out, right behind the
  // element's name.
  if (!cell.has_r) {
    const std::size_t name_end = element.find_first_of(" \t\r\n/>");
    const CellRef ref{cell.column, r};
    element =
        element.substr(0, name_end) + " r=\"" + CellName(ref) + "\"" + element.substr(name_end);
  }
  out += element;
}

// Merges the row's own cells with the written ones, both in order of column. It runs on several
// threads at once, so it and what it calls must keep away from Find and FindRow, which change the
// remembered row; the row is passed along for that reason.
std::string WorksheetPart::RewrittenRow(const Row& row, const PendingRow& written,
                                        const std::map<int, FormulaEdit>* edits) const {
  std::string tag = xml_.substr(row.begin, row.start_end - row.begin);
  auto first = cells_.begin() + row.first_cell;
  auto last = first + row.cell_count;
  // A span that no longer covers the row's cells goes.
  if (OutsideSpans(row, written)) tag = WithoutAttribute(tag, "spans");
  if (!row.has_r) tag = WithAttribute(tag, " r=\"" + std::to_string(row.r) + "\"");
  // <row r="2"/> is opened to <row r="2">, and its end tag is written below.
  if (row.empty_tag) tag = tag.substr(0, tag.size() - 2) + ">";

  std::string out = tag;
  // The first byte of the row not yet copied. Whatever stands between two cells is copied with it,
  // so only cells change.
  std::size_t at = row.start_end;
  auto next = written.begin();
  const int r = static_cast<int>(row.r);
  for (auto cell = first; cell != last; ++cell) {
    for (; next != written.end() && (*next).column < cell->column; ++next) {
      const CellRef ref{(*next).column, r};
      AppendNewCell(out, ref, NewCellStyle(row, ref.column), *next);
    }
    out.append(xml_, at, cell->begin - at);
    at = cell->end;
    if (next != written.end() && (*next).column == cell->column) {
      // The written cell takes the place of the old one and keeps its style; a formula the old one
      // had is gone.
      AppendNewCell(out, {cell->column, r}, cell->style, *next);
      ++next;
    } else {
      AppendKeptCell(out, *cell, r, edits);
    }
  }
  for (; next != written.end(); ++next) {
    const CellRef ref{(*next).column, r};
    AppendNewCell(out, ref, NewCellStyle(row, ref.column), *next);
  }
  if (row.empty_tag) {
    package::XmlWriter(out).End(names_.row);
    return out;
  }
  // The rest of the row, with its end tag.
  out.append(xml_, at, row.end - at);
  return out;
}

// The used range after the save: the cells read and the pending ones together. With B2:D5 in use,
// a value for F3 gives B2:F5. No cell is taken out by a rewrite, so the range does not shrink.
std::string WorksheetPart::Dimension(const PendingRows& pending) const {
  CellRef min = min_, max = max_;
  for (const auto& [r, cells] : pending) {
    for (const PendingCell cell : cells) {
      const CellRef ref{cell.column, static_cast<int>(r)};
      if (min.row == 0) {
        min = max = ref;
        continue;
      }
      min = {std::min(min.column, ref.column), std::min(min.row, ref.row)};
      max = {std::max(max.column, ref.column), std::max(max.row, ref.row)};
    }
  }
  // A sheet without a cell gets "A1".
  if (min.row == 0) min = max = {1, 1};
  std::string out;
  package::XmlWriter(out)
      .Start(names_.dimension)
      .RawAttribute("ref", RangeName(min, max))
      .CloseEmpty();
  return out;
}

// Replaces only the start tag of a row that is not written, so its cells are copied as they stand.
WorksheetPart::Splice WorksheetPart::Numbered(const Row& row) const {
  std::string tag = xml_.substr(row.begin, row.start_end - row.begin);
  return {row.begin, row.start_end, WithAttribute(tag, " r=\"" + std::to_string(row.r) + "\"")};
}

std::string WorksheetPart::NewRow(std::uint32_t r, const PendingRow& cells) const {
  std::string made;
  package::XmlWriter(made).Start(names_.row).CountAttribute("r", r).Close();
  // A new row has no style of its own, so its cells take that of their column.
  for (const PendingCell cell : cells) {
    AppendNewCell(made, {cell.column, static_cast<int>(r)}, ColumnStyle(cell.column), cell);
  }
  package::XmlWriter(made).End(names_.row);
  return made;
}

void WorksheetPart::Spliced(std::vector<Splice> splices, const package::ContentSink& sink) const {
  // The sort must be stable: new rows before the same old row share one offset, and have to come
  // out in the order they were added, ahead of the old row's own splice. The splices must not
  // overlap, as each gap is computed by subtraction without a sign.
  std::stable_sort(splices.begin(), splices.end(),
                   [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  // The splices are made some hundreds a piece, the pieces on several
  // threads at once and given to `sink` in order; a long run of kept bytes
  // goes out from the part as it stands.
  constexpr std::size_t kSplicesAPiece = 256, kLongKept = 256u << 10;
  const std::string_view kept(xml_);
  package::InOrder pieces;
  const auto to_sink = [&sink](std::string& made) { sink(made); };
  std::size_t at = 0;  // the first byte of the part not yet given
  for (std::size_t first = 0; first < splices.size();) {
    if (splices[first].begin - at >= kLongKept) {
      const std::string_view run = kept.substr(at, splices[first].begin - at);
      pieces.Add([](std::string&) {}, [&sink, run](std::string&) { sink(run); });
      at = splices[first].begin;
    }
    // The splices of this piece: up to a long run of kept bytes.
    std::size_t last = first + 1;
    // A piece ends after 256 splices, or before a gap of 256 KiB or more, which then goes out
    // uncopied.
    while (last < splices.size() && last - first < kSplicesAPiece &&
           splices[last].begin - splices[last - 1].end < kLongKept) {
      ++last;
    }
    auto mine =
        std::make_shared<std::vector<Splice>>(std::make_move_iterator(splices.begin() + first),
                                              std::make_move_iterator(splices.begin() + last));
    pieces.Add(
        [kept, mine, from = at](std::string& out) {
          // Each piece starts at its own offset and uses nothing from the others, so they can be
          // made in any order.
          std::size_t next = from;
          for (Splice& s : *mine) {
            out.append(kept.substr(next, s.begin - next));
            if (s.make) {
              s.make(out);
            } else {
              out += s.with;
            }
            next = s.end;
          }
        },
        to_sink);
    // Moving a splice into its piece leaves its numbers behind as they were, so the end can still
    // be read here.
    at = splices[last - 1].end;
    first = last;
  }
  if (at < kept.size()) {
    const std::string_view run = kept.substr(at);
    pieces.Add([](std::string&) {}, [&sink, run](std::string&) { sink(run); });
  }
  // The pieces refer to `sink`, so their work must be over before this returns.
  pieces.Finish();
}

std::string WorksheetPart::Rewritten(const PendingRows& pending) const {
  std::string out;
  Rewritten(pending, [&](std::string_view piece) { out.append(piece); });
  return out;
}

void WorksheetPart::Rewritten(const PendingRows& pending, const package::ContentSink& sink) const {
  std::vector<Splice> splices;
  // A missing dimension is an empty range, so the same splice inserts it.
  const auto [dimension_begin, dimension_end] =
      dimension_.value_or(std::pair{dimension_at_, dimension_at_});
  splices.push_back({dimension_begin, dimension_end, Dimension(pending)});
  FormulaEdits edits = SharedFormulaEdits(pending);
  std::size_t next_row = 0;  // in rows_
  bool inserted = false;     // a new row went before the rows that follow
  // The new rows of an empty sheetData.
  std::vector<std::pair<std::uint32_t, PendingRow>> data;
  // Goes through the pending rows and the part's rows side by side, both by rising number, and
  // makes one splice for each written row.
  for (const auto& [r, cells] : pending) {
    for (; next_row < rows_.size() && rows_[next_row].r < r; ++next_row) {
      // Once a new row stands before it, a row without a number of its own is given the number it
      // was read with.
      if (inserted && !rows_[next_row].has_r) splices.push_back(Numbered(rows_[next_row]));
    }
    // Each row is made as it goes out, so that the rewritten part is never
    // whole in memory.
    if (next_row < rows_.size() && rows_[next_row].r == r) {
      const Row& row = rows_[next_row];
      auto row_edits = edits.find(r);
      auto kept = std::make_shared<std::map<int, FormulaEdit>>();
      if (row_edits != edits.end()) {
        *kept = std::move(row_edits->second);
        // These edits are now part of the row's own splice. Left in `edits`, they would be added
        // again below and overlap it.
        edits.erase(row_edits);
      }
      // A row's writes are a view that stays valid while nothing is written.
      const PendingRow written = cells;
      splices.push_back({row.begin, row.end, {}, [this, &row, written, kept](std::string& out) {
                           out += RewrittenRow(row, written, kept->empty() ? nullptr : kept.get());
                         }});
      ++next_row;
      continue;
    }
    inserted = true;
    // <sheetData/> has no inside to insert at, so its rows are gathered and the whole element is
    // replaced at the end.
    if (data_empty_tag_) {
      data.emplace_back(r, cells);
    } else {
      // Before the next higher row, or before the end tag of sheetData if there is none.
      const std::size_t at = next_row < rows_.size() ? rows_[next_row].begin : data_end_begin_;
      const PendingRow written = cells;
      const std::uint32_t new_r = r;
      splices.push_back({at, at, {}, [this, new_r, written](std::string& out) {
                           out += NewRow(new_r, written);
                         }});
    }
  }
  for (; inserted && next_row < rows_.size(); ++next_row) {
    if (!rows_[next_row].has_r) splices.push_back(Numbered(rows_[next_row]));
  }
  // The members whose rows are not written change in their <f> alone.
  for (auto& [r, row_edits] : edits) {
    for (auto& [column, edit] : row_edits)
      splices.push_back({edit.begin, edit.end, std::move(edit.with)});
  }
  if (data_empty_tag_ && !data.empty()) splices.push_back(FilledSheetData(std::move(data)));
  Spliced(std::move(splices), sink);
}

WorksheetPart::Splice WorksheetPart::FilledSheetData(
    std::vector<std::pair<std::uint32_t, PendingRow>> rows) const {
  // Cuts the "/>" off the tag and closes it with ">", so <sheetData/> becomes a start tag, the
  // rows and an end tag. The function made here runs later, so it holds the tag and the rows
  // itself.
  std::string tag = xml_.substr(data_begin_, data_start_end_ - data_begin_);
  tag = tag.substr(0, tag.size() - 2) + ">";
  return {data_begin_, data_end_, {}, [this, tag, rows = std::move(rows)](std::string& out) {
            out += tag;
            for (const auto& [r, cells] : rows) out += NewRow(r, cells);
            package::XmlWriter(out).End(names_.sheet_data);
          }};
}

}  // namespace solvane::sheet::xlsx
