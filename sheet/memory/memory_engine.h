// The memory engine: workbooks of in-process cells on an in-memory disk,
// keeping the contract of sheet.h as the real engines do (sheet_test.cpp).
// It keeps what the other engines cannot show a test: whether a number was
// written as a 16-bit integer or a floating-point number, and the order of
// the writes.
#ifndef SOLVANE_SHEET_MEMORY_MEMORY_ENGINE_H_
#define SOLVANE_SHEET_MEMORY_MEMORY_ENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "sheet/address.h"
#include "sheet/sheet.h"

namespace solvane::sheet {

// A cell as the memory engine holds it: a written 16-bit integer stays one.
using StoredValue = std::variant<std::monostate, double, std::u16string, CellError, std::int16_t>;

struct RecordedWrite {
  std::string address;
  StoredValue value;
  bool operator==(const RecordedWrite&) const = default;
};

class MemorySheet : public Worksheet {
 public:
  CellValue Read(std::string_view address) override;
  void Write(std::string_view address, const WriteValue& value) override;

  // Puts a value in place for a test, without recording it.
  void Set(std::string_view address, StoredValue value);
  const StoredValue& Get(std::string_view address) const;

  // Every write since the sheet was made, in order.
  const std::vector<RecordedWrite>& Journal() const { return journal_; }

  const std::map<CellRef, StoredValue>& Cells() const { return cells_; }

 private:
  std::map<CellRef, StoredValue> cells_;
  std::vector<RecordedWrite> journal_;
};

// A workbook file's content: its sheets by name, in a fixed order.
struct MemoryBook {
  std::map<std::u16string, MemorySheet> sheets;
};

// The engine's disk: full paths to workbook files. A path can be marked as a
// file that is not a workbook, or a folder as one that cannot be written.
struct MemoryDisk {
  std::map<std::string, MemoryBook> files;
  std::vector<std::string> not_workbooks;     // exist, but are no workbook
  std::vector<std::string> readonly_folders;  // folder paths ending in a separator
  bool Exists(const std::string& path) const;
};

class MemoryWorkbooks : public Workbooks {
 public:
  explicit MemoryWorkbooks(MemoryDisk& disk);
  ~MemoryWorkbooks() override;

  using Workbooks::Open;  // told what will be written: this engine writes any cell
  void Open(const std::string& path, Access access) override;
  Workbook& Get(const std::string& name) override;
  void Close() override;

  int OpenCount() const { return static_cast<int>(open_.size()); }

 private:
  class Book;
  MemoryDisk& disk_;
  std::vector<std::unique_ptr<Book>> open_;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_MEMORY_MEMORY_ENGINE_H_
