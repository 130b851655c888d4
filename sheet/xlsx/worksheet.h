// One worksheet part of an .xlsx workbook: its cells read from the part's
// XML, and the part rewritten with some cells written, every byte outside
// the rows written (and the dimension) kept as it was.
//
// Reading checks what a rewrite relies on: rows ascend, cells ascend within
// their row and lie in it, the part has its sheetData. A part that breaks
// any of it is kErrNotWorkbook, as Excel would repair it.
//
// A rewritten row keeps its start tag, less a `spans` a new cell falls
// outside of, and every cell not written, byte for byte. A written cell
// keeps its style (`s`) and loses whatever else it held: its value, its
// formula, its type and its value metadata. A new cell takes its row's style
// where the row has customFormat="1", else its column's, as Excel does. A
// text goes in as an inline string, so that the shared strings part stays
// as it is; a number in the shortest form that reads back as the same
// double. Rows and cells that stood without an `r` (their place counting)
// are given one where a new row goes before them, or their row is
// rewritten.
#ifndef SOLVANE_SHEET_XLSX_WORKSHEET_H_
#define SOLVANE_SHEET_XLSX_WORKSHEET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/address.h"
#include "sheet/package/package.h"
#include "sheet/patched.h"
#include "sheet/sheet.h"

namespace solvane::sheet::xlsx {

using sheet::PendingCell;
using sheet::PendingRow;
using sheet::PendingRows;

// A range of cells, 1-based and inclusive.
struct CellRange {
  CellRef first, last;
  bool Holds(CellRef cell) const {
    return cell.row >= first.row && cell.row <= last.row && cell.column >= first.column &&
           cell.column <= last.column;
  }
};
// "B2" or "B2:D9"; nothing for anything else.
std::optional<CellRange> ParseRange(std::string_view text);

class WorksheetPart {
 public:
  // Reads the part `xml` of the workbook the messages call `file`; t="s"
  // cells must index one of `shared_count` shared strings.
  WorksheetPart(std::string xml, const std::string& file, const std::string& part,
                std::size_t shared_count);

  // The cell's value as it was read: `shared` the shared strings, `date1904`
  // the workbook's date system (for a t="d" cell).
  CellValue Read(CellRef cell, const std::vector<std::u16string>& shared, bool date1904) const;

  // Whether the cell holds a formula saved without its result (no <v>, or
  // an empty one where the result is no text), or lies in an array formula
  // whose result was not saved: it has no value to read.
  bool SavedWithoutResult(CellRef cell) const;
  // The array formula or data table the cell is part of, which no write
  // may change a cell of.
  std::optional<CellRange> ArrayHolding(CellRef cell) const;
  // Whether no cell has what SavedWithoutResult, ArrayHolding and a
  // protection look for, nor a cell format at or past `formats` (the
  // number the workbook defines): then no read or write of a cell meets
  // what the engine refuses, but a table's header.
  bool NothingRefused(std::size_t formats) const;
  // The cell format a write there leaves the cell with.
  std::uint32_t StyleFor(CellRef cell) const;
  bool Protected() const { return protected_; }
  // Whether the cell holds a formula now.
  bool HasFormula(CellRef cell) const;
  // Its table parts' relationship ids.
  const std::vector<std::string>& table_parts() const { return table_parts_; }

  // The part with `pending` written. A shared formula whose master cell is
  // written passes to the next of its members (in row order) that is not:
  // that member becomes the master, with the master's formula moved by the
  // offset between them and the group's range narrowed to the members left;
  // where that member is not the top left of the members left (a group more
  // than one column wide), or is the only one, each member left gets the
  // formula as its own instead. Only the <f> element of such a member
  // changes, its row otherwise kept as it was.
  std::string Rewritten(const PendingRows& pending) const;
  // The same, given to `sink` in pieces as it is made, each row as it goes
  // out, so that the rewritten part is never whole in memory.
  void Rewritten(const PendingRows& pending, const package::ContentSink& sink) const;

