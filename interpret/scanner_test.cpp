#include "interpret/scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "interpret/cell_writer.h"
#include "interpret/utf.h"

namespace solvane {
namespace {

// A written value as it arrived: a text is kept as a text of its own.
using Written = std::variant<std::u16string, std::int16_t, double>;

struct RecordedWrite {
  std::string address;
  Written value;
  bool operator==(const RecordedWrite&) const = default;
};

// Keeps every write in order, as a sheet would receive them.
class Recorder : public CellWriter {
 public:
  void Write(std::string_view address, const WriteValue& value) override {
    Written kept = std::visit(
        [](const auto& v) -> Written {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::u16string_view>) {
            return std::u16string(v);
          } else {
            return v;
          }
        },
        value);
    journal_.push_back({std::string(address), kept});
  }
  const std::vector<RecordedWrite>& Journal() const { return journal_; }
  // The latest value written to `address`.
  const Written& Get(std::string_view address) const {
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
      if (it->address == address) return it->value;
    }
    static const Written kNone;
    ADD_FAILURE() << "nothing written to " << address;
    return kNone;
  }

 private:
  std::vector<RecordedWrite> journal_;
};

// Renders the writes of row 5 as "B=7d D='s' W=10i": d a floating-point
// number, i a 16-bit integer, quotes a text; the row number is left out.
std::string Render(const Recorder& sheet) {
  std::string out;
  for (const auto& write : sheet.Journal()) {
    if (!out.empty()) out += ' ';
    std::string column = write.address;
    EXPECT_EQ(column.substr(column.size() - 1), "5") << column;
    column.pop_back();
    out += column + "=";
    if (const auto* d = std::get_if<double>(&write.value)) {
      out += std::to_string(static_cast<int>(*d)) + "d";
    } else if (const auto* i = std::get_if<std::int16_t>(&write.value)) {
      out += std::to_string(*i) + "i";
    } else {
      out += "'" + ToUtf8(std::get<std::u16string>(write.value)) + "'";
    }
  }
  return out;
}

std::string Scan(const std::u16string& code) {
  Recorder sheet;
  CodeScanner scanner;
  scanner.ResetRow();
  scanner.InterpretCode(sheet, "5", code, Integer::From(static_cast<long long>(code.size())));
  return Render(sheet);
}

struct Example {
  const char16_t* code;
  const char* writes;
};

