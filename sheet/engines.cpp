#include "sheet/engines.h"

#include <algorithm>

#include "platform/file.h"
#include "sheet/engine.h"
#include "sheet/files.h"
#include "sheet/names.h"
#include "sheet/ods/ods_engine.h"
#include "sheet/office/office_module.h"
#include "sheet/xls/xls_engine.h"
#include "sheet/xlsx/xlsx_engine.h"

namespace solvane::sheet {

namespace {

// The engines, a row each. A file goes to the first whose probe takes it:
// a compound file to xls, an OpenDocument spreadsheet to ods, a
// SpreadsheetML package to xlsx, and the rest to the fallback, which has no
// probe and comes last. The first engine refuses a file that is missing or
// empty, as every engine would. The --engine words come in this order.
constinit const EngineDescriptor* const kEngines[] = {&kXlsEngine, &kOdsEngine, &kXlsxEngine,
                                                      &kOfficeEngine};

constexpr std::string_view kAuto = "auto";

// Opens `path` to read, not blocking on a pipe; closed when it cannot.
platform::File OpenToRead(const std::string& path) {
  std::error_code ignored;
  return path.empty() ? platform::File() : platform::OpenToRead(path, ignored);
}

const EngineDescriptor* Named(std::span<const EngineDescriptor* const> table,
                              const std::string& name) {
  for (const EngineDescriptor* engine : table) {
    if (name == engine->name) return engine;
  }
  return nullptr;
}

// The row without a probe; in a table without one, the first row, which
// refuses what it does not read.
const EngineDescriptor* Fallback(std::span<const EngineDescriptor* const> table) {
  for (const EngineDescriptor* engine : table) {
    if (engine->probe == nullptr) return engine;
  }
  return table.front();
}

// What the probes of `table` make of `file`: the engine that takes it, or
// declines it (then `declined` says why), or nullptr for the fallback's.
const EngineDescriptor* Probed(std::span<const EngineDescriptor* const> table,
                               const FileStart& file, std::optional<Declined>& declined) {
  if (file.empty()) return table.front();
  for (const EngineDescriptor* engine : table) {
    if (engine->probe == nullptr) continue;
    Probe probe = engine->probe(file);
    if (probe.answer == Probe::kNotMine) continue;
    if (probe.answer == Probe::kDeclined) declined = std::move(probe.declined);
    return engine;
  }
  return nullptr;
}

std::optional<std::string> EncryptionIn(std::span<const EngineDescriptor* const> table,
                                        const FileStart& file) {
  for (const EngineDescriptor* engine : table) {
    if (engine->encryption == nullptr) continue;
    if (std::optional<std::string> how = engine->encryption(file)) return how;
  }
  return std::nullopt;
}

bool Available(const EngineDescriptor* engine) {
  return engine != nullptr && (engine->available == nullptr || engine->available());
}

class Router : public Workbooks {
 public:
  Router(EngineChoice choice, std::span<const EngineDescriptor* const> table)
      : table_(table), chosen_(Named(table, choice.name)), fallback_(Fallback(table)) {
    if (chosen_ == nullptr && choice.name != kAuto) {
      throw Error(kErrEngine, "No engine is named " + files::Quoted(choice.name) + ".");
    }
    for (const EngineDescriptor* engine : table_) {
      engines_.push_back(engine->make(engine == chosen_));
    }
  }

  void Open(const std::string& path, Access access) override { Open(path, access, {}); }

