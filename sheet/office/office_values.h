// Values between our cells and UNO's: what a getDataArray element reads as,
// a buffered write and what it reads as before it reaches the office, the
// property lists the office's calls take, and the office's own words for
// the end of a description.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_VALUES_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_VALUES_H_

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/Sequence.hxx>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sheet/office/office_formats.h"
#include "sheet/office/uno_text.h"
#include "sheet/sheet.h"
#include "sheet/values.h"

namespace solvane::sheet::office {

namespace css = ::com::sun::star;

std::string ToUtf8(std::u16string_view text);

// " (LibreOffice: MESSAGE)", or nothing when the office said nothing.
std::string Reason(const css::uno::Exception& e);

css::uno::Sequence<css::beans::PropertyValue> Properties(
    std::initializer_list<css::beans::PropertyValue> properties);
css::beans::PropertyValue Property(const char* name, const css::uno::Any& value);

// Converts one element of getDataArray. The office gives an error cell as a
// void Any; `cell` then fetches its code.
template <typename CellAt>
CellValue FromAny(const css::uno::Any& value, CellAt cell) {
  switch (value.getValueTypeClass()) {
    case css::uno::TypeClass_STRING: {
      rtl::OUString text;
      value >>= text;
      if (text.isEmpty()) return std::monostate{};
      return ToU16(text);
    }
    case css::uno::TypeClass_VOID: {
      sal_Int32 code = cell()->getError();
      if (code == 0) return std::monostate{};
      return CellError{ExcelErrorOfOffice(code)};
    }
    default: {
      double number = 0;
      if (value >>= number) return number;
      return std::monostate{};
    }
  }
}

// A write as the engine buffers it until it reaches the office.
struct PendingWrite {
  std::int32_t row;
  std::int32_t column;
  std::uint32_t order;
  bool is_text;
  double number;
  rtl::OUString text;
};

// What a buffered write reads as.
CellValue AsRead(const PendingWrite& write);

}  // namespace solvane::sheet::office

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_VALUES_H_
