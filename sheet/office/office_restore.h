// What LibreOffice's import of a workbook drops, and what its export stores
// otherwise, read from the workbook's own file (package.h, xml.h), never
// through the office: so that the engine can put back what it can, and say
// what it cannot. No office, no I/O.
//
// The office's OpenDocument import drops every tab of a cell
// (<text:tab/>), so "END<tab>" would read as "END". The engine loads such a
// document from a copy in which each tab of a cell's paragraphs is a
// character the document holds nowhere (the marker), and turns the marker
// back into a tab in the loaded cells: a read then gives the tab, and a
// copy keeps it. The tabs of notes and drawn shapes, which the office
// keeps, are left as they are.
//
// In an Office Open XML or Excel 97-2003 workbook the office keeps a line
// break written as CR LF as a line break alone, and in the first it stores a
// truth value (a cell of type "b" without a formula) as the formula =TRUE()
// or =FALSE(): those are counted, for the engine to say that its copy holds
// them so.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_RESTORE_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_RESTORE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace solvane::platform {
class File;
}  // namespace solvane::platform

namespace solvane::sheet::package {
class Package;
}

namespace solvane::sheet::office {

struct MarkedTabs {
  MarkedTabs();
  ~MarkedTabs();
  MarkedTabs(MarkedTabs&&) noexcept;
  MarkedTabs& operator=(MarkedTabs&&) noexcept;

  // Writes the marked document to the open, empty `file`; throws
  // solvane::Error when that fails.
  void Write(platform::File& file) const;

  char16_t marker = 0;
  std::size_t cell_tabs = 0;  // tabs of cells' paragraphs, each now the marker
  std::string content;        // the marked content part, or the marked flat document
  std::unique_ptr<package::Package> package;  // the package it goes into; none when flat
};

// The document `bytes` (a package when `flat` is false, else a flat XML
// document) with the tabs of its cells marked, or nothing when it has no
// such tab. A document the reader refuses (package.h, xml.h) gives
// nothing: the office's own reading of it then stands. `name` is what a
// message calls the file.
std::optional<MarkedTabs> MarkTabs(std::string bytes, bool flat, const std::string& name);

struct OpenXmlChanges {
  std::size_t cr_lf_texts = 0;   // texts that hold a carriage return
  std::size_t truth_values = 0;  // cells of type "b" without a formula
  bool Any() const { return cr_lf_texts != 0 || truth_values != 0; }
};

// What the Office Open XML package `bytes` holds that the office stores
// otherwise; none for a package the reader refuses.
OpenXmlChanges OpenXmlChangesOf(std::string bytes, const std::string& name);

// How many texts of the Excel 97-2003 workbook `bytes` (its shared strings
// and its cells' own texts) hold a carriage return, which the office's
// import drops; 0 for a file that is no sound compound file.
std::size_t CarriageReturnTextsOfXls(const std::string& bytes);

}  // namespace solvane::sheet::office

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_RESTORE_H_
