// The shared string table of a BIFF8 workbook (SST, its CONTINUE records
// and EXTSST): the strings as read, the strings a write adds, and the edits
// that put the added ones into the stream.
//
// New strings go on right after the last string read, in its record while
// it has room, then in CONTINUE records; a string's header never parts from
// its first character. Whatever stood in the old chain after the last
// string (an empty or stray CONTINUE record) goes: no reader that counts
// the strings reads it, and one that reads on would take it for the first
// new string.
#ifndef SOLVANE_SHEET_XLS_STRING_TABLE_H_
#define SOLVANE_SHEET_XLS_STRING_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sheet/xls/continued.h"
#include "sheet/xls/stream_edit.h"

namespace solvane::sheet::xls {

struct StringTable {
  bool present = false;
  std::size_t sst = 0;        // offset of the SST record
  std::size_t chain_end = 0;  // one past its last CONTINUE
  std::size_t extsst = 0;     // offset of EXTSST, 0 when absent
  std::size_t extsst_end = 0;
  std::uint32_t total = 0;  // references, as the file counts them
  // One past the last string read, and the header of its record: new
  // strings go on from there.
  std::size_t end = 0;
  std::size_t end_record = 0;
  std::vector<std::u16string> texts;
  std::vector<std::uint32_t> position;  // of each string, in the stream
  std::vector<std::uint32_t> record;    // of its record's header
  std::size_t original_count = 0;       // the strings read; the rest were added

  // Reads the strings of the table whose records' data are `segments`,
  // the SST's first and without its counts. False when the table is cut
  // short.
  bool Read(std::string_view stream, std::vector<ContinuedReader::Segment> segments);

  // The index of `text`, added when the table lacks it.
  std::uint32_t Intern(std::u16string_view text);

  // The edit that puts the added strings into the stream, whose globals'
  // EOF record is at `globals_eof` (where a new table goes when there was
  // none). `position` and `record` get each added string's place and that
  // of its record's header, counted from the edit's start.
  Edit Appended(std::string_view stream, std::size_t globals_eof,
                std::vector<std::size_t>& position, std::vector<std::size_t>& record) const;

  // An EXTSST record for the table as it now stands, its offsets left 0;
  // FillExtSst puts them in, from where each string `i` and its record's
  // header now stand.
  std::string ExtSstRecord() const;
  void FillExtSst(std::string& out, std::size_t at,
                  const std::function<std::size_t(std::size_t)>& position,
                  const std::function<std::size_t(std::size_t)>& record) const;

 private:
  std::size_t PerBucket() const;

  // The indexes of the texts, found by text: made at the first Intern,
  // looked up by view, and holding no copy of a text. Each hashes and
  // compares the texts of the table named in it (`indexed_`), which the
  // index is made again for when the table has moved.
  struct Hash {
    using is_transparent = void;
    const std::vector<std::u16string>* texts;
    std::size_t operator()(std::u16string_view text) const {
      return std::hash<std::u16string_view>()(text);
    }
    std::size_t operator()(std::uint32_t i) const { return (*this)((*texts)[i]); }
  };
  struct Equal {
    using is_transparent = void;
    const std::vector<std::u16string>* texts;
    std::u16string_view Text(std::u16string_view text) const { return text; }
    std::u16string_view Text(std::uint32_t i) const { return (*texts)[i]; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return Text(a) == Text(b);
    }
  };
  std::unordered_set<std::uint32_t, Hash, Equal> index_{0, Hash{nullptr}, Equal{nullptr}};
  const std::vector<std::u16string>* indexed_ = nullptr;
};

}  // namespace solvane::sheet::xls

#endif  // SOLVANE_SHEET_XLS_STRING_TABLE_H_