// The worked examples, with the order of the writes and the kind of each value.
const Example kExamples[] = {
    {u"7sgFGt/Mv-V", "B=7d D='s' E='g' G='FG' J='t' Q='M' T='v' BM='V'"},
    {u"sM", "B=10i D='s' G='M'"},
    {u"5zLGp.5R", "B=5d D='z' G='LG' J='p' Q='.' W=5d AB='R'"},
    {u"FG", "B=10i G='FG'"},
    {u"ABC", "B=10i G='AB' Q='C'"},
    {u"sM.sM", "B=10i D='s' G='M.' J='s' Q='M'"},
    {u"0", "B=10i G='0'"},
    {u"7/M", "B=7d C='/' G='M'"},
    {u"7/", "B=7d C='/'"},
    {u"7//M", "B=7d C='/' Q='M'"},
    {u"M/", "B=10i G='M' CE='Check Code'"},
    {u"x/yM", "B=10i D='x' N='y' Q='M'"},
    {u"s7M", "B=10i D='s' W=7d AB='M'"},
    {u"abcdefghijklm",
     "B=10i D='a' E='b' F='c' J='d' K='e' L='f' N='g' O='h' P='i' T='j' U='k' V='l' W=10i Y='m'"},
    {u"abcdefghijkl5m",
     "B=10i D='a' E='b' F='c' J='d' K='e' L='f' N='g' O='h' P='i' T='j' U='k' V='l' AR=5d AT='m'"},
    {u"1a2b3c4d", "B=1d D='a' W=2d Y='b' AR=3d AT='c' BO='4' BP='d'"},
    {u"zFGpt-R2bc", "B=10i D='z' G='FG' J='p' K='t' BM='R' BO='2' BP='b' BQ='c'"},
    {u"sM-RVFBGH", "B=10i D='s' G='M' BM='R' BN='V' BS='F' BT='B' BY='G' BZ='H'"},
    {u"sM-RVFBGHJ", "B=10i D='s' G='M' BM='R' BN='V' BS='F' BT='B' BY='G' BZ='H' CE='Check Code'"},
    {u"sM-AR", "B=10i D='s' G='M' BN='A' BS='R'"},
    {u"4M-AI", "B=4d G='M' BN='A' CE='Check Code'"},
    {u"sM-RA2bcde", "B=10i D='s' G='M' BM='R' BN='A' BO='2' BP='b' BQ='c' BR='d' CE='Check Code'"},
    {u"zFGpt-V-R", "B=10i D='z' G='FG' J='p' K='t' BM='V' BM='R'"},
    {u"123", "B=1d CE='Check Code'"},
    {u"7", "B=7d CE='Check Code'"},
    {u"2-R", "B=2d CE='Check Code'"},
    {u"-", "CE='Check Code'"},
    {u"-R", "BM='R'"},
    {u"Mv-", "B=10i G='M' J='v' CE='Check Code'"},
    {u"sgFGt//Mv", "B=10i D='s' E='g' G='FG' J='t' CE='Check Code'"},
    // Further edges: a tab is an ordinary class-5 character; non-ASCII
    // letters follow the case mapping (é lower, ß unchanged, so class 5).
    {u"s\tM", "B=10i D='s' G='\tM'"},
    {u"\u00e9\u00df", "B=10i D='\u00e9' G='\u00df'"},
};

// Prints a case as its code in quotes, a control character as \xNN, so that
// a test's listing shows the code it runs.
void PrintTo(const Example& example, std::ostream* out) {
  *out << '"';
  for (const char c : ToUtf8(example.code)) {
    if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      *out << "\\x" << kHex[c >> 4] << kHex[c & 0xF];
    } else {
      *out << c;
    }
  }
  *out << '"';
}

class WorkedExample : public testing::TestWithParam<Example> {};

TEST_P(WorkedExample, WritesTheCellsInOrder) {
  EXPECT_EQ(Scan(GetParam().code), GetParam().writes) << ToUtf8(GetParam().code);
}

