// The cell formats (XF records) of a BIFF8 workbook, as far as a write
// needs them: whether a format locks its cells, and which format a cell may
// name. A cell record must name a cell format, never a style or a format
// the workbook lacks; a cell that would inherit one of those takes the
// default cell format (15) instead, or the first cell format there is.
#ifndef SOLVANE_SHEET_XLS_CELL_FORMATS_H_
#define SOLVANE_SHEET_XLS_CELL_FORMATS_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sheet/xls/biff.h"

namespace solvane::sheet::xls {

class CellFormats {
 public:
  // Takes the next XF record's data.
  void Add(std::string_view xf) {
    const std::uint16_t flags = xf.size() >= 6 ? U16(xf, 4) : 0x0005;
    locked_.push_back((flags & 0x0001) != 0);
    style_.push_back(xf.size() < 6 || (flags & 0x0004) != 0);
  }

  // Chooses the format a cell takes in place of one it may not name, once
  // every XF record is in; false when the workbook has no cell format.
  bool Complete() {
    if (kDefaultCellXf < style_.size() && !style_[kDefaultCellXf]) {
      fallback_ = kDefaultCellXf;
      return true;
    }
    const auto cell = std::find(style_.begin(), style_.end(), false);
    fallback_ = static_cast<std::uint16_t>(cell - style_.begin());
    return cell != style_.end();
  }

  // `xf` when a cell may name it, else the format it takes instead.
  std::uint16_t ForCell(std::uint16_t xf) const {
    return xf < style_.size() && !style_[xf] ? xf : fallback_;
  }

  // Whether a cell of format `xf` is locked; a format the workbook lacks is.
  bool Locks(std::uint16_t xf) const { return xf >= locked_.size() || locked_[xf]; }

 private:
  std::vector<bool> locked_;
  std::vector<bool> style_;
  std::uint16_t fallback_ = kDefaultCellXf;
};

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_CELL_FORMATS_H_
