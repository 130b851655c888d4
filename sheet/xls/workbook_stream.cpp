/*
 * Splits a workbook stream into globals and sheet substreams by recording byte ranges, then builds
 * a patched stream by copying those ranges and replacing the changed parts. The constructor must
 * bound every sheet before any cell table is read, since the tables and the final splice both rely
 * on those ranges. Cell access goes through one lookup that rereads a released table on demand.
 * Serializing leaves the source bytes alone: it interns new texts, emits globals, places sheets,
 * and only then fills in positions and string counts.
 */
#include "sheet/xls/workbook_stream.h"

#include <algorithm>

#include "interpret/utf.h"
#include "sheet/files.h"
#include "sheet/names.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/cell_table.h"
#include "sheet/xls/declined.h"

namespace solvane::sheet::xls {

using files::Quoted;

// Members initialize in declaration order, so stream_ must stay declared before globals_, which is
// parsed from the member because the argument has been moved from.
WorkbookStream::WorkbookStream(std::string stream, const std::string& file)
    : stream_(std::move(stream)), file_(Quoted(file)), globals_(Globals::Parse(stream_, file)) {
  for (SheetEntry& sheet : globals_.sheets) ParseSheet(sheet);
  // Every worksheet's cell table is read now, so that one the engine would
  // not rewrite is declined at the open, before any copy is made. A large
  // one is then let go, and read again when its sheet is used, so that what
  // the open holds does not grow with the sheets a run never touches.
  constexpr std::size_t kKeptPieces = 1 << 16;
  cells_.resize(globals_.sheets.size());
  for (std::size_t i = 0; i < globals_.sheets.size(); ++i) {
    if (!globals_.sheets[i].worksheet) continue;
    MakeCells(i);
    if (cells_[i]->size() > kKeptPieces) cells_[i].reset();
  }
}

// Call this only for an empty slot: a new table starts from stream_, so replacing an existing one
// would drop the writes it holds.
void WorkbookStream::MakeCells(std::size_t sheet) {
  cells_[sheet] = std::make_unique<CellTable>(stream_, globals_.sheets[sheet], file_,
                                              globals_.strings, globals_.formats);
}

// Defined here because the header only forward-declares CellTable, and unique_ptr needs the
// complete type to destroy it.
WorkbookStream::~WorkbookStream() = default;

void WorkbookStream::ParseSheet(SheetEntry& sheet) {
  std::string_view stream = stream_;
  if (sheet.begin < globals_.end || sheet.begin + 4 > stream.size() ||
      !IsBof(U16(stream, sheet.begin))) {
    throw XlsDeclined("The sheet " + Quoted(ToUtf8(sheet.name)) + " of " + file_ +
                      " is not where the workbook says it is.");
  }
  RecordReader reader(stream, sheet.begin);
  Record record;
  reader.Next(record);
  if (record.data.size() >= 4 && U16(record.data, 2) != kSubstreamWorksheet) {
    sheet.worksheet = false;
  }
  // The sheet's own BOF is already read, so counting starts at 1. An embedded chart raises it to 2
  // and its EOF brings it back; only the sheet's EOF reaches 0.
  int depth = 1;
  while (depth > 0) {
    if (!reader.Next(record)) {
      ThrowDamaged(file_, "the sheet " + Quoted(ToUtf8(sheet.name)) + " ends early");
    }
    if (IsBof(record.type)) ++depth;
    if (record.type == rt::kEof) --depth;
    if (depth > 16) ThrowDamaged(file_, "charts nest too deep");
  }
  sheet.end = record.end();
  // An end of 0 marks a sheet not parsed yet, so each pair is compared when its later member is
  // parsed. Ranges are half-open: 100 to 200 and 200 to 300 pass, 100 to 200 and 150 to 250 do
  // not. Serialize needs this, as its gap lengths would wrap around on an overlap.
  for (const SheetEntry& other : globals_.sheets) {
    if (&other != &sheet && other.end != 0 && other.begin < sheet.end && sheet.begin < other.end) {
      ThrowDamaged(file_, "two sheets share their records");
    }
  }
}

int WorkbookStream::FindWorksheet(std::u16string_view name) const {
  const std::vector<SheetEntry>& sheets = globals_.sheets;
  return MatchSheetName(
      sheets.size(),
      [&](std::size_t i) -> std::optional<std::u16string_view> {
        // Other sheets are passed over in place, not filtered out beforehand, so the indexes still
        // match globals_.sheets and cells_.
        if (!sheets[i].worksheet) return std::nullopt;
        return sheets[i].name;
      },
      name);
}

CellTable& WorkbookStream::Cells(int sheet) {
  // Every worksheet's cells passed at the open; other sheets have none.
  const auto index = static_cast<std::size_t>(sheet);
  // A sheet of -1, FindWorksheet's answer for no match, turns into a huge index here, and at()
  // throws std::out_of_range.
  if (!globals_.sheets.at(index).worksheet) {
    throw Error(kErrNoSuchSheet,
                "The sheet " + Quoted(ToUtf8(globals_.sheets[sheet].name)) + " holds no cells.");
  }
  if (!cells_[index]) MakeCells(index);
  return *cells_[index];
}

CellValue WorkbookStream::Read(int sheet, int row, int column) {
  if (row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns) return std::monostate{};
  return Cells(sheet).Read(row, column);
}

void WorkbookStream::Write(int sheet, int row, int column, const WriteValue& value) {
  if (row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns) {
    throw Error(kErrBadAddress, "The cell in row " + std::to_string(row + 1) + ", column " +
                                    std::to_string(column + 1) +
                                    " lies outside the 65,536 rows and 256 columns (A to IV) "
                                    "of an Excel 97-2003 sheet.");
  }
  Cells(sheet).Write(row, column, value);
}

bool WorkbookStream::Written() const {
  // An empty slot counts as unwritten: tables are released only in the constructor, before a write
  // can reach them.
  return std::any_of(cells_.begin(), cells_.end(),
                     [](const auto& cells) { return cells && cells->Written(); });
}

void WorkbookStream::CheckWrite(int sheet, int row, int column) {
  Cells(sheet).CheckWrite(row, column);
}

std::string WorkbookStream::Serialize() {
  // This must come before the globals are serialized, because they carry the string table that
  // receives these texts.
  for (const auto& cells : cells_) {
    if (cells && cells->Written()) cells->InternWritten();
  }
  std::string_view stream = stream_;
  const std::vector<SheetEntry>& sheets = globals_.sheets;
  std::vector<Edit> edits;
  std::string out = globals_.Serialize(stream, Written(), edits);

  // The sheets in the order they stand in the stream, each at its new
  // place; a written worksheet is rebuilt.
  std::vector<std::size_t> order(sheets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sheet list need not follow stream order, and the splice below only moves forward through
  // the source.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return sheets[a].begin < sheets[b].begin; });
  long long references = 0;
  std::size_t previous_end = globals_.end;
  std::vector<std::size_t> new_begin(sheets.size());
  for (std::size_t i : order) {
    const SheetEntry& sheet = sheets[i];
    // Bytes between substreams belong to no sheet and are carried over as they stand.
    out.append(stream.substr(previous_end, sheet.begin - previous_end));
    new_begin[i] = out.size();
    const long long shift =
        static_cast<long long>(out.size()) - static_cast<long long>(sheet.begin);
    if (cells_[i] && cells_[i]->Written()) {
      long long added_references = 0;
      out += cells_[i]->Serialize(out.size(), added_references);
      references += added_references;
    } else {
      const std::size_t start = out.size();
      out.append(stream.substr(sheet.begin, sheet.end - sheet.begin));
      if (shift != 0 && sheet.worksheet) ShiftIndex(out, start, sheet, shift);
    }
    previous_end = sheet.end;
  }
  out.append(stream.substr(previous_end));

  // Positions are filled in once all sheets are placed. The 4 skips the record header, and
  // overwriting in place moves nothing.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    PutU32(out, Moved(edits, sheets[i].boundsheet) + 4, static_cast<std::uint32_t>(new_begin[i]));
  }
  const StringTable& strings = globals_.strings;
  const Edit* added = Find(edits, Edit::kStrings);
  if (strings.present || added != nullptr) {
    const std::size_t sst = strings.present ? Moved(edits, strings.sst) : added->placed;
    // The change in references can be negative, so the total is held between 0 and 0xFFFFFFFF: 2
    // with a change of 3 gives 5, 2 with -5 gives 0.
    const long long total = std::max<long long>(static_cast<long long>(strings.total) + references,
                                                static_cast<long long>(0));
    PutU32(out, sst + 4, static_cast<std::uint32_t>(std::min<long long>(total, 0xFFFFFFFF)));
    PutU32(out, sst + 8, static_cast<std::uint32_t>(strings.texts.size()));
  }
  return out;
}

void WorkbookStream::ShiftIndex(std::string& out, std::size_t start, const SheetEntry& sheet,
                                long long shift) const {
  // Records are walked in the source while the copy is patched at the same relative place. With
  // the sheet moved from 5000 to 5120, an INDEX at 5020 has its data at 5120 + 20 + 4 = 5144, and
  // a position of 5300 in it becomes 5420.
  RecordReader reader(stream_, sheet.begin);
  Record record;
  int depth = 0;
  while (reader.offset() < sheet.end && reader.Next(record)) {
    if (IsBof(record.type)) ++depth;
    if (record.type == rt::kEof && --depth == 0) break;
    if (depth != 1 || record.type != rt::kIndex) continue;
    const std::size_t at = start + (record.offset - sheet.begin) + 4;
    for (std::size_t field = 12; field + 4 <= record.data.size(); field += 4) {
      if (field == 12 || field >= 16) {
        // Zero stands for no position and must stay zero.
        const std::uint32_t old = U32(out, at + field);
        if (old != 0) PutU32(out, at + field, static_cast<std::uint32_t>(old + shift));
      }
    }
  }
}

}  // namespace solvane::sheet::xls
