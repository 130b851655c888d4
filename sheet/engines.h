// Which engine a workbook gets. By default an Excel 97-2003 (BIFF8) workbook
// goes to the xls engine, an Excel 2007 or later one (a zip package holding
// SpreadsheetML) to the xlsx engine and an OpenDocument spreadsheet (.ods,
// or a flat .fods) to the ods engine, all in our own process, and every
// other format to the office engine; the choice is made from the file's
// content, not from its name. A workbook an in-process engine declines (an
// older Excel format, Strict Open XML, an .xlsb, a formula shape it cannot
// patch soundly) goes to the office engine when that is
// built and installed; without it, the open fails with the engine's reason
// and what to do. The office engine is a module (sheet/office/office_module.h)
// loaded only when a file needs it, and its process starts only then.
#ifndef SOLVANE_SHEET_ENGINES_H_
#define SOLVANE_SHEET_ENGINES_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sheet/sheet.h"

namespace solvane::sheet {

enum class EngineChoice { kAuto, kXls, kXlsx, kOds, kOffice };

// "auto", "xls", "xlsx", "ods" or "office"; nothing for any other text.
std::optional<EngineChoice> ParseEngineChoice(std::string_view text);

// Whether LibreOffice is installed and the office engine's module loads.
bool OfficeAvailable();

// A workbooks collection over the engines: each Open goes to the engine that
// `choice` and the file's content name. Get and Close span every engine.
std::unique_ptr<Workbooks> MakeWorkbooks(EngineChoice choice = EngineChoice::kAuto);

// The name ("xls", "xlsx", "ods" or "office") of the engine that the file at
// `path` would be opened with under `choice`, without opening it. A file an
// in-process engine takes under kAuto is named so even where it would
// decline it at the open; a missing or empty file is named "xls", which
// refuses it.
std::string EngineFor(const std::string& path, EngineChoice choice = EngineChoice::kAuto);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_ENGINES_H_
