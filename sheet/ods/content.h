// The content of an OpenDocument spreadsheet: the tables of its content.xml
// (or of a flat .fods file, which is the whole document as one XML file),
// their cells read, and the document rewritten with some cells of one table
// written, every byte outside that table's written rows kept as it was.
//
// Rows and cells are run-length encoded (number-rows-repeated,
// number-columns-repeated); the model keeps the runs as they stand, so a
// row repeated a million times costs one entry. A write inside a run splits
// it into the rows or cells before it, the written one, and those after it,
// each piece with the run's own start tag (its style) and content. A
// written cell keeps its element (a covered cell stays covered), its style,
// its validation, its spans and every child but its paragraphs (so its
// annotation stays), and loses its value and formula. A cell past the last
// of its row, or in a row past the last of the table, is added; a new cell
// carries no style of its own, so that its column's default cell style
// applies to it.
//
// A text is written as paragraphs, one for each line, with a space that
// would be collapsed written as <text:s/> and a tab as <text:tab/>; a
// number in the shortest form that reads back as the same double, with
// that form as its paragraph.
//
// A count (of repeated rows, columns or cells, of spaces, of an array's
// rows and columns) is read as the format types it, a positive whole
// number: white space around it, a "+" and leading zeros as a conforming
// reader takes them. One that is no positive whole number ("0", "-1",
// "1e9", "3.0"), which the format leaves without a meaning and spreadsheet
// programs read each in their own way, is Declined.
//
// Reading refuses, with kErrNotWorkbook, what is not a spreadsheet's
// content (another root, another kind of document: NotOpenDocument), a
// count of 2^31 or more (which spreadsheet programs do not read as it
// stands, so that what follows it has no sure place), and more than
// kMaxCells cell elements. A document that writes its table or office
// elements in the default namespace, whose attributes a rewrite could not
// name, is Declined.
#ifndef SOLVANE_SHEET_ODS_CONTENT_H_
#define SOLVANE_SHEET_ODS_CONTENT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/address.h"
#include "sheet/patched.h"
#include "sheet/sheet.h"

namespace solvane::sheet::package {
class XmlWriter;
}  // namespace solvane::sheet::package

namespace solvane::sheet::ods {

inline constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view kStyleNs = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view kCalcExtNs =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// The media types of the documents read.
inline constexpr std::string_view kSpreadsheetType =
    "application/vnd.oasis.opendocument.spreadsheet";
inline constexpr std::string_view kTemplateType =
    "application/vnd.oasis.opendocument.spreadsheet-template";

// A sheet of cells, up to kMaxColumn and kMaxRow (sheet/address.h), with
// the runs of the rows and cells past it kept as they stand.
// A full sheet "Codes" (32,767 rows, columns A to CE) has under 3 million
// cells; a hostile document of empty cells costs some 50 bytes a cell here.
inline constexpr std::size_t kMaxCells = std::size_t{1} << 23;

// The error for a file that holds no OpenDocument spreadsheet (another kind
// of document, or no document at all): another engine's to read.
class NotOpenDocument : public Error {
 public:
  using Error::Error;
};

// The cell styles of a document and whether each leaves its cells locked
// when their table is protected, through its parents and the default style.
class CellStyles {
 public:
  // Adds the styles of the part `xml` (content.xml, styles.xml or a flat
  // document) of the file the messages call `file`.
  void Read(std::string_view xml, const std::string& file, const std::string& part);
  bool Locked(const std::string& style) const;

 private:
  struct Style {
    std::string parent;
    std::optional<bool> locked;  // as its own properties say
  };
  std::map<std::string, Style, std::less<>> styles_;
  std::optional<bool> default_locked_;
};

class Content {
 public:
  // Reads the part `xml` of the document the messages call `file`: its
  // content.xml, or the whole of a flat document (`flat`).
  Content(std::string xml, const std::string& file, const std::string& part, bool flat);

  std::size_t table_count() const { return tables_.size(); }
  const std::u16string& table_name(std::size_t index) const { return tables_[index].name; }
  bool table_protected(std::size_t index) const { return tables_[index].protected_; }

  // The value of a cell of table `index`, as the other engines give it: a
  // date as the serial number counted from the document's null date, a time
  // as a fraction of a day, a truth value as "True" or "False". Nothing for
  // a formula saved without its result (no value type, or a type without
  // its value, as some programs write them), whose value is unknown until a
  // spreadsheet program calculates it.
  std::optional<CellValue> Read(std::size_t index, CellRef cell) const;
  // The range ("C1:D2") of the array formula whose result holds the cell,
  // or nothing.
  std::optional<std::string> ArrayAt(std::size_t index, CellRef cell) const;
  // The style whose protection applies to the cell: its own, else its
  // row's default, else its column's, else "Default".
  std::string StyleFor(std::size_t index, CellRef cell) const;
  // Whether the cell holds a formula now.
  bool HasFormula(std::size_t index, CellRef cell) const;

