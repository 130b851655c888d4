#include "sheet/xls/fuzz/fuzz_one.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "interpret/error.h"
#include "platform/file.h"
#include "sheet/compound/compound_file.h"
#include "sheet/testing/cell_values.h"
#include "sheet/testing/fuzz_support.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/workbook_stream.h"

namespace solvane::sheet::xls {

namespace {

[[noreturn]] void Fault(const std::string& what) { throw FuzzFault(what); }

bool SameTree(const CfbEntry& a, const CfbEntry& b) {
  if (a.name != b.name || a.is_storage != b.is_storage || a.bytes != b.bytes ||
      a.clsid != b.clsid || a.modified != b.modified || a.children.size() != b.children.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!SameTree(a.children[i], b.children[i])) return false;
  }
  return true;
}

struct Written {
  int row, column;
  WriteValue value;
  CellValue expected;
};

// A few cells of every kind, over the cells that are there and past them
// (B1 is the first cell of the bundled workbook's shared formula, whose
// other cells then get it for themselves).
const std::vector<Written>& Writes() {
  static const std::vector<Written> writes = {
      {0, 0, std::u16string_view(u"A1"), std::u16string(u"A1")},
      {0, 1, 7.5, 7.5},
      {1, 1, std::int16_t{10}, 10.0},
      {2, 2, 0.25, 0.25},
      {3, 3, std::u16string_view(u"\xD835"), std::u16string(u"\uFFFD")},
      {70, 81, std::u16string_view(u"Check Code"), std::u16string(u"Check Code")},
      {4, 5, 0.1, 0.1},
  };
  return writes;
}

bool IsWritten(int row, int column) {
  for (const Written& w : Writes()) {
    if (w.row == row && w.column == column) return true;
  }
  return false;
}

constexpr int kRows = 40, kColumns = 12;

// The corner of each worksheet that is read before and after.
std::vector<std::vector<CellValue>> Corners(WorkbookStream& stream) {
  std::vector<std::vector<CellValue>> corners(stream.sheets().size());
  for (std::size_t sheet = 0; sheet < stream.sheets().size(); ++sheet) {
    if (!stream.sheets()[sheet].worksheet) continue;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        corners[sheet].push_back(stream.Read(static_cast<int>(sheet), row, column));
      }
    }
  }
  return corners;
}

// The string table as a strict reader reads it (one that trusts the counts
// and takes each record boundary as the format puts it: a string's header
// never split, a continued string's width byte first, nothing empty before
// the last string). Gives what it finds wrong, or nothing.
std::optional<std::string> StrictStringTable(std::string_view stream) {
  RecordReader reader(stream, 0);
  Record record;
  std::vector<std::string_view> parts;
  while (reader.Next(record) && record.type != rt::kEof) {
    if (record.type == rt::kSst) {
      parts.push_back(record.data);
    } else if (!parts.empty() && record.type == rt::kContinue) {
      parts.push_back(record.data);
    } else if (!parts.empty()) {
      break;
    }
  }
  if (parts.empty()) return std::nullopt;
  if (parts[0].size() < 8) return "the SST record is too short";
  const std::uint32_t count = U32(parts[0], 4);
  std::size_t part = 0, at = 8;
  std::string_view data = parts[0];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 3 > data.size()) return "string " + std::to_string(i) + "'s header is cut";
    const std::uint16_t chars = U16(data, at);
    unsigned char flags = static_cast<unsigned char>(data[at + 2]);
    at += 3;
    std::size_t runs = 0, phonetic = 0;
    if (flags & 0x08) {
      if (at + 2 > data.size()) return "string " + std::to_string(i) + "'s run count is cut";
      runs = U16(data, at);
      at += 2;
    }
    if (flags & 0x04) {
      if (at + 4 > data.size()) return "string " + std::to_string(i) + "'s phonetic size is cut";
      phonetic = U32(data, at);
      at += 4;
    }
    for (std::size_t got = 0;;) {
      const std::size_t width = (flags & 1) ? 2 : 1;
      const std::size_t take = std::min((data.size() - at) / width, chars - got);
      at += take * width;
      got += take;
      if (got == chars) break;
      if (++part >= parts.size() || parts[part].empty()) {
        return "string " + std::to_string(i) + " runs off the table";
      }
      data = parts[part];
      flags = static_cast<unsigned char>(data[0]);
      at = 1;
    }
    for (std::size_t r = 0; r < runs; ++r) {
      if (at == data.size()) {
        if (++part >= parts.size()) return "string " + std::to_string(i) + "'s runs run off";
        data = parts[part];
        at = 0;
      }
      if (at + 4 > data.size()) return "string " + std::to_string(i) + "'s run is cut";
      at += 4;
    }
    if (phonetic != 0) {
      at += phonetic;
      if (at > data.size()) {
        at -= data.size();
        if (++part >= parts.size()) return "string " + std::to_string(i) + "'s phonetics run off";
        data = parts[part];
      }
    }
    if (at >= data.size()) {
      if (++part < parts.size()) {
        data = parts[part];
      } else if (i + 1 != count) {
        return "the table ends before its string " + std::to_string(i + 1);
      }
      at = 0;
    }
  }
  return std::nullopt;
}

