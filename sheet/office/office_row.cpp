// The office engine's row of the engines' table: the fallback, which takes
// every file no in-process engine takes, and what they decline. It names the
// module (office_module.h) and loads it only when a file needs it, so that
// the programs link no UNO library.

#include "platform/entry.h"
#include "sheet/files.h"
#include "sheet/office/office_module.h"
#include "sheet/remedies.h"

namespace solvane::sheet {
namespace {

const char kNoOffice[] =
    " Solvane reads and writes Excel workbooks (.xlsx, .xlsm and Excel 97-2003 .xls) and "
    "OpenDocument spreadsheets (.ods, .fods) itself; other formats need LibreOffice Calc and "
    "Solvane's office engine. Install the Debian package solvane-office, which brings both, or "
    "save the workbook as an Excel Workbook (.xlsx) or an OpenDocument Spreadsheet (.ods).";

// What a build without the office engine says instead of kNoOffice's advice.
const char kNoOfficeBuilt[] =
    " Solvane reads and writes Excel workbooks (.xlsx, .xlsm and Excel 97-2003 .xls) and "
    "OpenDocument spreadsheets (.ods, .fods) itself. ";

// Whether LibreOffice's program is installed, for a build that can use it.
bool OfficeInstalled() {
  return remedy::kOfficeEngineBuilt && platform::MayRun(SOLVANE_OFFICE_PROGRAM_DIR "/soffice.bin");
}

bool OfficeUsable() { return OfficeInstalled() && OfficeModuleLoads(); }

// The office engine's workbooks, the module loaded at their first open;
// without LibreOffice or the module, the open says what to install (and why
// an installed module does not load).
class OfficeOnDemand : public EngineWorkbooks {
 public:
  explicit OfficeOnDemand(bool chosen) : chosen_(chosen) {}

  void Open(const std::string& path, Access access) override { Open(path, access, {}); }
  void Open(const std::string& path, Access access, const WriteScope& writes) override {
    Loaded(path).Open(path, access, writes);
  }
  void OpenFrom(const std::string& path, OpenedFile opened, Access access,
                const WriteScope& writes) override {
    opened.file.Reset();
    Open(path, access, writes);
  }
  Workbook& Get(const std::string& name) override {
    if (!office_) ThrowNoSuchWorkbook(name);
    return office_->Get(name);
  }
  void Close() override {
    if (office_) office_->Close();
  }
  bool IsOpen(const std::string& name) override {
    if (!office_) return false;
    try {
      office_->Get(name);
      return true;
    } catch (const Error&) {
      return false;
    }
  }

 private:
  Workbooks& Loaded(const std::string& path) {
    std::string why;
    if (OfficeInstalled() && OfficeModuleLoads(&why)) {
      if (!office_) office_ = MakeOfficeWorkbooks();
      return *office_;
    }
    if (!remedy::kOfficeEngineBuilt) {
      throw Error(chosen_ ? kErrEngineStart : kErrNotWorkbook,
                  files::Quoted(path) +
                      (chosen_ ? " was not opened: the office engine was asked for." +
                                     std::string(kNoOfficeBuilt) + remedy::kNoOfficeEngine +
                                     ": leave out --engine office."
                               : " is not an Excel workbook or an OpenDocument spreadsheet." +
                                     std::string(kNoOfficeBuilt) + remedy::kNoOfficeEngine +
                                     ": save the workbook as an Excel Workbook (.xlsx) or an "
                                     "OpenDocument Spreadsheet (.ods) in the program that "
                                     "made it."));
    }
    if (chosen_) {
      throw Error(kErrEngineStart,
                  files::Quoted(path) + " was not opened: the office engine was asked for, but " +
                      (!OfficeInstalled() || why.empty()
                           ? std::string("LibreOffice Calc and Solvane's office engine are not "
                                         "both installed")
                           : "the office engine found cannot be used: " + why) +
                      ". Install the Debian package solvane-office (of this version of Solvane), "
                      "which brings both, or leave out --engine office.");
    }
    throw Error(kErrNotWorkbook, files::Quoted(path) +
                                     " is not an Excel workbook or an OpenDocument spreadsheet." +
                                     kNoOffice + (why.empty() ? "" : " (" + why + ".)"));
  }

  bool chosen_;
  std::unique_ptr<Workbooks> office_;
};

}  // namespace

// No probe: the fallback. What it declines has nowhere further to go.
constinit const EngineDescriptor kOfficeEngine = {
    .name = "office",
    .make = [](bool chosen) -> std::unique_ptr<EngineWorkbooks> {
      return std::make_unique<OfficeOnDemand>(chosen);
    },
    .available = OfficeUsable};

}  // namespace solvane::sheet