// Names the cases by their code: letters and digits kept, the rest spelled out.
std::string CaseName(const testing::TestParamInfo<Example>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char16_t* c = info.param.code; *c; ++c) {
    if ((*c >= u'a' && *c <= u'z') || (*c >= u'A' && *c <= u'Z') || (*c >= u'0' && *c <= u'9')) {
      name += static_cast<char>(*c);
    } else {
      name += *c == u'-' ? "dash" : *c == u'/' ? "slash" : "x";
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Codes, WorkedExample, testing::ValuesIn(kExamples), CaseName);

TEST(Scanner, EmptyCodeWritesNothing) { EXPECT_EQ(Scan(u""), ""); }

TEST(Scanner, CheckCodeAtMostOncePerRowAndRegistersInRange) {
  // Many codes that fail in different places; none may write the marker twice
  // or leave a register beyond its bound.
  for (const std::u16string code : {u"M//", u"sM-RVFBGHJK", u"-", u"7-", u"sM-A2b3", u"a/b/c/d"}) {
    Recorder sheet;
    CodeScanner scanner;
    scanner.ResetRow();
    scanner.InterpretCode(sheet, "5", code, Integer::From(static_cast<long long>(code.size())));
    int markers = 0;
    for (const auto& write : sheet.Journal()) markers += write.address == "CE5";
    EXPECT_LE(markers, 1) << ToUtf8(code);
    EXPECT_LE(scanner.Component, 7);
    EXPECT_LE(scanner.Slot, 23);
    EXPECT_LE(scanner.ProcessSlot, 8);
  }
}

TEST(Scanner, RegistersResetPerRowSoRowsAreIndependent) {
  Recorder sheet;
  CodeScanner scanner;
  scanner.ResetRow();
  scanner.InterpretCode(sheet, "1", u"sM-RVFB", 7);
  scanner.ResetRow();
  scanner.InterpretCode(sheet, "2", u"sM", 2);
  EXPECT_EQ(std::get<std::u16string>(sheet.Get("G2")), u"M");
  EXPECT_FALSE(scanner.CheckCodeWritten());
}

TEST(Scanner, CodeOfTheLargestCellEndsItsRow) {
  // 32,767 code units, the most a cell holds. The last step takes the position
  // one past the 16-bit range, and so does the dash rule's advance over a
  // final dash; the row must simply end.
  std::u16string pairs;
  for (int i = 0; i < 16382; ++i) pairs += u"-R";
  struct Case {
    std::u16string code;
    const char* last_address;
    std::u16string last_text;
  };
  const Case cases[] = {
      {u"R" + pairs + u"-R", "BM7", u"R"},           // fits to its last character
      {u"RR" + pairs + u"-", "CE7", u"Check Code"},  // a final dash leads to nothing
      {std::u16string(32767, u'M'), "CE7", u"Check Code"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.code.size(), 32767u);
    Recorder sheet;
    CodeScanner scanner;
    scanner.ResetRow();
    ASSERT_NO_THROW(scanner.InterpretCode(sheet, "7", c.code, 32767));
    EXPECT_EQ(scanner.Position, 32768);
    ASSERT_FALSE(sheet.Journal().empty());
    EXPECT_EQ(sheet.Journal().back(), (RecordedWrite{c.last_address, c.last_text}));
  }
}

TEST(Scanner, CheckCodePositionIsTheCharacterItCouldNotPlace) {
  // One scanner for every row, as a run uses it, so that a position left over
  // from an earlier row would show on a code that fits.
  std::u16string pairs;
  for (int i = 0; i < 16382; ++i) pairs += u"-R";
  const struct {
    std::u16string code;
    int position;
  } cases[] = {
      {u"123", 2},          // a digit right after a component's digit
      {u"2-R", 2},          // a dash right after a component's digit
      {u"sM", 0},           // fits
      {u"7", 2},            // ends after its digit
      {u"M-", 3},           // ends after its dash
      {u"-", 2},            // a lone dash
      {u"M/", 3},           // slot 13 takes the slash, then the code ends
      {u"M//", 3},          // slot 13 consumes the first slash and refuses the second
      {u"sgFGt//Mv", 7},    // the same after slot 9
      {u"sM-RVFBGHJ", 10},  // a fourth process group
      {u"4M-AI", 5},        // "I" once the group's second slot is passed
      {u"sM-RA2bcde", 10},  // a fourth letter in a group
      {u"-R", 0},
      // Outside the basic plane a character is two code units: a class-5 pair
      // past slot 16 stops at its first half; slot 16 can also take an "M"
      // and the first half, leaving the second half to stop the code.
      {u"MMtMM😀", 6},
      {u"MMM😀", 5},
      {u"RR" + pairs + u"-", 32768},  // one past the largest cell's last unit
  };
  CodeScanner scanner;
  for (const auto& c : cases) {
    Recorder sheet;
    scanner.ResetRow();
    scanner.InterpretCode(sheet, "5", c.code, Integer::From(static_cast<long long>(c.code.size())));
    EXPECT_EQ(scanner.CheckCodePosition(), c.position) << ToUtf8(c.code.substr(0, 20));
    EXPECT_EQ(scanner.CheckCodeWritten(), c.position != 0);
  }
}

}  // namespace
}  // namespace solvane
