#include "interpret/scanner.h"

#include "interpret/char_class.h"

namespace solvane {

namespace {

constexpr std::u16string_view kNotProcessStart = u"AI";

// Whether a character "occurs in" the text "AI": the empty text always does.
bool OccursInAI(std::u16string_view c) {
  return kNotProcessStart.find(c) != std::u16string_view::npos;
}

}  // namespace

void CodeScanner::InterpretCode(CellWriter& CodesSheet, std::string_view RowText,
                                std::u16string_view CodeText, Integer code_length) {
  sheet_ = &CodesSheet;
  row_text_ = RowText;
  code_ = CodeText;
  CodeLength = code_length;
  check_code_written_ = false;
  check_code_position_ = 0;
  Position = 1;
  while (Position <= CodeLength) Step();
  sheet_ = nullptr;
}

std::u16string_view CodeScanner::CharAt(int position) const {
  if (position < 1 || position > CodeLength) return {};
  return code_.substr(static_cast<std::size_t>(position - 1), 1);
}

void CodeScanner::ReadCurrent() {
  CurrentChar = CharAt(Position);
  CurrentClass = CharClass(CurrentChar);
}

void CodeScanner::Advance() {
  ++Position;
  ReadCurrent();
}

void CodeScanner::Step() {
  ReadCurrent();
  SlotFilled = 0;

  // A digit begins a map component; one past the first position also opens
  // the next component (from component 3 that is the first process group).
  if (CurrentClass == kClassDigit && Component < 4) {
    Slot = 1;
    if (Position != 1) Component += 1;
  }
  // A dash always leads into process group 1 and is never written itself.
  if (CurrentClass == kClassDash) {
    Component = 4;
    ProcessSlot = 1;
    Advance();
  }

  if (Component < 4) {
    MapSearch();
  } else {
    ProcessSearch();
  }

  // A full map component hands over to the next one.
  if (Slot > kComponentSlots) {
    Slot = 1;
    ProcessSlot = 1;
    Component += 1;
  }
  ++Position;
}

void CodeScanner::MapSearch() {
  const auto columns = [this](int slot) { return tables_.ComponentColumns(Component, slot); };
  const auto write_char = [&](int slot) {
    WriteAt(columns(slot), CurrentChar);
    SlotFilled = 1;
  };
  // Slots 6 and 16 take one class-5 character, or two in a row.
  const auto write_run = [&](int slot) {
    NextChar = CharAt(Position + 1);
    NextClass = CharClass(NextChar);
    if (NextClass == kClassOther) {
      const std::u16string pair = std::u16string(CurrentChar) + std::u16string(NextChar);
      ++Position;
      WriteAt(columns(slot), std::u16string_view(pair));
    } else {
      WriteAt(columns(slot), CurrentChar);
    }
    SlotFilled = 1;
  };

  while (SlotFilled == 0) {
    if (Slot < 1 || Slot > kComponentSlots) {
      EndWithCheckCode();
      SlotFilled = 1;
    } else {
      switch (Slot) {
        case 1:
          // Records the component's number and goes on to slot 2 in the same step.
          if (CurrentClass == kClassDigit) {
            WriteAt(columns(1), static_cast<double>(CurrentChar[0] - u'0'));
            Advance();
          } else {
            WriteAt(columns(1), std::int16_t{10});
          }
          break;
        case 2:
          if (CurrentClass == kClassSlash) write_char(2);
          break;
        case 13:
          // A slash in front of the letter is consumed, even when what follows is refused.
          if (CurrentClass == kClassSlash) Advance();
          if (CurrentClass == kClassLower) write_char(13);
          break;
        case 6:
        case 16:
          if (CurrentClass == kClassOther) write_run(Slot);
          break;
        case 7:
        case 8:
        case 12:
        case 17:
        case 18: break;
        default:  // 3-5, 9-11, 14, 15, 19-21
          if (CurrentClass == kClassLower) write_char(Slot);
          break;
      }
    }
    Slot += 1;
  }
}

void CodeScanner::ProcessSearch() {
  // A class-5 character other than "A" and "I" past a group's second slot
  // opens the next group.
  if (!OccursInAI(CurrentChar) && ProcessSlot > 2 && CurrentClass == kClassOther) {
    ProcessSlot = 1;
    Component += 1;
  }
  if (Component > 3 + kProcessGroups) {
    EndWithCheckCode();
    return;
  }
  while (SlotFilled == 0) {
    if (ProcessSlot < 1 || ProcessSlot > kProcessSlots) {
      EndWithCheckCode();
      SlotFilled = 1;
    } else {
      bool accepts = false;
      switch (ProcessSlot) {
        case 1: accepts = CurrentClass == kClassOther && !OccursInAI(CurrentChar); break;
        case 2: accepts = CurrentClass == kClassOther; break;
        case 3: accepts = CurrentClass == kClassDigit; break;
        default: accepts = CurrentClass == kClassLower; break;
      }
      if (accepts) {
        WriteAt(tables_.ProcessColumns(Component - 3, ProcessSlot), CurrentChar);
        SlotFilled = 1;
      }
    }
    ProcessSlot += 1;
  }
}

void CodeScanner::EndWithCheckCode() {
  WriteAt(kCheckCodeColumn, kCheckCodeText);
  check_code_written_ = true;
  check_code_position_ = Position;
  Position = CodeLength;
}

void CodeScanner::WriteAt(std::string_view column, const WriteValue& value) {
  address_.assign(column);
  address_.append(row_text_);
  sheet_->Write(address_, value);
}

}  // namespace solvane
