/*
 * Reads an open workbook back through the office for tests, and hands on the engine's process id,
 * profile folder and program folder search. Contents first empties the write buffers, then walks
 * the sheets by name and copies each one's cells, so the result is what the office itself holds.
 */
#include "sheet/office/office_testing.h"

#include "sheet/office/office_internal.h"

namespace solvane::sheet {

WorkbookContent OfficeWorkbooks::Engine::Contents(const std::string& name) {
  Book& book = static_cast<Book&>(Get(name));
  book.Check();
  return Remote("reading " + Quoted(name), [&] {
    // Buffered writes must reach the office first, or getDataArray would miss them.
    book.FlushAll();
    WorkbookContent content;
    content.filter = book.filter();
    Reference<css::container::XNameAccess> sheets(book.document()->getSheets(), UNO_QUERY_THROW);
    for (const rtl::OUString& sheet_name : sheets->getElementNames()) {
      Reference<css::sheet::XSpreadsheet> sheet(sheets->getByName(sheet_name), UNO_QUERY_THROW);
      Reference<css::sheet::XSheetCellCursor> cursor = sheet->createCursor();
      // With false the cursor moves to the last used cell instead of growing to it. A sheet used
      // up to C5 gives EndColumn 2 and EndRow 4: five rows of three values.
      Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
      css::table::CellRangeAddress end =
          Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
      Reference<css::sheet::XCellRangeData> range(
          sheet->getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow), UNO_QUERY_THROW);
      SheetContent sheet_content;
      sheet_content.name = ToU16(sheet_name);
      Sequence<Sequence<Any>> rows = range->getDataArray();
      for (sal_Int32 r = 0; r < rows.getLength(); ++r) {
        std::vector<CellValue> values;
        for (sal_Int32 c = 0; c < rows[r].getLength(); ++c) {
          // The range starts at A1, so r and c are sheet positions too. The cell is fetched only
          // for a void element, to read its error code.
          values.push_back(FromAny(rows[r][c], [&] { return sheet->getCellByPosition(c, r); }));
        }
        sheet_content.rows.push_back(std::move(values));
      }
      content.sheets.push_back(std::move(sheet_content));
    }
    return content;
  });
}

platform::ProcessId OfficeTesting::ProcessId(const OfficeWorkbooks& office) {
  return office.engine_->ProcessId();
}

std::string OfficeTesting::ProfileDir(const OfficeWorkbooks& office) {
  return office.engine_->ProfileDir();
}

WorkbookContent OfficeTesting::Contents(OfficeWorkbooks& office, const std::string& name) {
  return office.engine_->Contents(name);
}

std::string OfficeTesting::FindProgramDir(const std::string& built, const std::string& path) {
  return office::FindProgramDir(built, path);
}

}  // namespace solvane::sheet
