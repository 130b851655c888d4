#include "sheet/xls/xls_engine.h"

namespace solvane::sheet {

class XlsWorkbooks::Book {};

XlsWorkbooks::XlsWorkbooks() = default;
XlsWorkbooks::~XlsWorkbooks() = default;

void XlsWorkbooks::Open(const std::string&, Access) {
  throw XlsDeclined("The xls engine is not built yet.");
}
Workbook& XlsWorkbooks::Get(const std::string& name) {
  throw Error(kErrNoSuchWorkbook, "No open workbook is named \"" + name + "\".");
}
void XlsWorkbooks::Close() { open_.clear(); }
bool XlsWorkbooks::IsOpen(const std::string&) const { return false; }

}  // namespace solvane::sheet
