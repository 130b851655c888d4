/*
 * Builds the XML of a workbook as one string, walking sheets, rows and cells in order, and writes
 * it to a path. Sheet names, texts and formulas pass through AppendEscaped on the way. No cell
 * states its address: it follows from the place in the vectors, so a gap has to be filled with
 * kEmpty cells.
 */
#include "sheet/testing/flat_workbook.h"

#include <cstdio>
#include <fstream>

#include "interpret/error.h"

namespace solvane::sheet {

namespace {

// Goes over the input once, so the "&" of an entity it has just added is not escaped again: "a<b"
// becomes "a&lt;b". Quotes are escaped because names and formulas land inside attributes.
void AppendEscaped(std::string& out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void AppendCell(std::string& out, const FlatCell& cell) {
  switch (cell.kind) {
    case FlatCell::Kind::kEmpty: out += "<table:table-cell/>"; break;
    case FlatCell::Kind::kText:
      out += "<table:table-cell office:value-type=\"string\"><text:p>";
      AppendEscaped(out, cell.text);
      out += "</text:p></table:table-cell>";
      break;
    case FlatCell::Kind::kNumber: {
      char number[32];
      // Seventeen significant digits bring back the same double; the longest such text has 24
      // characters, which fits.
      std::snprintf(number, sizeof number, "%.17g", cell.number);
      out += "<table:table-cell office:value-type=\"float\" office:value=\"";
      out += number;
      out += "\"/>";
      break;
    }
    case FlatCell::Kind::kFormula:
      out += "<table:table-cell table:formula=\"";
      AppendEscaped(out, cell.text);
      out += "\"/>";
      break;
  }
}

}  // namespace

std::string FlatWorkbook(const std::vector<FlatSheet>& sheets) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
      " office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
      "<office:body><office:spreadsheet>\n";
  for (const FlatSheet& sheet : sheets) {
    out += "<table:table table:name=\"";
    AppendEscaped(out, sheet.name);
    // Both branches begin with the quote that closes the name attribute.
    out += sheet.protected_sheet ? "\" table:protected=\"true\">\n" : "\">\n";
    for (const FlatRow& row : sheet.rows) {
      out += "<table:table-row>";
      if (row.empty()) out += "<table:table-cell/>";
      for (const FlatCell& cell : row) AppendCell(out, cell);
      out += "</table:table-row>\n";
    }
    out += "</table:table>\n";
  }
  out += "</office:spreadsheet></office:body></office:document>\n";
  return out;
}

void WriteFlatWorkbook(const std::string& path, const std::vector<FlatSheet>& sheets) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << FlatWorkbook(sheets);
  // Flushing here brings out a late write error while it can still be thrown; a failed open or
  // write shows in the same test.
  if (!file.flush()) throw Error(kErrCannotWrite, "Could not write \"" + path + "\".");
}

}  // namespace solvane::sheet