 private:
  struct Cell {
    std::uint32_t row = 0;
    std::uint16_t column = 0;
    char type = 'n';           // n, s, b, e, d, t (a formula's text), i (inline string)
    std::uint8_t formula = 0;  // a Formula
    bool has_r = true;
    bool has_value = false;
    std::uint32_t style = 0;
    std::uint32_t begin = 0, end = 0;  // the element
    double number = 0;                 // n, b, e (Excel's number), s (the index), d (the serial)
    std::uint32_t text = 0;            // t, i: index in texts_
  };
  struct Row {
    std::uint32_t r = 0;
    bool has_r = true;
    bool empty_tag = false;
    std::int64_t custom_style = -1;
    std::uint32_t begin = 0, start_end = 0, end = 0;
    std::uint32_t first_cell = 0, cell_count = 0;  // in cells_
    std::string spans;                             // as written, or empty
  };
  struct Column {
    int min = 0, max = 0;
    std::uint32_t style = 0;
  };
  // A cell of a shared formula, in row order, with its <f> element.
  struct SharedCell {
    CellRef at;
    std::uint32_t si = 0;
    bool master = false;
    std::uint32_t f_begin = 0, f_start_end = 0, f_end = 0;
  };
  struct Array {
    CellRange range;
    bool saved = true;  // its first cell has its result
  };
  // The new <f> element of a cell, over the bytes [begin, end) of the part.
  struct FormulaEdit {
    std::uint32_t begin = 0, end = 0;
    std::string with;
  };
  // By row, then column.
  using FormulaEdits = std::map<std::uint32_t, std::map<int, FormulaEdit>>;
  class Reader;

  // The edits that pass each shared formula whose master `pending` writes
  // to the members left.
  FormulaEdits SharedFormulaEdits(const PendingRows& pending) const;

  const Cell* Find(CellRef cell) const;
  const Row* FindRow(std::uint32_t r) const;
  std::string RewrittenRow(const Row& row, const PendingRow& cells,
                           const std::map<int, FormulaEdit>* edits) const;
  // Whether a new cell of `written` falls outside the row's spans.
  bool OutsideSpans(const Row& row, const PendingRow& written) const;
  // A cell not written, of row `r`, with its formula's edit and an r of its own.
  void AppendKeptCell(std::string& out, const Cell& cell, int r,
                      const std::map<int, FormulaEdit>* edits) const;
  // The bytes [begin, end) of the part replaced by `with`, or by what
  // `make` appends when the splice goes out.
  struct Splice {
    std::size_t begin, end;
    std::string with;
    std::function<void(std::string&)> make = {};
  };
  // The start tag of a row that stood without its r, given one.
  Splice Numbered(const Row& row) const;
  // The element of a new row `r`.
  std::string NewRow(std::uint32_t r, const PendingRow& cells) const;
  // The splice that fills an empty sheetData (<sheetData/>) with the new
  // rows `rows`.
  Splice FilledSheetData(std::vector<std::pair<std::uint32_t, PendingRow>> rows) const;
  // The part with `splices` made, in order of where they begin, to `sink`.
  void Spliced(std::vector<Splice> splices, const package::ContentSink& sink) const;
  // Appends the element of a written cell to `out`.
  void AppendNewCell(std::string& out, CellRef cell, std::uint32_t style,
                     const PendingCell& value) const;
  // The style a new cell of `row` takes, and that of a new cell in a new row.
  std::uint32_t NewCellStyle(const Row& row, int column) const;
  std::uint32_t ColumnStyle(int column) const;
  std::string Dimension(const PendingRows& pending) const;

  std::string xml_;
  std::string file_;
  std::vector<Cell> cells_;  // in row order, then column order
  std::vector<Row> rows_;    // ascending
  // Where FindRow last looked (so that the reads of a part are for one
  // thread at a time; the rewrite does not look).
  mutable std::size_t last_row_ = 0;
  std::vector<std::u16string> texts_;
  std::vector<Column> columns_;
  std::vector<Array> arrays_;              // array formulas and data tables
  std::vector<CellRange> unsaved_arrays_;  // those without their result
  std::vector<SharedCell> shared_;
  std::map<std::uint32_t, std::string> shared_formulas_;  // each master's, by si
  std::vector<std::string> table_parts_;
  std::string prefix_;  // of the main namespace on <sheetData>
  // The names of the elements written, with that prefix.
  struct Names {
    std::string c, is, t, v, row, dimension, sheet_data;
  } names_;
  bool protected_ = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimension_;  // the element
  std::uint32_t dimension_at_ = 0;  // where one goes when there is none
  std::uint32_t data_begin_ = 0, data_start_end_ = 0, data_end_begin_ = 0, data_end_ = 0;
  bool data_empty_tag_ = false;
  CellRef min_{0, 0}, max_{0, 0};  // of every cell read; row 0 when there is none
};

}  // namespace solvane::sheet::xlsx

#endif  // SOLVANE_SHEET_XLSX_WORKSHEET_H_
