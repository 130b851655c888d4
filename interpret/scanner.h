// The code scanner: walks one terrain code left to right and drops each
// character into the first slot of a fixed pattern that takes it, writing each
// accepted element at once into the cell of its slot in the code's row. A code
// that does not fit gets "Check Code" in column CE, at most once per row, and
// the rest of it is left unread.
#ifndef SOLVANE_INTERPRET_SCANNER_H_
#define SOLVANE_INTERPRET_SCANNER_H_

#include <string>
#include <string_view>

#include "interpret/cell_writer.h"
#include "interpret/column_map.h"
#include "interpret/integer.h"

namespace solvane {

class CodeScanner {
 public:
  CodeScanner() = default;

  // Writes the elements of `CodeText` into row `RowText` of `CodesSheet`, one
  // cell write per element in the order they are accepted. `code_length` is
  // the number of UTF-16 code units of `CodeText`, kept in the CodeLength
  // register. The caller sets Component, Slot
  // and ProcessSlot to 1 for every row (ResetRow). Cell-write failures pass
  // through; so does a 16-bit overflow, which no code of a cell's size reaches.
  void InterpretCode(CellWriter& CodesSheet, std::string_view RowText, std::u16string_view CodeText,
                     Integer code_length);

  // Sets Component, Slot and ProcessSlot to 1.
  void ResetRow() {
    Component = 1;
    Slot = 1;
    ProcessSlot = 1;
  }

  // Whether the latest InterpretCode wrote "Check Code".
  bool CheckCodeWritten() const { return check_code_written_; }

  // Where the latest code stopped fitting: the 1-based position, in UTF-16
  // code units of CodeText, of the character being placed when "Check Code"
  // was written; CodeLength + 1 when the code ended where the pattern needed
  // one more character. 0 when "Check Code" was not written.
  int CheckCodePosition() const { return check_code_position_; }

  const ColumnTables& Tables() const { return tables_; }

  // The registers. Only the scanner reads them; they are public so tests can
  // see where a code left them.
  Integer Component = 1;    // 1-3 map component, 4-6 process group + 3, 7 past the third group
  Integer Slot = 1;         // next slot of the map component to try, 1-23
  Integer ProcessSlot = 1;  // next slot of the process group to try, 1-8
  Integer SlotFilled = 0;
  // Position reaches CodeLength + 1 when a step moves past the last character,
  // which for a code of 32,767 units is one past the 16-bit range. It is held
  // wider so that such a code ends its row normally.
  int Position = 1;
  Integer CodeLength = 0;
  std::u16string_view CurrentChar;
  std::u16string_view NextChar;
  Integer CurrentClass = 1;
  Integer NextClass = 1;

 private:
  void Step();
  void MapSearch();
  void ProcessSearch();
  void ReadCurrent();
  void Advance();
  void EndWithCheckCode();
  void WriteAt(std::string_view column, const WriteValue& value);
  std::u16string_view CharAt(int position) const;

  ColumnTables tables_;
  CellWriter* sheet_ = nullptr;
  std::string_view row_text_;
  std::u16string_view code_;
  std::string address_;  // reused so a write allocates nothing
  bool check_code_written_ = false;
  int check_code_position_ = 0;
};

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_SCANNER_H_