  void Open(const std::string& path, Access access, const WriteScope& writes) override {
    // A workbook of that name open in any engine: the same file stays as it
    // is open, another file of its name is refused, as within one engine.
    if (const Workbook* open = OpenNamed(FileNameOf(WithoutTrailingSlashes(path)))) {
      const std::string full = open->FullName();
      std::string resolved;
      try {
        resolved = files::Resolve(path);
      } catch (const Error&) {
        resolved = path;
      }
      if (IsOpenAlready(
              1, [&](std::size_t) -> const std::string& { return full; }, resolved,
              files::Quoted)) {
        return;
      }
    }
    // The file is opened once: its first bytes say which engine takes it,
    // and that engine reads on from the same open file.
    platform::File opened = OpenToRead(path);
    FileStart file(path, opened);
    std::optional<Declined> declined;
    const EngineDescriptor* engine = chosen_;
    if (engine == nullptr) engine = Probed(table_, file, declined);
    // A file its engine's format does not know (anything the fallback
    // gets, another format for an engine asked for by name) is refused here
    // when a format of the table knows it encrypted, before anything of it
    // is copied.
    const bool foreign = engine == nullptr || engine->probe == nullptr ||
                         (engine == chosen_ && engine->probe(file).answer == Probe::kNotMine);
    if (foreign) {
      if (std::optional<std::string> how = EncryptionIn(table_, file)) ThrowEncrypted(path, *how);
    }
    if (engine == nullptr || engine->probe == nullptr) {
      Engine(engine ? engine : fallback_).Open(path, access, writes);
      return;
    }
    try {
      if (declined) throw *declined;
      std::optional<std::string> whole = file.TakeWhole();
      Engine(engine).OpenFrom(path, OpenedFile{std::move(opened), std::move(whole)}, access,
                              writes);
    } catch (const Declined& why) {
      if (!engine->declines_to_fallback || fallback_ == engine || !Available(fallback_)) throw;
      if (chosen_ != nullptr) throw Error(why.number(), why.WithOfficeInstalled());
      Engine(fallback_).Open(path, access, writes);
    }
  }

  Workbook& Get(const std::string& name) override {
    for (const auto& engine : engines_) {
      if (engine->IsOpen(name)) return engine->Get(name);
    }
    ThrowNoSuchWorkbook(name);
  }

  void Close() override {
    for (const auto& engine : engines_) engine->Close();
  }

 private:
  // The open workbook named `name`, in whichever engine, or nullptr.
  Workbook* OpenNamed(const std::string& name) {
    for (const auto& engine : engines_) {
      if (engine->IsOpen(name)) return &engine->Get(name);
    }
    return nullptr;
  }

  EngineWorkbooks& Engine(const EngineDescriptor* engine) {
    const auto at = std::find(table_.begin(), table_.end(), engine);
    return *engines_[static_cast<std::size_t>(at - table_.begin())];
  }

  std::span<const EngineDescriptor* const> table_;
  const EngineDescriptor* chosen_;  // nullptr: auto
  const EngineDescriptor* fallback_;
  std::vector<std::unique_ptr<EngineWorkbooks>> engines_;  // one for each row
};

}  // namespace

std::span<const EngineDescriptor* const> Engines() { return kEngines; }

std::vector<std::string_view> EngineWords() {
  std::vector<std::string_view> words = {kAuto};
  for (const EngineDescriptor* engine : kEngines) words.emplace_back(engine->name);
  return words;
}

std::optional<EngineChoice> ParseEngineChoice(std::string_view text) {
  for (std::string_view word : EngineWords()) {
    if (text == word) return EngineChoice{std::string(word)};
  }
  return std::nullopt;
}

bool OfficeAvailable() { return Available(Fallback(kEngines)); }

std::unique_ptr<Workbooks> MakeWorkbooks(EngineChoice choice) {
  return MakeWorkbooks(std::move(choice), kEngines);
}

std::unique_ptr<Workbooks> MakeWorkbooks(EngineChoice choice,
                                         std::span<const EngineDescriptor* const> table) {
  return std::make_unique<Router>(std::move(choice), table);
}

std::string EngineFor(const std::string& path, EngineChoice choice) {
  if (const EngineDescriptor* chosen = Named(kEngines, choice.name)) return chosen->name;
  const platform::File opened = OpenToRead(path);
  std::optional<Declined> declined;
  const EngineDescriptor* engine = Probed(kEngines, FileStart(path, opened), declined);
  return (engine != nullptr ? engine : Fallback(kEngines))->name;
}

std::optional<std::string> EncryptionOf(const std::string& path) {
  const platform::File opened = OpenToRead(path);
  return EncryptionIn(kEngines, FileStart(path, opened));
}

}  // namespace solvane::sheet
