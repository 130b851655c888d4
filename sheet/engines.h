// Which engine a workbook gets. The engines are the rows of one table
// (Engines(), of the descriptors of sheet/engine.h): by default each file
// goes to the first in-process engine whose probe takes it, from its
// content and not its name (an Excel 97-2003 workbook to the xls engine, an
// Excel 2007 or later one to the xlsx engine, an OpenDocument spreadsheet
// to the ods engine), and every other file to the fallback, the office
// engine. A workbook an in-process engine declines (an older Excel format,
// Strict Open XML, an .xlsb, a formula shape it cannot patch soundly) goes
// to the office engine when that is built and installed; without it, the
// open fails with the engine's reason and what to do. The office engine is
// a module (sheet/office/office_module.h) loaded only when a file needs it,
// and its process starts only then.
#ifndef SOLVANE_SHEET_ENGINES_H_
#define SOLVANE_SHEET_ENGINES_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/sheet.h"

namespace solvane::sheet {

struct EngineDescriptor;

// The engine a workbook is asked to go to: "auto" (by its content) or the
// name of one engine of the table alone.
struct EngineChoice {
  std::string name = "auto";
  bool operator==(const EngineChoice&) const = default;
};

// The engines, in the order their probes are asked; the fallback last.
std::span<const EngineDescriptor* const> Engines();

// "auto" and the engines' names, in the table's order.
std::vector<std::string_view> EngineWords();

// The choice `text` names (a word of EngineWords()); nothing for any other.
std::optional<EngineChoice> ParseEngineChoice(std::string_view text);

// Whether the fallback (LibreOffice and the office engine's module) can be used.
bool OfficeAvailable();

// A workbooks collection over the engines: each Open goes to the engine that
// `choice` and the file's content name. Get and Close span every engine.
// `table` is the engines' table, which tests may replace by their own.
std::unique_ptr<Workbooks> MakeWorkbooks(EngineChoice choice = {});
std::unique_ptr<Workbooks> MakeWorkbooks(EngineChoice choice,
                                         std::span<const EngineDescriptor* const> table);

// The name of the engine that the file at `path` would be opened with under
// `choice`, without opening it. A file an in-process engine takes under
// auto is named so even where it would decline it at the open; a missing or
// empty file is named by the table's first engine, which refuses it.
std::string EngineFor(const std::string& path, EngineChoice choice = {});

// How the file at `path` is encrypted ("RC4 CryptoAPI encryption", "an
// encrypted OpenDocument file", ...), in a way any engine's format knows, or
// nothing when it is not or cannot be read. A workbook that is only
// protected against editing is not encrypted.
std::optional<std::string> EncryptionOf(const std::string& path);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_ENGINES_H_
