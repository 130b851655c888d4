// The shape every engine has, and what the engines share. An engine is one
// folder of sheet/ that supplies one EngineDescriptor: its name (the word of
// --engine), a probe of a file's content that says whether the engine takes
// the file, its refusals before any copy is made (encryption), its factory,
// and whether a workbook it declines may go on to the office engine.
// sheet/engines.cpp walks a static table of them for every choice it makes.
#ifndef SOLVANE_SHEET_ENGINE_H_
#define SOLVANE_SHEET_ENGINE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "sheet/declined.h"
#include "sheet/sheet.h"

namespace solvane::sheet {

// The largest workbook file an engine reads. A workbook whose sheet "Codes"
// fills all 32,767 rows a run reads, every slot written, is some 50 MB; this
// leaves room for other sheets and pictures, and keeps the memory a hostile
// file can make us take (some four times its size) in bounds.
inline constexpr long long kMaxWorkbookBytes = 256LL << 20;

// The error an engine's Open throws for a workbook that cannot be read
// without its password (kErrEncrypted), with how it is encrypted when that
// is known, and what to do about it.
[[noreturn]] void ThrowEncrypted(const std::string& path, const std::string& how = {});

// The error of a Get for a name no open workbook has (kErrNoSuchWorkbook).
[[noreturn]] void ThrowNoSuchWorkbook(const std::string& name);

// A file as the probes see it: its first bytes, and the whole of it, read
// once for every probe that needs more than its start.
class FileStart {
 public:
  // A flat document's root start tag, with the many namespaces it declares,
  // ends within this many bytes.
  static constexpr std::size_t kHeadBytes = 16384;

  // The file `path` open as `file` (closed: none), not taken over.
  FileStart(const std::string& path, const platform::File& file);

  // The file's name, quoted, as messages name it.
  const std::string& quoted() const { return quoted_; }
  const platform::File& file() const { return file_; }
  // Whether the file has no bytes: missing, unreadable or empty.
  bool empty() const { return head_.empty(); }
  std::string_view head() const { return head_; }
  // The whole file, or nullptr when it is no regular file, is over
  // kMaxWorkbookBytes or cannot be read.
  const std::string* Whole() const;
  // The whole file as Whole read it, taken away; nothing when no probe
  // read it.
  std::optional<std::string> TakeWhole() { return std::exchange(whole_, std::nullopt); }

 private:
  std::string quoted_;
  const platform::File& file_;
  std::string head_;
  mutable std::optional<std::string> whole_;
  mutable bool read_ = false;
};

// What a probe says of a file.
struct Probe {
  enum Answer { kTakes, kNotMine, kDeclined };
  Answer answer = kNotMine;
  // Why, for kDeclined: the engine's refusal, as its open would throw it.
  std::optional<Declined> declined;

  static Probe Takes() { return {kTakes, std::nullopt}; }
  static Probe NotMine() { return {kNotMine, std::nullopt}; }
  static Probe Declines(Declined why) { return {kDeclined, std::move(why)}; }
};

// A workbook file the router opened: its engine reads on from `file`, and
// takes `whole`, when the probes read the file whole already, instead of
// reading it again.
struct OpenedFile {
  platform::File file;  // closed: none
  std::optional<std::string> whole;
};

// An engine's collection of workbooks, as the engines' router drives it.
class EngineWorkbooks : public Workbooks {
 public:
  using Workbooks::Open;
  // Open, reading the file already open as `opened` (taken over, closed by
  // the engine) instead of opening `path` again.
  virtual void OpenFrom(const std::string& path, OpenedFile opened, Access access,
                        const WriteScope& writes) = 0;
  // Whether a workbook of that file name is open here.
  virtual bool IsOpen(const std::string& name) = 0;
};

// The factory of an engine whose collection is made without arguments.
template <typename Books>
std::unique_ptr<EngineWorkbooks> MakeEngine(bool /*chosen*/) {
  return std::make_unique<Books>();
}

// An engine's row is defined constinit, so that the table can be read
// while the program's other constants are made (the help of --engine).
struct EngineDescriptor {
  // The word of --engine that asks for this engine alone.
  const char* name = nullptr;
  // Whether the engine takes the file, under the automatic choice; the
  // table is walked in order and the first that takes a file gets it.
  // nullptr for the fallback, which takes what no other engine takes.
  Probe (*probe)(const FileStart& file) = nullptr;
  // How the file is encrypted, in a way this engine's format knows, or
  // nothing; nullptr for an engine that knows none.
  std::optional<std::string> (*encryption)(const FileStart& file) = nullptr;
  // A new collection of the engine's workbooks. `chosen`: the engine was
  // asked for by name, which its errors may say.
  std::unique_ptr<EngineWorkbooks> (*make)(bool chosen) = nullptr;
  // Whether a workbook this engine declines goes on to the fallback.
  bool declines_to_fallback = false;
  // Whether the engine can be used on this machine; nullptr: always.
  bool (*available)() = nullptr;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_ENGINE_H_
