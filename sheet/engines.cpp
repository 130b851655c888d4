#include "sheet/engines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "sheet/files.h"
#include "sheet/names.h"
#include "sheet/ods/ods_engine.h"
#include "sheet/package/package.h"
#include "sheet/sniff.h"
#include "sheet/xls/xls_engine.h"
#include "sheet/xlsx/xlsx_engine.h"
#include "sheet/office/office_module.h"

namespace solvane::sheet {

namespace {

// What the start of a file says. A compound file is the container of every
// Excel 97-2003 workbook; a zip archive whose first entry is "mimetype", or
// an XML document whose root names the spreadsheet type, an OpenDocument
// spreadsheet; any other zip archive, an Excel 2007 and later workbook
// (which the xlsx engine tells from other packages). Anything else that has
// bytes (a raw old worksheet, text) is the office engine's to judge; a
// missing or empty file is the xls engine's to refuse.
enum class Content { kNone, kEmpty, kCompound, kOpenDocument, kZip, kOther };

// A flat document's root start tag, with the many namespaces it declares,
// ends within this many bytes.
constexpr std::size_t kHeadBytes = 16384;

// Opens `path` to read, not blocking on a pipe; -1 when it cannot.
int OpenToRead(const std::string& path) {
  return path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// What the file open at `fd` (-1: none) begins with.
Content ContentOf(int fd) {
  if (fd < 0) return Content::kNone;
  std::string head(kHeadBytes, '\0');
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got == 0) return Content::kEmpty;
  if (got < 0) return Content::kNone;
  head.resize(static_cast<std::size_t>(got));
  if (StartsAsCompoundFile(head)) return Content::kCompound;
  if (StartsAsOpenDocument(head)) return Content::kOpenDocument;
  if (package::StartsAsZip(head)) return Content::kZip;
  return Content::kOther;
}

const char kNoOffice[] =
    " Solvane reads and writes Excel workbooks (.xlsx, .xlsm and Excel 97-2003 .xls) and "
    "OpenDocument spreadsheets (.ods, .fods) itself; other formats need LibreOffice Calc and "
    "Solvane's office engine. Install the Debian package solvane-office, which brings both, or "
    "save the workbook as an Excel Workbook (.xlsx) or an OpenDocument Spreadsheet (.ods).";

// Whether LibreOffice's program is installed.
bool OfficeInstalled() { return ::access(SOLVANE_OFFICE_PROGRAM_DIR "/soffice.bin", X_OK) == 0; }

class Router : public Workbooks {
 public:
  explicit Router(EngineChoice choice) : choice_(choice) {}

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
    if (choice_ == EngineChoice::kOffice) {
      Office(path).Open(path, access, writes);
      return;
    }
    // The file is opened once: its first bytes say which engine takes it,
    // and that engine reads on from the same open file.
    const int fd = OpenToRead(path);
    const Content content = ContentOf(fd);
    const bool automatic = choice_ == EngineChoice::kAuto;
    if (automatic && content == Content::kOther) {
      ::close(fd);
      Office(path).Open(path, access, writes);
      return;
    }
    const bool ods = choice_ == EngineChoice::kOds || (automatic && content == Content::kOpenDocument);
    const bool xlsx = choice_ == EngineChoice::kXlsx || (automatic && content == Content::kZip);
    try {
      if (ods) {
        ods_.OpenFrom(path, fd, access, writes);
      } else if (xlsx) {
        try {
          xlsx_.OpenFrom(path, fd, access, writes);
        } catch (const NotSpreadsheetMl&) {
          if (!automatic) throw;
          // A package of no Open XML workbook may be an OpenDocument one
          // whose mimetype is not its first entry.
          ods_.Open(path, access, writes);
        }
      } else {
        xls_.OpenFrom(path, fd, access, writes);
      }
    } catch (const NotSpreadsheetMl&) {
      if (!automatic) throw;
      Office(path).Open(path, access, writes);
    } catch (const NotOpenDocument&) {
      if (!automatic) throw;
      Office(path).Open(path, access, writes);
    } catch (const Declined& declined) {
      if (!OfficeAvailable()) throw;
      if (!automatic) throw Error(declined.number(), declined.WithOfficeInstalled());
      Office(path).Open(path, access, writes);
    }
  }

  Workbook& Get(const std::string& name) override {
    if (xlsx_.IsOpen(name)) return xlsx_.Get(name);
    if (ods_.IsOpen(name)) return ods_.Get(name);
    if (xls_.IsOpen(name) || !office_) return xls_.Get(name);
    return office_->Get(name);
  }

  void Close() override {
    xls_.Close();
    xlsx_.Close();
    ods_.Close();
    if (office_) office_->Close();
  }

 private:
  // The open workbook named `name`, in whichever engine, or nullptr.
  Workbook* OpenNamed(const std::string& name) {
    if (xls_.IsOpen(name)) return &xls_.Get(name);
    if (xlsx_.IsOpen(name)) return &xlsx_.Get(name);
    if (ods_.IsOpen(name)) return &ods_.Get(name);
    if (office_) {
      try {
        return &office_->Get(name);
      } catch (const Error&) {
        return nullptr;
      }
    }
    return nullptr;
  }

  // The office engine, loaded at its first use; without LibreOffice or the
  // module, the error says what to install (and why an installed module
  // does not load).
  Workbooks& Office(const std::string& path) {
    std::string why;
    if (OfficeInstalled() && OfficeModuleLoads(&why)) {
      if (!office_) office_ = MakeOfficeWorkbooks();
      return *office_;
    }
    if (choice_ == EngineChoice::kOffice) {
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
                                     kNoOffice +
                                     (why.empty() ? "" : " (" + why + ".)"));
  }

  EngineChoice choice_;
  XlsWorkbooks xls_;
  XlsxWorkbooks xlsx_;
  OdsWorkbooks ods_;
  std::unique_ptr<Workbooks> office_;
};

}  // namespace

std::optional<EngineChoice> ParseEngineChoice(std::string_view text) {
  if (text == "auto") return EngineChoice::kAuto;
  if (text == "xls") return EngineChoice::kXls;
  if (text == "xlsx") return EngineChoice::kXlsx;
  if (text == "ods") return EngineChoice::kOds;
  if (text == "office") return EngineChoice::kOffice;
  return std::nullopt;
}

bool OfficeAvailable() { return OfficeInstalled() && OfficeModuleLoads(); }

std::unique_ptr<Workbooks> MakeWorkbooks(EngineChoice choice) {
  return std::make_unique<Router>(choice);
}

std::string EngineFor(const std::string& path, EngineChoice choice) {
  if (choice == EngineChoice::kXls) return "xls";
  if (choice == EngineChoice::kXlsx) return "xlsx";
  if (choice == EngineChoice::kOds) return "ods";
  if (choice == EngineChoice::kOffice) return "office";
  files::OpenFd fd(OpenToRead(path));
  switch (ContentOf(fd.get())) {
    case Content::kOther: return "office";
    case Content::kOpenDocument: return "ods";
    case Content::kZip: return IsSpreadsheetMlFile(fd.get()) ? "xlsx" : "office";
    default: return "xls";
  }
}

}  // namespace solvane::sheet
