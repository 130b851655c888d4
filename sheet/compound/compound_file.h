// The compound file floor: the container of Excel 97-2003 workbooks (and of
// encrypted Office Open XML packages), our own reader and writers. A file is
// read whole from its bytes in memory as a tree of storages and streams; a
// tree can be written as a new file; and a file read can be copied with one
// stream of the root given new bytes, sector by sector, as the package floor
// copies a zip.
//
// The tree keeps each entry's name and kind, the class ids of the root and
// the storages, modification times, and every stream's bytes; each
// storage's children come in the order of their names (shorter first, then
// ignoring ASCII case), the order of a sound directory tree. Creation times,
// state bits and the shape of the directory's sibling tree are not kept; a
// tree written anew gets a balanced tree of its own. A copy keeps them all.
//
// The reader takes hostile input: a file that is no compound file, or a
// corrupt or truncated one, is an Error(kErrNotWorkbook) naming the file.
// Before anything is read out of it, the header, the allocation tables and
// their index are checked against the file's size, the directory for
// cycles, nesting deeper than kMaxCfbDepth and more than kMaxCfbEntries
// entries, and every stream's sectors for loops, for lying beyond the file
// and for being shared with another stream, a table or the directory; the
// streams together may hold no more bytes than the file, so nothing is
// allocated beyond the file's size, and the checks' time is bounded by it.
//
// The functions may be called from any thread, though not on the same
// CompoundFile at once.
#ifndef SOLVANE_SHEET_COMPOUND_FILE_H_
#define SOLVANE_SHEET_COMPOUND_FILE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::platform {
class File;
}  // namespace solvane::platform

namespace solvane::sheet {

// How deep storages may nest below the root, and how many directory entries
// a file may hold. Workbooks use a few levels and a few dozen entries.
inline constexpr int kMaxCfbDepth = 64;
inline constexpr int kMaxCfbEntries = 4096;

struct CfbEntry {
  std::string name;  // as stored (UTF-8), e.g. "Workbook", "\x05SummaryInformation"
  bool is_storage = false;
  std::array<unsigned char, 16> clsid{};  // storages (and the root) keep theirs
  // Modification time in microseconds since 1970-01-01 UTC (the stored value
  // is in 100 ns units; the last digit is not kept). Empty when none is stored.
  std::optional<std::int64_t> modified;
  std::string bytes;               // a stream's content
  std::vector<CfbEntry> children;  // a storage's entries, in the order read
};

struct CompoundFile {
  CfbEntry root;         // is_storage, with the root CLSID; its name is not written
  int sector_shift = 9;  // 9 (512-byte sectors, v3) or 12 (4096, v4), from header offset 0x1E

  // The stream child of the root whose name matches `name` ignoring ASCII
  // case ("Workbook", "WORKBOOK", "WorkBook"), or nullptr.
  CfbEntry* FindStream(std::string_view name);
  const CfbEntry* FindStream(std::string_view name) const;
};

// Whether `bytes` begin as every compound file does.
bool StartsAsCompoundFile(std::string_view bytes);

// Whether `file` is an encrypted Office Open XML package: a compound file
// holding the streams EncryptionInfo and EncryptedPackage, whatever its name.
bool IsEncryptedPackage(const CompoundFile& file);

// Reads the whole container from `bytes` in memory; `name` is what the error
// messages call them. Bytes that are not a sound compound file are
// kErrNotWorkbook.
CompoundFile ReadCompoundFileFromBytes(std::string_view bytes,
                                       const std::string& name = "the data");

// Writes `file` as a new compound file to the open, empty, seekable file
// `out`, from offset 0; it stays open and is not synced.
// The result has the same entry tree, names, order, CLSIDs, times and sector
// size, and every stream's bytes. A tree that cannot be stored (a name empty,
// longer than 31 UTF-16 units or not UTF-8, two names in one storage equal but
// for case, nesting deeper than kMaxCfbDepth, more than kMaxCfbEntries
// entries, a stream of 4 GiB or more, a time before 1601) is refused before
// anything is written, as Error(kErrCannotWrite). Any write failure is
// Error(kErrCannotWrite) with the system's reason, e.g. "No space left on
// device".
void WriteCompoundFile(const CompoundFile& file, platform::File& out);

// What WriteCompoundFileCopy changes: streams of the root, each named as
// FindStream finds it (ignoring ASCII case).
struct CompoundChanges {
  std::string stream;  // the stream given new bytes
  std::string bytes;   // its new content
  // Its new name, the same but for ASCII case ("WORKBOOK" to "Workbook"), so
  // that it keeps its place in the directory's tree; empty keeps the name.
  std::string name;
  std::vector<std::string> removed;  // streams left out
};

// Writes to `file`, as WriteCompoundFile does, a copy of the compound file
// `original` (its bytes, which ReadCompoundFileFromBytes took) with
// `changes`. Every byte of the original is copied as it stands but the
// sectors of the changed stream and the sectors of the allocation tables
// and the directory that change, and the header's counts and table slots:
// the stream keeps its sectors as far as its new bytes fill them, takes new
// sectors at the end of the file for more, and frees those it no longer
// fills; crossing the mini stream's cutoff of 4096 bytes, it moves between
// mini and regular sectors. A removed stream's entry is cleared and its
// sectors freed (their bytes stay). The changed entry keeps its times,
// class id and colour. `original` is read again with the checks of
// ReadCompoundFileFromBytes (kErrNotWorkbook); changes naming no stream of
// the root, a name other than by case, a stream of 4 GiB or more, or a
// write that fails are Error(kErrCannotWrite).
void WriteCompoundFileCopy(std::string_view original, const CompoundChanges& changes,
                           platform::File& file);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_COMPOUND_FILE_H_
