// The compound file that holds an Excel 97-2003 workbook: a tree of storages
// and streams, read whole into memory and written anew.
//
// Reading keeps what a rewrite must give back: each entry's name, kind and
// order, the class ids of the root and the storages, modification times, and
// every stream's bytes. Creation times, state bits and the shape of the
// directory's sibling tree are not kept; a written file lists each storage's
// children in a valid order of its own.
//
// The reader takes hostile input: a file that is no compound file, or a
// corrupt or truncated one, is an Error(kErrNotWorkbook) naming the file; the
// directory is checked for cycles, nesting deeper than kMaxCfbDepth and more
// than kMaxCfbEntries entries before it is parsed, and the streams together
// may hold no more bytes than the file, so nothing is allocated beyond the
// file's size.
//
// The functions may be called from any thread, though not on the same
// CompoundFile at once; libgsf is initialised on first use.
#ifndef SOLVANE_SHEET_COMPOUND_FILE_H_
#define SOLVANE_SHEET_COMPOUND_FILE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Reads the whole container from `bytes` in memory; `name` is what the error
// messages call them. Bytes that are not a sound compound file are
// kErrNotWorkbook.
CompoundFile ReadCompoundFileFromBytes(std::string_view bytes,
                                       const std::string& name = "the data");

// Writes `file` as a new compound file to the open, empty, seekable file
// descriptor `fd`, from offset 0; the descriptor stays open and is not synced.
// The result has the same entry tree, names, order, CLSIDs, times and sector
// size, and every stream's bytes. A tree that cannot be stored (a name empty,
// longer than 31 UTF-16 units or not UTF-8, two names in one storage equal but
// for case, nesting deeper than kMaxCfbDepth, more than kMaxCfbEntries
// entries, a stream of 4 GiB or more, a time before 1601) is refused before
// anything is written, as Error(kErrCannotWrite). Any write failure is
// Error(kErrCannotWrite) with the system's reason, e.g. "No space left on
// device".
void WriteCompoundFile(const CompoundFile& file, int fd);

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_COMPOUND_FILE_H_
