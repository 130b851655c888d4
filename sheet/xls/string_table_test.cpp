// The string table on records made by hand: strings read across CONTINUE
// records as the format splits them, and new strings put in as it demands.
#include "sheet/xls/string_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/xls/biff.h"
#include "sheet/xls/testing/synthetic_xls.h"

namespace solvane::sheet::xls {
namespace {

namespace syn = testing;

// The globals' records from an SST on: the SST chain `chain`, then EOF.
struct Table {
  std::string stream;
  StringTable strings;
};

Table ReadTable(const std::string& chain) {
  Table t;
  t.stream = chain + syn::Rec(rt::kEof, "");
  RecordReader reader(t.stream, 0);
  Record record;
  std::vector<ContinuedReader::Segment> segments;
  while (reader.Next(record) && record.type != rt::kEof) {
    if (record.type == rt::kSst) {
      t.strings.present = true;
      t.strings.sst = record.offset;
      segments.push_back({record.offset, record.data.substr(8)});
    } else {
      segments.push_back({record.offset, record.data});
    }
    t.strings.chain_end = record.end();
  }
  EXPECT_TRUE(t.strings.Read(t.stream, segments));
  return t;
}

std::string Sst(std::uint32_t count, const std::string& strings) {
  return syn::Rec(rt::kSst, syn::U32(count) + syn::U32(count) + strings);
}

// The records of `stream` with the edit made, as (type, size) pairs.
std::vector<std::pair<int, std::size_t>> Records(const std::string& stream) {
  std::vector<std::pair<int, std::size_t>> out;
  RecordReader reader(stream, 0);
  Record record;
  while (reader.Next(record)) out.emplace_back(record.type, record.data.size());
  return out;
}

TEST(StringTable, ReadsStringsAcrossContinueRecords) {
  // "abc" 8-bit, then "de" begun 8-bit and continued 16-bit with "\u20AC".
  const std::string chain = Sst(2, syn::SstString("abc") + syn::U16(3) + std::string(1, 0) + "de") +
                            syn::Rec(rt::kContinue, std::string(1, 1) + syn::U16(0x20AC));
  const Table t = ReadTable(chain);
  EXPECT_EQ(t.strings.texts, (std::vector<std::u16string>{u"abc", u"de\u20AC"}));
  EXPECT_EQ(t.strings.position[0], 12u);
  EXPECT_EQ(t.strings.end, chain.size());  // right after the last string
}

TEST(StringTable, AddedStringsGoOnAfterTheLastOneRead) {
  struct Case {
    const char* name;
    std::string chain;
    std::vector<std::pair<int, std::size_t>> expected;  // records after the edit
  };
  const Case cases[] = {
      // Into the SST record itself, also when it holds no string yet.
      {"empty table", Sst(0, ""), {{rt::kSst, 8 + 6}, {rt::kEof, 0}}},
      {"one string", Sst(1, syn::SstString("abc")), {{rt::kSst, 8 + 6 + 6}, {rt::kEof, 0}}},
      // A stray CONTINUE after the last string goes.
      {"stray continue",
       Sst(1, syn::SstString("abc")) + syn::Rec(rt::kContinue, std::string(1, 0)),
       {{rt::kSst, 8 + 6 + 6}, {rt::kEof, 0}}},
      {"empty continue",
       Sst(1, syn::SstString("abc")) + syn::Rec(rt::kContinue, ""),
       {{rt::kSst, 8 + 6 + 6}, {rt::kEof, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t = ReadTable(c.chain);
    t.strings.Intern(u"new");
    std::vector<std::size_t> position, record;
    std::vector<Edit> edits{t.strings.Appended(t.stream, t.strings.chain_end, position, record)};
    const std::string out = Apply(t.stream, edits);
    EXPECT_EQ(Records(out), c.expected);
    ASSERT_EQ(position.size(), 1u);
    EXPECT_EQ(out.substr(edits[0].placed + position[0], 6), syn::SstString("new"));
  }
}

// A string that does not fit goes on in a CONTINUE record with its own
// width byte; a string's header never parts from its first character.
TEST(StringTable, AddedStringsSplitAsTheFormatSays) {
  // An SST record of 8 + 8206 bytes has 10 left: a 3-byte header and 7
  // characters of a 20-character string fit, the rest goes on after a
  // width byte.
  Table t = ReadTable(Sst(1, syn::U16(8203) + std::string(1, 0) + std::string(8203, 'x')));
  t.strings.Intern(std::u16string(20, u'y'));
  std::vector<std::size_t> position, record;
  std::vector<Edit> edits{t.strings.Appended(t.stream, t.strings.chain_end, position, record)};
  const std::string out = Apply(t.stream, edits);
  EXPECT_EQ(Records(out), (std::vector<std::pair<int, std::size_t>>{
                              {rt::kSst, kMaxRecordData}, {rt::kContinue, 1 + 13}, {rt::kEof, 0}}));
  EXPECT_EQ(static_cast<unsigned char>(out[4 + kMaxRecordData + 4]), 0) << "the width byte";

  // With 4 bytes left, a header and one character of a wide string do not
  // fit: the string goes whole into a CONTINUE record.
  Table wide = ReadTable(Sst(1, syn::U16(8209) + std::string(1, 0) + std::string(8209, 'x')));
  wide.strings.Intern(u"\u20AC\u20AC");
  position.clear();
  record.clear();
  edits = {wide.strings.Appended(wide.stream, wide.strings.chain_end, position, record)};
  EXPECT_EQ(Records(Apply(wide.stream, edits)),
            (std::vector<std::pair<int, std::size_t>>{
                {rt::kSst, 8 + 3 + 8209}, {rt::kContinue, 3 + 4}, {rt::kEof, 0}}));
  EXPECT_EQ(record[0], 4u + 8 + 3 + 8209) << "the new string's record is the CONTINUE";
}

TEST(StringTable, ExtSstFindsEveryEighthString) {
  Table t = ReadTable(Sst(0, ""));
  for (int i = 0; i < 17; ++i) t.strings.Intern(std::u16string(1, static_cast<char16_t>(u'a' + i)));
  std::string record_bytes = t.strings.ExtSstRecord();
  ASSERT_EQ(record_bytes.size(), 4u + 2 + 8 * 3);  // buckets at strings 0, 8 and 16
  t.strings.FillExtSst(
      record_bytes, 0, [](std::size_t i) { return 100 + 4 * i; }, [](std::size_t) { return 90; });
  EXPECT_EQ(U16(record_bytes, 4), 8);
  EXPECT_EQ(U32(record_bytes, 6), 100u);
  EXPECT_EQ(U16(record_bytes, 10), 10);
  EXPECT_EQ(U32(record_bytes, 14), 132u);
  EXPECT_EQ(U32(record_bytes, 22), 164u);
}

// A text is found where the table first holds it, whether it was read or
// added, and also once the table has been moved; only a text it lacks is
// added.
TEST(StringTable, InternFindsEachTextAtItsFirstPlace) {
  Table t = ReadTable(syn::Rec(rt::kSst, syn::U32(3) + syn::U32(3) + syn::SstString("a") +
                                             syn::SstString("bb") + syn::SstString("a")));
  StringTable& strings = t.strings;
  EXPECT_EQ(strings.Intern(u"a"), 0u);
  EXPECT_EQ(strings.Intern(u"bb"), 1u);
  EXPECT_EQ(strings.Intern(u"new"), 3u);
  EXPECT_EQ(strings.Intern(u"new"), 3u);
  StringTable moved = std::move(strings);
  EXPECT_EQ(moved.Intern(u"new"), 3u);
  EXPECT_EQ(moved.Intern(u"a"), 0u);
  EXPECT_EQ(moved.Intern(std::u16string(40, u'z')), 4u);
  EXPECT_EQ(moved.texts.size(), 5u);
}

}  // namespace
}  // namespace solvane::sheet::xls
