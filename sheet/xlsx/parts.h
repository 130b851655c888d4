// The parts of a SpreadsheetML package (.xlsx, .xlsm, .xltx, .xltm) that
// the xlsx engine reads, found the way the format says: the workbook part
// through the package's relationships, each sheet by its name through the
// workbook's relationships, never by a guessed part name. And the few edits
// a save makes outside the written worksheet: the recalculation mark in the
// workbook part, and the calculation chain's entries for replaced formulas.
#ifndef SOLVANE_SHEET_XLSX_PARTS_H_
#define SOLVANE_SHEET_XLSX_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/declined.h"
#include "sheet/package/package.h"
#include "sheet/package/xml.h"

namespace solvane::sheet::xlsx {

inline constexpr std::string_view kMainNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPackageRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNs =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// What a zip package is, told from its content types and relationships.
enum class PackageKind {
  kSpreadsheetMl,  // an .xlsx, .xlsm, .xltx or .xltm workbook
  kStrict,         // a Strict Open XML workbook
  kBinary,         // an .xlsb workbook
  kOther,          // no SpreadsheetML workbook at all (an OpenDocument file, ...)
};
PackageKind KindOf(const package::Package& package);
// The refusal of a workbook of `kind` that the engine reads but does not
// write (Strict, binary), `file` naming it as a sentence begins ("The
// workbook \"x.xlsb\""); nothing for the other kinds.
std::optional<Declined> Unwritable(PackageKind kind, const std::string& file);

// The refusal of a package whose parts or relationships do not add up, or
// whose worksheet breaks the order a rewrite keeps: kErrNotWorkbook, as a
// Declined, since the office may still read it. `file` is what the messages
// call the workbook ("The workbook \"survey.xlsx\""), `what` says what is
// wrong, without a closing period.
Declined Unsound(const std::string& file, const std::string& what);

using package::Clipped;

// The entry of `package` named `part` ("xl/workbook.xml"), matched ignoring
// ASCII case as part names are; nullptr when there is none.
const package::PackageEntry* FindPart(const package::Package& package, std::string_view part);

// `target` of a relationship of the part `source`, as a part name: relative
// to the source's folder, or from the package's root when it begins with
// "/". Nothing for a target that leaves the package.
std::optional<std::string> ResolveTarget(std::string_view source, std::string_view target);

struct Relationship {
  std::string id;
  std::string type;
  std::string target;              // the part name, resolved; empty for an external target
  std::size_t begin = 0, end = 0;  // the element in the relationships part
};

// The relationships of the part `source` (from its "_rels/…rels" part,
// empty when there is none).
struct Relationships {
  std::string part;  // the relationships part's name
  std::vector<Relationship> list;
  std::map<std::string, std::size_t, std::less<>> by_id;  // the first of each id, in `list`
  const Relationship* Find(std::string_view id) const;
  // The first of type ".../relationships/<kind>" (any of the usual roots).
  const Relationship* OfKind(std::string_view kind) const;
};
Relationships ReadRelationships(const package::Package& package, std::string_view source);

// The text of `part`'s XML, and the name its messages call it; UTF-8 is
// declared where another encoding was (package::DeclaredUtf8).
std::string ReadPart(const package::Package& package, const std::string& part);

// [Content_Types].xml: each Override element by part name (lower case),
// with its bytes.
struct ContentTypes {
  std::map<std::string, std::pair<std::size_t, std::size_t>> overrides;
};
ContentTypes ReadContentTypes(const package::Package& package);

struct SheetEntry {
  std::u16string name;
  std::string sheet_id;
  std::string part;  // the worksheet part; empty for a chart, dialog or macro sheet
};

// The workbook part: its sheets in order, its date system, where its
// recalculation settings are, and the parts it relates to.
struct WorkbookPart {
  std::string part;  // "xl/workbook.xml"
  std::string xml;
  std::vector<SheetEntry> sheets;
  bool date1904 = false;
  std::string prefix;  // of the main namespace in this part
  // The calcPr element's start tag, or, when there is none, where one goes.
  std::optional<std::pair<std::size_t, std::size_t>> calc_pr;
  std::size_t calc_pr_at = 0;
  Relationships relationships;
  std::string shared_strings, styles, calc_chain;  // part names, or empty
};
// Throws Declined for a package that is no Transitional SpreadsheetML
// workbook, kErrNotWorkbook for one whose parts do not add up.
WorkbookPart ReadWorkbook(const package::Package& package);

// The workbook part with fullCalcOnLoad="1" on its calcPr element.
std::string MarkedForRecalculation(const WorkbookPart& workbook);

// The shared strings, as texts (UTF-16, rich text runs joined, phonetic
// runs left out, _xHHHH_ escapes decoded).
std::vector<std::u16string> ReadSharedStrings(const package::Package& package,
                                              const std::string& part);

// Of each cell format (cellXfs), whether it locks its cells.
std::vector<bool> ReadLockedFormats(const package::Package& package, const std::string& part);

// The calculation chain with the entries of `removed` (sheet id, cell
// address) left out; nothing when no entry is left, and the part should go.
std::optional<std::string> CalcChainWithout(
    const package::Package& package, const std::string& part,
    const std::set<std::pair<std::string, std::string>>& removed);

// A table part (the one of each table a worksheet's tableParts names).
struct TableColumn {
  std::u16string name;             // _xHHHH_ escapes decoded
  std::size_t begin = 0, end = 0;  // its start tag in the part
};
struct TablePart {
  std::string part, xml;
  std::u16string name;     // displayName, the one formulas use
  std::string type;        // tableType, empty when none
  std::string ref;         // its range, as written
  bool header_row = true;  // headerRowCount is not "0"
  std::vector<TableColumn> columns;
};
// Refuses a part that is no table (kErrNotWorkbook): `sheet` names the
// worksheet part whose relationship names it.
TablePart ReadTable(const package::Package& package, const std::string& part,
                    const std::string& sheet);

// The table part with its columns named `names` (one for each column, in
// order); nothing else changes.
std::string TableWithColumnNames(const TablePart& table, const std::vector<std::u16string>& names);

// The name a table column takes from the text `wanted` written into its
// header, the column being the `position`th (from 1), as Excel makes it: an
// empty text gives "Column<position>", and a name another column has
// (`others`, ignoring case as sheet names do) gets 2, 3, ... appended until
// it is unique.
std::u16string UniqueColumnName(std::u16string_view wanted, int position,
                                const std::vector<std::u16string>& others);

// Whether `holds` is true of the text of any formula in the part: a cell's
// formula (<f>, also in extensions), a defined name, a conditional format's
// or a data validation's, a table's calculated column or totals row.
bool AnyFormula(const package::Package& package, const std::string& part,
                const std::function<bool(std::string_view formula)>& holds);

// The bytes of `xml` with the ranges `cuts` removed.
std::string WithoutRanges(std::string_view xml,
                          std::vector<std::pair<std::size_t, std::size_t>> cuts);

using package::WithAttribute;
using package::WithoutAttribute;

// A text as SpreadsheetML stores it: characters XML cannot hold, and a
// literal "_xHHHH_", written as _xHHHH_ escapes; and the reverse, for the
// escapes writers make (control characters, U+FFFE and U+FFFF, and
// "_x005F_" for "_").
std::string EscapedText(std::u16string_view text);
std::u16string UnescapedText(std::string_view utf8);

}  // namespace solvane::sheet::xlsx

#endif  // SOLVANE_SHEET_XLSX_PARTS_H_