  // The part with `pending` written into table `index`.
  std::string Rewritten(std::size_t index, const PendingRows& pending) const;

  const std::string& xml() const { return xml_; }

 private:
  struct Cell {
    std::int64_t first = 0;  // 1-based column
    std::uint32_t count = 1;
    std::uint32_t begin = 0, start_end = 0, end = 0;    // the element, its start tag
    std::uint32_t paragraphs = 0, paragraph_count = 0;  // spans in paragraphs_
    std::uint32_t text = 0;                             // index in texts_
    std::int32_t style = -1;                            // index in names_
    // 0 empty, 'n' number, 's' text, 'b' truth value, 'e' error, 'u' a
    // formula saved without its result
    char type = 0;
    bool covered = false;
    bool formula = false;
    bool empty_tag = false;
    double number = 0;  // n, b (0 or 1), e (Excel's code)
  };
  struct Row {
    std::int64_t first = 0;  // 1-based row
    std::uint32_t count = 1;
    std::uint32_t begin = 0, start_end = 0, end = 0;
    std::uint32_t first_cell = 0, cell_count = 0;  // in cells_
    std::int32_t default_style = -1;
    bool empty_tag = false;
  };
  struct ColumnRun {
    std::int64_t first = 0;
    std::int64_t count = 1;
    std::int32_t default_style = -1;
  };
  struct Range {
    CellRef first, last;
  };
  struct Table {
    std::u16string name;
    std::uint32_t begin = 0, end = 0;
    bool protected_ = false;
    bool empty_tag = false;
    std::vector<Row> rows;  // in document order, ascending
    std::vector<ColumnRun> columns;
    std::vector<Range> arrays;
    // Where rows after the last go: after the last row, or after the
    // header rows it stands in.
    std::uint32_t rows_end = 0;
    std::int64_t next_row = 1;  // the row after the last
  };
  class Reader;
  // What a rewrite made last of the cell a written cell was (nullptr: a new
  // cell): its start tag without value and end, and the children it keeps.
  struct WrittenFrom {
    bool made = false;
    const Cell* cell = nullptr;
    std::string tag, kept, paragraphs;
  };

  const Row* FindRow(const Table& table, std::int64_t row) const;
  const Cell* FindCell(const Table& table, CellRef cell) const;
  // The element of a written cell that was `old` (nullptr: a new cell).
  void AppendWritten(std::string& out, const Cell* old, const PendingCell& value,
                     WrittenFrom& from) const;
  // What `from` keeps of `old` for each cell of its run.
  void StartWritten(const Cell* old, WrittenFrom& from) const;
  // The paragraphs of `text` (UTF-8), one a line, and one line's spaces,
  // tabs and text.
  void AppendParagraphs(std::string& paragraphs, std::string_view text) const;
  void AppendLine(package::XmlWriter& xml, std::string_view line) const;
  // The start tag xml_[begin, end) with `count` as its repeat count
  // `attribute` (qualified), which is left out for 1.
  std::string Repeated(std::uint32_t begin, std::uint32_t end, const std::string& attribute,
                       std::int64_t count) const;
  // `row`'s start tag with `count` as its repeat count, and the same for a cell.
  std::string RowTag(const Row& row, std::int64_t count) const;
  std::string CellTag(const Cell& cell, std::int64_t count) const;
  // A row element for row `r` of `row` with `cells` written.
  void AppendWrittenRow(std::string& out, const Row* row, const PendingRow& cells,
                        WrittenFrom& from) const;
  // xml_[at, to) with the rows of [it, last) written, after `out`.
  void AppendRewritten(std::string& out, const Table& table, PendingRows::const_iterator it,
                       PendingRows::const_iterator last, std::size_t at, std::size_t to) const;
  // A whole cell element, repeated `count` times.
  void AppendCellCopy(std::string& out, const Cell& cell, std::int64_t count) const;
  std::string Qualified(std::string_view uri, std::string_view local) const;
  // The qualified names a rewrite writes and takes out, made once.
  void NameWhatIsWritten();

  std::string xml_;
  std::vector<Table> tables_;
  std::vector<Cell> cells_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> paragraphs_;
  std::vector<std::u16string> texts_;
  std::vector<std::string> names_;                            // style names
  std::map<std::string, std::string, std::less<>> prefixes_;  // by namespace
  // The prefix paragraphs are written with, and the declaration they carry
  // when the document binds none to the text namespace.
  std::string text_prefix_ = "text";
  std::string text_declared_;
  struct Names {
    std::string cell, covered, row, table, rows_repeated, columns_repeated, value_type, value;
    std::string p, s, c, tab;  // of the text namespace
    // What a written cell loses: its repeat count, value and formula.
    std::vector<std::string> cell_value;
  } names_written_;

  long long null_date_ = 0;  // days from 1899-12-30 to the null date
};

}  // namespace solvane::sheet::ods

#endif  // SOLVANE_SHEET_ODS_CONTENT_H_