// What the written cells of the stream name: a cell format that exists and
// is no style, a string the table has; every sheet's position is a BOF.
std::optional<std::string> StrictCells(std::string_view stream, const WorkbookStream& parsed) {
  RecordReader reader(stream, 0);
  Record record;
  std::vector<bool> style;
  std::uint32_t strings = 0;
  while (reader.Next(record) && record.type != rt::kEof) {
    if (record.type == rt::kXf)
      style.push_back(record.data.size() < 6 || (U16(record.data, 4) & 4));
    if (record.type == rt::kSst && record.data.size() >= 8) strings = U32(record.data, 4);
  }
  for (const SheetEntry& sheet : parsed.sheets()) {
    if (sheet.begin + 4 > stream.size() || !IsBof(U16(stream, sheet.begin))) {
      return "a sheet's position names no BOF";
    }
    if (!sheet.worksheet) continue;
    RecordReader cells(stream, sheet.begin);
    while (cells.offset() < sheet.end && cells.Next(record)) {
      const bool cell =
          record.type == rt::kRk || record.type == rt::kNumber || record.type == rt::kLabelSst;
      if (!cell || record.data.size() < 6) continue;
      if (!IsWritten(U16(record.data, 0), U16(record.data, 2))) continue;
      const std::uint16_t xf = U16(record.data, 4);
      if (xf >= style.size() || style[xf]) return "a written cell names XF " + std::to_string(xf);
      if (record.type == rt::kLabelSst && record.data.size() >= 10 &&
          U32(record.data, 6) >= strings) {
        return "a written cell names a string the table does not count";
      }
    }
  }
  return std::nullopt;
}

// Reads a corner of each worksheet, writes a few cells of every kind, and
// checks what the engine writes: that it parses again, with the writes in
// it and every other cell of the corner as it was, and that a strict reader
// reads its string table and the written cells.
void Exercise(WorkbookStream& stream, CfbEntry& workbook) {
  const std::vector<std::vector<CellValue>> before = Corners(stream);
  for (std::size_t sheet = 0; sheet < stream.sheets().size(); ++sheet) {
    if (!stream.sheets()[sheet].worksheet) continue;
    for (const Written& w : Writes())
      stream.Write(static_cast<int>(sheet), w.row, w.column, w.value);
  }
  const std::string out = stream.Serialize();
  std::optional<WorkbookStream> again;
  try {
    again.emplace(out, "fuzz again");
  } catch (const Error& e) {
    Fault(std::string("what the engine wrote does not parse again: ") + e.what());
  }
  const std::vector<std::vector<CellValue>> after = Corners(*again);
  for (std::size_t sheet = 0; sheet < before.size(); ++sheet) {
    if (before[sheet].empty()) continue;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        if (IsWritten(row, column)) continue;
        if (!Same(before[sheet][row * kColumns + column], after[sheet][row * kColumns + column])) {
          Fault("cell (" + std::to_string(row) + ", " + std::to_string(column) + ") of sheet " +
                std::to_string(sheet) + ", which the engine did not write, changed from " +
                Describe(before[sheet][row * kColumns + column]) + " to " +
                Describe(after[sheet][row * kColumns + column]));
        }
      }
    }
    for (const Written& w : Writes()) {
      if (again->Read(static_cast<int>(sheet), w.row, w.column) != w.expected) {
        Fault("written cell (" + std::to_string(w.row) + ", " + std::to_string(w.column) +
              ") of sheet " + std::to_string(sheet) + " does not read back");
      }
    }
  }
  if (auto fault = StrictStringTable(out)) Fault("string table: " + *fault);
  if (auto fault = StrictCells(out, *again)) Fault(*fault);
  workbook.bytes = out;
}

// The copy holds the written stream, and every other stream of the original
// as it was: it reads as the original's tree with those changes.
void CheckCopy(CompoundFile& original, const std::string& copy, const CompoundChanges& changes) {
  CompoundFile expected = std::move(original);
  if (!changes.removed.empty()) {
    auto& children = expected.root.children;
    children.erase(children.begin() + (expected.FindStream("Book") - children.data()));
  }
  CfbEntry* workbook = expected.FindStream("Workbook");
  workbook->name = changes.name;
  workbook->bytes = changes.bytes;
  CompoundFile read;
  try {
    read = ReadCompoundFileFromBytes(copy, "the copy");
  } catch (const Error& e) {
    Fault(std::string("the copy does not read: ") + e.what());
  }
  if (!SameTree(read.root, expected.root)) Fault("the copy holds other entries or bytes");
}

}  // namespace

void FuzzOne(std::string_view bytes, const std::string& keep) {
  try {
    CompoundFile file = ReadCompoundFileFromBytes(bytes, "fuzz");
    CfbEntry* workbook = file.FindStream("Workbook");
    if (workbook == nullptr) return;
    WorkbookStream stream(workbook->bytes, "fuzz");
    // What a strict reader cannot read as it stands is no fault of ours.
    if (StrictStringTable(workbook->bytes)) return;
    Exercise(stream, *workbook);
    CompoundChanges changes;
    changes.stream = workbook->name;
    changes.bytes = workbook->bytes;
    changes.name = "Workbook";
    if (file.FindStream("Book") != nullptr) changes.removed.push_back("Book");
    std::error_code unreadable;
    const std::optional<std::string> copy = WrittenToMemory(
        [&](platform::File& out) { WriteCompoundFileCopy(bytes, changes, out); }, unreadable);
    if (unreadable) Fault("the copy cannot be read back");
    if (!copy) return;
    CheckCopy(file, *copy, changes);
    if (!keep.empty()) std::ofstream(keep, std::ios::binary) << *copy;
  } catch (const Error&) {
    // A clear refusal is what hostile input must get.
  }
}

}  // namespace solvane::sheet::xls
