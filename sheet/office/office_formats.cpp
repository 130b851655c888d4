/*
 * Maps file extensions and office filter names to one another by fixed, case-sensitive string
 * comparisons, with only the extension lowercased beforehand.
 */
#include "sheet/office/office_formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>

#include "interpret/error.h"
#include "sheet/files.h"
#include "sheet/sheet.h"

namespace solvane::sheet::office {

using files::Quoted;

std::string FilterForExtension(const std::string& path) {
  // Only the last suffix counts, so "a.ods.xlsx" gives ".xlsx"; a file named just ".xls" has no
  // extension and is refused below.
  std::string extension = std::filesystem::path(path).extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of a UTF-8 name can be.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".xls") return "MS Excel 97";
  if (extension == ".xlsx") return "Calc MS Excel 2007 XML";
  if (extension == ".ods") return "calc8";
  if (extension == ".fods") return "OpenDocument Spreadsheet Flat XML";
  throw Error(kErrCannotWrite, "No workbook format is known for the name " + Quoted(path) +
                                   "; use .xls, .xlsx, .ods or .fods.");
}

bool IsWorkbookFilter(const std::string& filter) {
  static const char* const kFilters[] = {
      "MS Excel 97",
      "MS Excel 97 Vorlage/Template",
      "MS Excel 95",
      "MS Excel 95 Vorlage/Template",
      "MS Excel 5.0/95",
      "MS Excel 5.0/95 Vorlage/Template",
      "MS Excel 4.0",
      "MS Excel 4.0 Vorlage/Template",
      "Calc MS Excel 2007 XML",
      "Calc MS Excel 2007 XML Template",
      "Calc MS Excel 2007 VBA XML",
      "Calc Office Open XML",
      "Calc Office Open XML Template",
      "calc8",
      "calc8_template",
      "StarOffice XML (Calc)",
      "calc_StarOffice_XML_Calc_Template",
      "OpenDocument Spreadsheet Flat XML",
  };
  // The whole name must match, so a template or other variant is accepted only if it has its own
  // entry.
  return std::find(std::begin(kFilters), std::end(kFilters), filter) != std::end(kFilters);
}

std::string StoreFilter(const std::string& load_filter) {
  // rfind with position 0 tests for a prefix, so the template variants match too: "MS Excel 95
  // Vorlage/Template" becomes "MS Excel 97", but "MS Excel 97 Vorlage/Template" is returned
  // unchanged.
  if (load_filter.rfind("MS Excel 95", 0) == 0 || load_filter.rfind("MS Excel 5.0/95", 0) == 0 ||
      load_filter.rfind("MS Excel 4.0", 0) == 0) {
    return "MS Excel 97";
  }
  return load_filter;
}

}  // namespace solvane::sheet::office
