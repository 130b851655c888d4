#include "sheet/office/office_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "sheet/address.h"
#include "sheet/cleanup.h"
#include "sheet/files.h"
#include "sheet/names.h"
#include "sheet/office/office_process.h"
#include "sheet/office/uno_text.h"
#include "sheet/office/write_plan.h"
#include "sheet/sniff.h"
#include "interpret/error.h"
#include "interpret/utf.h"

namespace solvane::sheet {
namespace {

namespace css = ::com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using office::OfficeProcess;
using office::ToOUString;
using office::ToU16;
using office::ToUtf8;
using namespace std::chrono_literals;

// Reads fetch this many rows of one column in one call: a run that reads
// column A down to row 32,767 makes four such calls.
constexpr std::int32_t kBlockRows = 8192;
// Buffered writes reach the office at the latest at this count, which bounds
// the memory that a long run of writes without a read holds.
constexpr std::size_t kMaxPending = 1 << 18;
// One setDataArray call covers at most this many cells (24 bytes each here,
// about as much again while the bridge marshals them).
constexpr std::int64_t kMaxRectCells = 1 << 19;
constexpr std::int32_t kMaxSheetRows = 1048576;

std::string ToUtf8(std::u16string_view text) { return ToUtf8(ToOUString(text)); }

using files::Quoted;

// The office's own words, for the end of a description.
std::string Reason(const css::uno::Exception& e) {
  std::string message = ToUtf8(e.Message);
  // Debug builds append " at ./path/file.cxx:123"; users need none of it.
  std::size_t at = message.find(" at ./");
  if (at != std::string::npos) message.erase(at);
  return message.empty() ? std::string() : " (LibreOffice: " + message + ")";
}

rtl::OUString FileUrl(const std::string& path) {
  std::optional<rtl::OUString> url = office::FileUrl(path);
  if (!url) throw Error(kErrFileNotFound, "The path " + Quoted(path) + " is not a usable file path.");
  return *url;
}

// The full path of a workbook to read; throws when there is no such file,
// when it is empty, and when it is encrypted.
std::string CheckSource(const std::string& path) {
  std::string full = files::Resolve(path);
  struct stat info;
  if (::stat(full.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      throw Error(kErrFileNotFound, "The workbook " + Quoted(full) + " does not exist.");
    }
    throw Error(kErrFileNotFound,
                "The workbook " + Quoted(full) + " cannot be read: " + std::strerror(errno) + ".");
  }
  if (S_ISDIR(info.st_mode)) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is a folder, not a workbook.");
  }
  if (!S_ISREG(info.st_mode)) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is not a workbook file.");
  }
  if (::access(full.c_str(), R_OK) != 0) {
    throw Error(kErrFileNotFound,
                "The workbook " + Quoted(full) + " cannot be read: " + std::strerror(errno) + ".");
  }
  if (info.st_size == 0) {
    throw Error(kErrNotWorkbook, Quoted(full) + " is an empty file, not a workbook.");
  }
  if (EncryptionOf(full)) ThrowEncrypted(full);
  return full;
}

// The full path of a new file; throws when it exists or its folder cannot
// take it.
std::string CheckTarget(const std::string& path) {
  if (path.empty()) throw Error(kErrCannotWrite, "No file name was given for the copy.");
  std::string full;
  try {
    full = files::Resolve(path);
  } catch (const Error& e) {
    throw Error(kErrCannotWrite, e.description());
  }
  const std::string folder = full.substr(0, std::max<std::size_t>(full.rfind('/'), 1));
  struct stat info;
  if (::lstat(full.c_str(), &info) == 0) {
    throw Error(kErrFileExists,
                "A file named " + Quoted(full) + " already exists; it was left as it is.");
  }
  if (full.back() == '/' || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw Error(kErrCannotWrite, "The folder " + Quoted(folder) + " does not exist.");
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw Error(kErrCannotWrite, "The folder " + Quoted(folder) + " cannot be written (" +
                                     std::strerror(errno) + ").");
  }
  return full;
}

void CloseQuietly(const Reference<css::uno::XInterface>& document) {
  try {
    Reference<css::util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
  } catch (const css::uno::Exception&) {
    Reference<css::lang::XComponent> component(document, UNO_QUERY);
    if (component.is()) component->dispose();
  }
}

// The format a converted copy takes, by its extension.
std::string FilterForExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".xls") return "MS Excel 97";
  if (extension == ".xlsx") return "Calc MS Excel 2007 XML";
  if (extension == ".ods") return "calc8";
  if (extension == ".fods") return "OpenDocument Spreadsheet Flat XML";
  throw Error(kErrCannotWrite, "No workbook format is known for the name " + Quoted(path) +
                                   "; use .xls, .xlsx, .ods or .fods.");
}

Sequence<css::beans::PropertyValue> Properties(
    std::initializer_list<css::beans::PropertyValue> properties) {
  return Sequence<css::beans::PropertyValue>(properties.begin(),
                                             static_cast<sal_Int32>(properties.size()));
}

css::beans::PropertyValue Property(const char* name, const Any& value) {
  css::beans::PropertyValue property;
  property.Name = rtl::OUString::createFromAscii(name);
  property.Value = value;
  return property;
}

// Spreadsheet filters. Anything else the office loads a file with (text,
// HTML, other document kinds) means the file is no workbook.
bool IsWorkbookFilter(const std::string& filter) {
  static const char* const kFilters[] = {
      "MS Excel 97",
      "MS Excel 97 Vorlage/Template",
      "MS Excel 95",
      "MS Excel 95 Vorlage/Template",
      "MS Excel 5.0/95",
      "MS Excel 5.0/95 Vorlage/Template",
      "MS Excel 4.0",
      "MS Excel 4.0 Vorlage/Template",
      "Calc MS Excel 2007 XML",
      "Calc MS Excel 2007 XML Template",
      "Calc MS Excel 2007 VBA XML",
      "Calc Office Open XML",
      "Calc Office Open XML Template",
      "calc8",
      "calc8_template",
      "StarOffice XML (Calc)",
      "calc_StarOffice_XML_Calc_Template",
      "OpenDocument Spreadsheet Flat XML",
  };
  return std::find(std::begin(kFilters), std::end(kFilters), filter) != std::end(kFilters);
}

// The office reads Excel 95 and Excel 4.0 workbooks but cannot write them.
std::string StoreFilter(const std::string& load_filter) {
  if (load_filter.rfind("MS Excel 95", 0) == 0 || load_filter.rfind("MS Excel 5.0/95", 0) == 0 ||
      load_filter.rfind("MS Excel 4.0", 0) == 0) {
    return "MS Excel 97";
  }
  return load_filter;
}

// Error values as Excel numbers them (CVErr); LibreOffice's own codes for
// errors Excel lacks stay as they are.
int ExcelErrorCode(sal_Int32 office_code) {
  switch (office_code) {
    case 503: return 2036;    // #NUM!
    case 519: return 2015;    // #VALUE!
    case 521: return 2000;    // #NULL!
    case 524: return 2023;    // #REF!
    case 525: return 2029;    // #NAME?
    case 532: return 2007;    // #DIV/0!
    case 32767: return 2042;  // #N/A
    default: return static_cast<int>(office_code);
  }
}

// Converts one element of getDataArray. The office gives an error cell as a
// void Any; `cell` then fetches its code.
template <typename CellAt>
CellValue FromAny(const Any& value, CellAt cell) {
  switch (value.getValueTypeClass()) {
    case css::uno::TypeClass_STRING: {
      rtl::OUString text;
      value >>= text;
      if (text.isEmpty()) return std::monostate{};
      return ToU16(text);
    }
    case css::uno::TypeClass_VOID: {
      sal_Int32 code = cell()->getError();
      if (code == 0) return std::monostate{};
      return CellError{ExcelErrorCode(code)};
    }
    default: {
      double number = 0;
      if (value >>= number) return number;
      return std::monostate{};
    }
  }
}

// Answers every question the office asks while loading with "abort", so that
// nothing waits for a user, and notes what was asked.
class RefusingHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
 public:
  void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
    Any asked = request->getRequest();
    if (asked.isExtractableTo(cppu::UnoType<css::task::PasswordRequest>::get())) {
      password_asked_ = true;
    }
    for (const Reference<css::task::XInteractionContinuation>& option :
         request->getContinuations()) {
      Reference<css::task::XInteractionAbort> abort(option, UNO_QUERY);
      if (abort.is()) {
        abort->select();
        return;
      }
    }
  }
  bool PasswordAsked() const { return password_asked_; }

 private:
  std::atomic<bool> password_asked_{false};
};

struct PendingWrite {
  std::int32_t row;
  std::int32_t column;
  std::uint32_t order;
  bool is_text;
  double number;
  rtl::OUString text;
};

CellValue AsRead(const PendingWrite& write) {
  if (!write.is_text) return write.number;
  if (write.text.isEmpty()) return std::monostate{};
  return ToU16(write.text);
}

}  // namespace

class OfficeWorkbooks::Engine {
 public:
  class Book;
  class Sheet;

  explicit Engine(OfficeOptions options) : options_(options) {}

  void Open(const std::string& path, Access access);
  Workbook& Get(const std::string& name);
  void Close();
  void Convert(const std::string& source, const std::string& target);
  WorkbookContent Contents(const std::string& name);

  pid_t ProcessId() const { return process_ ? process_->Pid() : -1; }
  std::string ProfileDir() const { return process_ ? process_->ProfileDir() : std::string(); }

  // Runs `body`, whose remote calls the watchdog guards, and turns what it
  // throws into solvane::Error. A failure that comes from a lost office
  // becomes kErrEngineLost, whatever the body made of it.
  template <typename Body>
  auto Remote(const std::string& what, Body&& body) -> decltype(body());

  // Throws kErrEngineLost when the office behind the open workbooks is gone.
  void CheckAlive();

  // Stores `model` with `filter` into a new file of the office's private
  // profile and gives its path; runs inside Remote. The office never writes
  // into the user's folders, so neither a full disk nor a killed office
  // leaves a broken file or its temporary files there: the engine itself
  // then moves the bytes (files::CopyToNew, files::ReplaceWith).
  // A failure is kErrCannotWrite, its description starting with `what`.
  std::string StoreStaged(const Reference<css::frame::XModel>& model, const std::string& filter,
                          const std::string& what);

  // The files this engine made, as they were made or last saved: a copy
  // that is no longer that file is neither opened for writing nor saved.
  std::map<std::string, files::FileId> made;

  // Of the copies made, only the one registered as `id` (0: none) is named
  // as left behind if a signal ends the program: the one whose run is not
  // over.
  void KeepOnly(int id);

 private:
  OfficeProcess& Live();
  // Loads a workbook hidden; throws unless it is a spreadsheet read by a
  // spreadsheet filter, whose name goes to `filter`.
  Reference<css::frame::XModel> Load(const std::string& full, bool read_only,
                                     std::string* filter);
  bool Gone(bool grace);
  [[noreturn]] void LoseAndThrow(const std::string& what);
  void Lose();
  Book* Find(const std::string& name);

  OfficeOptions options_;
  std::unique_ptr<OfficeProcess> process_;
  std::vector<std::unique_ptr<Book>> books_;
  std::vector<int> kept_;
  unsigned staged_count_ = 0;
};

class OfficeWorkbooks::Engine::Sheet : public Worksheet {
 public:
  Sheet(Book& book, Reference<css::sheet::XSpreadsheet> sheet, std::u16string name,
        bool is_protected)
      : book_(book), sheet_(std::move(sheet)), name_(std::move(name)), protected_(is_protected) {}

  CellValue Read(std::string_view address) override;
  void Write(std::string_view address, const WriteValue& value) override;

  // Sends the buffered writes; runs inside Engine::Remote.
  void Flush();
  bool HasPending() const { return !pending_.empty(); }
  void Drop() {
    sheet_.clear();
    pending_.clear();
    blocks_.clear();
  }

 private:
  struct Block {
    std::vector<CellValue> values;
    std::vector<bool> formula;
    std::uint64_t generation = 0;  // the workbook's write count when read
  };
  static std::uint64_t Key(std::int32_t column, std::int32_t block) {
    return (static_cast<std::uint64_t>(column) << 32) | static_cast<std::uint32_t>(block);
  }
  Block& Fetch(std::int32_t column, std::int32_t block);
  CellValue ReadOne(std::int32_t column, std::int32_t row);
  void MarkTruthValues(const Reference<css::table::XCellRange>& range, std::int32_t first_row,
                       std::vector<CellValue>& values);
  void MarkTruthFormula(const Reference<css::table::XCell>& cell, CellValue& value);
  // Throws kErrSheetProtected for a locked cell of a protected sheet.
  void CheckWritable(std::string_view address, std::int32_t column, std::int32_t row);
  void WriteRect(const GridRect& rect, const std::vector<GridCell>& cells,
                 const std::vector<PendingWrite>& values);

  Book& book_;
  Reference<css::sheet::XSpreadsheet> sheet_;
  std::u16string name_;
  bool protected_;
  std::unordered_map<std::uint64_t, bool> unlocked_;  // cells of a protected sheet, checked
  std::unordered_map<std::uint64_t, Block> blocks_;
  std::vector<PendingWrite> pending_;
  std::uint32_t order_ = 0;
};

class OfficeWorkbooks::Engine::Book : public Workbook {
 public:
  // `save_refusal` is why Save must fail, or empty.
  // `identity` is the file's own when it may be saved; `mode` its
  // permission bits, which a copy gets.
  Book(Engine& engine, std::string path, std::string save_refusal,
       std::optional<files::FileId> identity, mode_t mode, Reference<css::frame::XModel> model,
       std::string filter)
      : engine_(engine),
        path_(std::move(path)),
        name_(std::filesystem::path(path_).filename().string()),
        save_refusal_(std::move(save_refusal)),
        identity_(identity),
        mode_(mode),
        load_filter_(std::move(filter)),
        store_filter_(StoreFilter(load_filter_)),
        model_(std::move(model)),
        document_(model_, UNO_QUERY_THROW) {}

  void SaveAs(const std::string& path) override;
  Worksheet& Sheets(std::u16string_view name) override;
  void Save() override;

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  bool lost() const { return lost_; }
  const std::string& filter() const { return load_filter_; }
  Engine& engine() { return engine_; }
  const Reference<css::sheet::XSpreadsheetDocument>& document() const { return document_; }

  // Throws when this workbook went with a lost office.
  void Check();
  void FlushAll();
  void BeginWriting();
  void EndWriting();
  // Closes the document in the office without saving; false if that failed.
  bool CloseDocument();
  void Drop();
  // Whether the number format `key` shows a number as a truth value.
  bool IsLogical(sal_Int32 key);

  std::uint64_t write_generation = 0;

 private:
  Engine& engine_;
  std::string path_;
  std::string name_;
  std::string save_refusal_;
  std::optional<files::FileId> identity_;
  mode_t mode_;
  int kept_ = 0;
  std::string load_filter_;
  std::string store_filter_;
  Reference<css::frame::XModel> model_;
  Reference<css::sheet::XSpreadsheetDocument> document_;
  std::map<std::u16string, std::unique_ptr<Sheet>> sheets_;  // by the sheet's own name
  std::map<std::u16string, Sheet*> by_asked_name_;
  std::map<sal_Int32, bool> logical_formats_;
  bool lost_ = false;
  bool writing_ = false;
  bool undo_was_enabled_ = true;
  bool adjust_height_was_enabled_ = true;
};

// ---- Engine ---------------------------------------------------------------

template <typename Body>
auto OfficeWorkbooks::Engine::Remote(const std::string& what, Body&& body) -> decltype(body()) {
  CheckAlive();
  bool lost = false;
  std::optional<Error> failure;
  {
    OfficeProcess::Call call(*process_);
    try {
      return body();
    } catch (const Error& e) {
      if (Gone(false)) {
        lost = true;
      } else {
        failure = e;
      }
    } catch (const css::uno::RuntimeException& e) {
      // A dead bridge shows as DisposedException or RuntimeException.
      if (Gone(true)) {
        lost = true;
      } else {
        failure = Error(kErrEngine, "LibreOffice failed while " + what + Reason(e) + ".");
      }
    } catch (const css::uno::Exception& e) {
      if (Gone(false)) {
        lost = true;
      } else {
        failure = Error(kErrEngine, "LibreOffice failed while " + what + Reason(e) + ".");
      }
    }
  }
  // Out of the guard's scope: losing the office destroys the process object.
  if (lost) LoseAndThrow(what);
  throw *failure;
}

bool OfficeWorkbooks::Engine::Gone(bool grace) {
  if (!process_ || !process_->Alive()) return true;
  if (!grace) return false;
  // A killed office breaks the pending call a moment before its exit shows.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(20ms);
    if (!process_->Alive()) return true;
  }
  return false;
}

void OfficeWorkbooks::Engine::LoseAndThrow(const std::string& what) {
  std::string description;
  if (process_ && process_->TimedOut()) {
    description = "LibreOffice did not answer within " +
                  std::to_string(process_->CallTimeout().count() / 1000) + " s while " + what +
                  " and was stopped.";
  } else {
    description = "LibreOffice ended unexpectedly while " + what + ".";
  }
  description += " The workbooks it had open are lost; the next open starts it again.";
  Lose();
  throw Error(kErrEngineLost, description);
}

void OfficeWorkbooks::Engine::Lose() {
  for (const auto& book : books_) book->Drop();
  process_.reset();
}

void OfficeWorkbooks::Engine::CheckAlive() {
  if (!process_) {
    throw Error(kErrEngineLost, "LibreOffice is not running; open the workbook again.");
  }
  if (!process_->Alive()) LoseAndThrow("it was idle");
}

OfficeProcess& OfficeWorkbooks::Engine::Live() {
  if (process_ && !process_->Alive()) Lose();
  if (!process_) {
    office::ProcessOptions options;
    options.program_dir = options_.program_dir;
    options.start_timeout = options_.start_timeout;
    options.call_timeout = options_.call_timeout;
    process_ = std::make_unique<OfficeProcess>(options);
  }
  return *process_;
}

OfficeWorkbooks::Engine::Book* OfficeWorkbooks::Engine::Find(const std::string& name) {
  for (const auto& book : books_) {
    if (!book->lost() && book->name() == name) return book.get();
  }
  return nullptr;
}

Reference<css::frame::XModel> OfficeWorkbooks::Engine::Load(const std::string& full,
                                                            bool read_only, std::string* filter_out) {
  std::string name = std::filesystem::path(full).filename().string();
  OfficeProcess& process = Live();
  rtl::OUString url = FileUrl(full);
  return Remote("opening " + Quoted(name), [&] {
    rtl::Reference<RefusingHandler> handler(new RefusingHandler);
    Sequence<css::beans::PropertyValue> args = Properties({
        Property("Hidden", Any(true)),
        Property("ReadOnly", Any(read_only)),
        Property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        Property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
        Property("PickListEntry", Any(false)),
        Property("InteractionHandler",
                 Any(Reference<css::task::XInteractionHandler>(handler.get()))),
    });
    Reference<css::frame::XComponentLoader> loader(process.Desktop(), UNO_QUERY_THROW);
    Reference<css::lang::XComponent> component;
    std::string reason;
    try {
      component = loader->loadComponentFromURL(url, "_blank", 0, args);
    } catch (const css::lang::IllegalArgumentException& e) {
      reason = Reason(e);  // "type detection failed": no format matched
    } catch (const css::io::IOException& e) {
      reason = Reason(e);
    }
    if (!component.is()) {
      if (handler->PasswordAsked()) {
        throw Error(kErrEncrypted,
                    "The workbook " + Quoted(name) +
                        " is protected by a password and cannot be opened. Save a copy without "
                        "the password in a spreadsheet program and pick that copy.");
      }
      throw Error(kErrNotWorkbook, Quoted(name) + " is not a workbook: LibreOffice could not " +
                                       "read it as a spreadsheet" + reason + ".");
    }
    Reference<css::frame::XModel> model(component, UNO_QUERY);
    Reference<css::sheet::XSpreadsheetDocument> document(component, UNO_QUERY);
    std::string& filter = *filter_out;
    if (model.is()) {
      for (const css::beans::PropertyValue& arg : model->getArgs()) {
        rtl::OUString value;
        if (arg.Name == "FilterName" && (arg.Value >>= value)) filter = ToUtf8(value);
      }
    }
    if (!model.is() || !document.is() || !IsWorkbookFilter(filter)) {
      CloseQuietly(component);
      throw Error(kErrNotWorkbook,
                  Quoted(name) + " is not a workbook" +
                      (filter.empty() ? std::string()
                                      : ": LibreOffice could read it only as " + Quoted(filter)) +
                      ".");
    }
    return model;
  });
}

void OfficeWorkbooks::Engine::Open(const std::string& path, Access access) {
  std::string full = CheckSource(path);
  std::vector<const std::string*> open;
  for (const auto& book : books_) {
    if (!book->lost()) open.push_back(&book->path());
  }
  if (IsOpenAlready(
          open.size(), [&](std::size_t i) -> const std::string& { return *open[i]; }, full,
          Quoted)) {
    return;
  }
  // A file we may not write is loaded read-only even when asked for
  // writing, as Excel does; loading it for writing makes the office's type
  // detection fail on an encrypted one, hiding why it cannot be opened.
  std::string save_refusal;
  const std::optional<files::FileId> identity = files::RegularFile(full);
  if (auto it = made.find(full);
      access == Access::kReadWrite && it != made.end() && identity != it->second) {
    throw Error(kErrCannotWrite, "The copy " + Quoted(full) +
                                     " was replaced by another file or a link after it was made, "
                                     "so it was not opened; nothing was written to it.");
  }
  if (access == Access::kReadOnly) {
    save_refusal = " was opened read-only, so it is not saved to its own file.";
  } else if (::access(full.c_str(), W_OK) != 0) {
    save_refusal = " cannot be saved: its file is read-only.";
  } else if (!identity) {
    save_refusal = " is reached through a link, so it is not saved over.";
  }
  struct stat info {};
  ::stat(full.c_str(), &info);
  std::string filter;
  Reference<css::frame::XModel> model = Load(full, !save_refusal.empty(), &filter);
  books_.push_back(std::make_unique<Book>(*this, full, save_refusal, identity, info.st_mode & 0777,
                                          model, filter));
}

void OfficeWorkbooks::Engine::Convert(const std::string& source, const std::string& target) {
  std::string from = CheckSource(source);
  std::string to = CheckTarget(target);
  std::string filter = FilterForExtension(to);
  std::string loaded;
  Reference<css::frame::XModel> model = Load(from, true, &loaded);
  const std::string staged = Remote("storing " + Quoted(to), [&] {
    try {
      std::string path = StoreStaged(model, filter, Quoted(to) + " could not be made");
      CloseQuietly(model);
      return path;
    } catch (...) {
      CloseQuietly(model);
      throw;
    }
  });
  int kept = 0;
  try {
    // A new file gets the rights any new file of the user's gets.
    files::CopyToNew(staged, to, 0666, &kept);
  } catch (...) {
    ::unlink(staged.c_str());
    throw;
  }
  ::unlink(staged.c_str());
  cleanup::Drop(kept);
}

std::string OfficeWorkbooks::Engine::StoreStaged(const Reference<css::frame::XModel>& model,
                                                 const std::string& filter,
                                                 const std::string& what) {
  const std::string folder = process_->ProfileDir() + "/stage";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error(kErrCannotWrite, what + ": LibreOffice's private folder " + Quoted(folder) +
                                     " cannot be made (" + std::strerror(errno) + ").");
  }
  const std::string staged = folder + "/" + std::to_string(++staged_count_);
  try {
    Reference<css::frame::XStorable>(model, UNO_QUERY_THROW)
        ->storeToURL(FileUrl(staged), Properties({
                                          Property("FilterName", Any(ToOUString(filter))),
                                          Property("Overwrite", Any(true)),
                                      }));
  } catch (const css::io::IOException& e) {
    ::unlink(staged.c_str());
    throw Error(kErrCannotWrite,
                what + ": LibreOffice could not store the workbook" + Reason(e) + ".");
  }
  return staged;
}

void OfficeWorkbooks::Engine::KeepOnly(int id) {
  for (int earlier : kept_) cleanup::Drop(earlier);
  kept_.clear();
  if (id != 0) kept_.push_back(id);
}

Workbook& OfficeWorkbooks::Engine::Get(const std::string& name) {
  if (Book* book = Find(name)) return *book;
  for (const auto& book : books_) {
    if (book->name() == name) {
      throw Error(kErrEngineLost, "The workbook " + Quoted(name) +
                                      " was lost when LibreOffice stopped; open it again.");
    }
  }
  throw Error(kErrNoSuchWorkbook, "No open workbook is named " + Quoted(name) + ".");
}

void OfficeWorkbooks::Engine::Close() {
  bool failed = false;
  for (const auto& book : books_) {
    if (book->lost()) continue;
    if (!process_ || !process_->Alive() || !book->CloseDocument()) failed = true;
  }
  books_.clear();
  // A workbook the office failed to close must not stay open in it, nor a
  // half-dead office stay around: the next open starts afresh.
  if (failed) process_.reset();
}

WorkbookContent OfficeWorkbooks::Engine::Contents(const std::string& name) {
  Book& book = static_cast<Book&>(Get(name));
  book.Check();
  return Remote("reading " + Quoted(name), [&] {
    book.FlushAll();
    WorkbookContent content;
    content.filter = book.filter();
    Reference<css::container::XNameAccess> sheets(book.document()->getSheets(), UNO_QUERY_THROW);
    for (const rtl::OUString& sheet_name : sheets->getElementNames()) {
      Reference<css::sheet::XSpreadsheet> sheet(sheets->getByName(sheet_name), UNO_QUERY_THROW);
      Reference<css::sheet::XSheetCellCursor> cursor = sheet->createCursor();
      Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
      css::table::CellRangeAddress end =
          Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
      Reference<css::sheet::XCellRangeData> range(
          sheet->getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow), UNO_QUERY_THROW);
      SheetContent sheet_content;
      sheet_content.name = ToU16(sheet_name);
      Sequence<Sequence<Any>> rows = range->getDataArray();
      for (sal_Int32 r = 0; r < rows.getLength(); ++r) {
        std::vector<CellValue> values;
        for (sal_Int32 c = 0; c < rows[r].getLength(); ++c) {
          values.push_back(FromAny(rows[r][c], [&] { return sheet->getCellByPosition(c, r); }));
        }
        sheet_content.rows.push_back(std::move(values));
      }
      content.sheets.push_back(std::move(sheet_content));
    }
    return content;
  });
}

// ---- Book -----------------------------------------------------------------

void OfficeWorkbooks::Engine::Book::Check() {
  if (lost_) {
    throw Error(kErrEngineLost,
                "The workbook " + Quoted(name_) + " was lost when LibreOffice stopped; open it again.");
  }
  engine_.CheckAlive();
}

void OfficeWorkbooks::Engine::Book::Drop() {
  for (auto& [name, sheet] : sheets_) sheet->Drop();
  model_.clear();
  document_.clear();
  lost_ = true;
}

void OfficeWorkbooks::Engine::Book::FlushAll() {
  for (auto& [name, sheet] : sheets_) sheet->Flush();
}

// Calc then skips its undo record, row height checks and view updates for
// every write call.
void OfficeWorkbooks::Engine::Book::BeginWriting() {
  if (writing_) return;
  Reference<css::beans::XPropertySet> properties(model_, UNO_QUERY_THROW);
  properties->getPropertyValue("IsUndoEnabled") >>= undo_was_enabled_;
  properties->getPropertyValue("IsAdjustHeightEnabled") >>= adjust_height_was_enabled_;
  properties->setPropertyValue("IsUndoEnabled", Any(false));
  properties->setPropertyValue("IsAdjustHeightEnabled", Any(false));
  model_->lockControllers();
  Reference<css::document::XActionLockable>(model_, UNO_QUERY_THROW)->addActionLock();
  writing_ = true;
}

void OfficeWorkbooks::Engine::Book::EndWriting() {
  if (!writing_) return;
  writing_ = false;
  Reference<css::document::XActionLockable>(model_, UNO_QUERY_THROW)->removeActionLock();
  model_->unlockControllers();
  Reference<css::beans::XPropertySet> properties(model_, UNO_QUERY_THROW);
  // Turning row heights back on fits the rows to what was written.
  properties->setPropertyValue("IsAdjustHeightEnabled", Any(adjust_height_was_enabled_));
  properties->setPropertyValue("IsUndoEnabled", Any(undo_was_enabled_));
}

bool OfficeWorkbooks::Engine::Book::CloseDocument() {
  try {
    OfficeProcess::Call call(*engine_.process_);
    try {
      EndWriting();
      Reference<css::util::XModifiable> modifiable(model_, UNO_QUERY);
      if (modifiable.is()) modifiable->setModified(false);
      Reference<css::util::XCloseable>(model_, UNO_QUERY_THROW)->close(true);
    } catch (const css::util::CloseVetoException&) {
      Reference<css::lang::XComponent>(model_, UNO_QUERY_THROW)->dispose();
    }
  } catch (const css::uno::Exception&) {
    return false;
  }
  Drop();
  return true;
}

void OfficeWorkbooks::Engine::Book::SaveAs(const std::string& path) {
  Check();
  std::string full = CheckTarget(path);
  const std::string staged = engine_.Remote("saving " + Quoted(name_) + " as " + Quoted(full), [&] {
    FlushAll();
    EndWriting();
    return engine_.StoreStaged(model_, store_filter_,
                               "The copy " + Quoted(full) + " could not be made");
  });
  int kept = 0;
  files::FileId id;
  try {
    id = files::CopyToNew(staged, full, mode_, &kept);
  } catch (...) {
    ::unlink(staged.c_str());
    throw;
  }
  ::unlink(staged.c_str());
  engine_.made[full] = id;
  engine_.KeepOnly(kept);
  // The workbook now stands for the new file, which it may write.
  path_ = full;
  name_ = std::filesystem::path(full).filename().string();
  save_refusal_.clear();
  identity_ = id;
  load_filter_ = store_filter_;
}

void OfficeWorkbooks::Engine::Book::Save() {
  Check();
  if (!save_refusal_.empty()) {
    throw Error(kErrCannotWrite, "The workbook " + Quoted(name_) + save_refusal_);
  }
  const std::string staged = engine_.Remote("saving " + Quoted(name_), [&] {
    FlushAll();
    EndWriting();
    return engine_.StoreStaged(model_, store_filter_,
                               Quoted(path_) + " could not be saved; it was left as it was");
  });
  files::FileId id;
  try {
    id = files::ReplaceWith(staged, path_, *identity_);
  } catch (...) {
    ::unlink(staged.c_str());
    throw;
  }
  ::unlink(staged.c_str());
  identity_ = id;
  if (auto it = engine_.made.find(path_); it != engine_.made.end()) {
    it->second = id;
    engine_.KeepOnly(0);
  }
}

bool OfficeWorkbooks::Engine::Book::IsLogical(sal_Int32 key) {
  if (auto it = logical_formats_.find(key); it != logical_formats_.end()) return it->second;
  Reference<css::util::XNumberFormats> formats =
      Reference<css::util::XNumberFormatsSupplier>(model_, UNO_QUERY_THROW)->getNumberFormats();
  sal_Int16 type = 0;
  Reference<css::beans::XPropertySet> format = formats->getByKey(key);
  if (format.is()) format->getPropertyValue("Type") >>= type;
  return logical_formats_[key] = (type & css::util::NumberFormat::LOGICAL) != 0;
}

Worksheet& OfficeWorkbooks::Engine::Book::Sheets(std::u16string_view name) {
  Check();
  std::u16string asked(name);
  if (auto it = by_asked_name_.find(asked); it != by_asked_name_.end()) return *it->second;
  return engine_.Remote("finding the sheet " + Quoted(ToUtf8(name)), [&]() -> Worksheet& {
    Reference<css::container::XNameAccess> sheets(document_->getSheets(), UNO_QUERY_THROW);
    // The office's own lookup ignores case, and would hand back the name as
    // asked rather than as the sheet has it.
    const Sequence<rtl::OUString> names = sheets->getElementNames();
    const int index = MatchSheetName(
        static_cast<std::size_t>(names.getLength()),
        [&](std::size_t i) {
          const rtl::OUString& candidate = names[static_cast<sal_Int32>(i)];
          return std::optional(std::u16string_view(
              reinterpret_cast<const char16_t*>(candidate.getStr()),
              static_cast<std::size_t>(candidate.getLength())));
        },
        name);
    const rtl::OUString found = index < 0 ? rtl::OUString() : names[index];
    if (found.isEmpty()) {
      throw Error(kErrNoSuchSheet, "The workbook " + Quoted(name_) + " has no sheet " +
                                       Quoted(ToUtf8(name)) + ".");
    }
    std::unique_ptr<Sheet>& sheet = sheets_[ToU16(found)];
    if (!sheet) {
      Reference<css::sheet::XSpreadsheet> fetched(sheets->getByName(found), UNO_QUERY_THROW);
      Reference<css::util::XProtectable> protection(fetched, UNO_QUERY);
      sheet = std::make_unique<Sheet>(*this, fetched, ToU16(found),
                                      protection.is() && protection->isProtected());
    }
    by_asked_name_[asked] = sheet.get();
    return *sheet;
  });
}

// ---- Sheet ----------------------------------------------------------------

CellValue OfficeWorkbooks::Engine::Sheet::Read(std::string_view address) {
  CellRef ref = ParseAddress(address);
  book_.Check();
  std::int32_t column = ref.column - 1;
  std::int32_t row = ref.row - 1;
  std::int32_t block = row / kBlockRows;
  std::size_t index = static_cast<std::size_t>(row % kBlockRows);
  auto it = blocks_.find(Key(column, block));
  if (it != blocks_.end()) {
    const Block& cached = it->second;
    // A formula may depend on cells written since the block was read.
    if (!cached.formula[index] || cached.generation == book_.write_generation) {
      return cached.values[index];
    }
  }
  return book_.engine().Remote("reading the cell " + std::string(address), [&] {
    book_.FlushAll();
    if (it != blocks_.end()) return ReadOne(column, row);
    return Fetch(column, block).values[index];
  });
}

OfficeWorkbooks::Engine::Sheet::Block& OfficeWorkbooks::Engine::Sheet::Fetch(std::int32_t column,
                                                                              std::int32_t block) {
  std::int32_t first = block * kBlockRows;
  std::int32_t last = std::min(first + kBlockRows, kMaxSheetRows) - 1;
  Reference<css::table::XCellRange> range =
      sheet_->getCellRangeByPosition(column, first, column, last);
  Sequence<Sequence<Any>> rows = Reference<css::sheet::XCellRangeData>(range, UNO_QUERY_THROW)
                                     ->getDataArray();
  Block fetched;
  fetched.generation = book_.write_generation;
  fetched.values.reserve(static_cast<std::size_t>(rows.getLength()));
  for (sal_Int32 i = 0; i < rows.getLength(); ++i) {
    fetched.values.push_back(
        FromAny(rows[i][0], [&] { return sheet_->getCellByPosition(column, first + i); }));
  }
  MarkTruthValues(range, first, fetched.values);
  fetched.formula.assign(fetched.values.size(), false);
  Reference<css::sheet::XSheetCellRanges> formulas =
      Reference<css::sheet::XCellRangesQuery>(range, UNO_QUERY_THROW)
          ->queryContentCells(css::sheet::CellFlags::FORMULA);
  for (const css::table::CellRangeAddress& area : formulas->getRangeAddresses()) {
    for (sal_Int32 r = area.StartRow; r <= area.EndRow; ++r) {
      const auto index = static_cast<std::size_t>(r - first);
      fetched.formula[index] = true;
      MarkTruthFormula(sheet_->getCellByPosition(column, r), fetched.values[index]);
    }
  }
  return blocks_[Key(column, block)] = std::move(fetched);
}

CellValue OfficeWorkbooks::Engine::Sheet::ReadOne(std::int32_t column, std::int32_t row) {
  Reference<css::sheet::XCellRangeData> cell(
      sheet_->getCellRangeByPosition(column, row, column, row), UNO_QUERY_THROW);
  Sequence<Sequence<Any>> rows = cell->getDataArray();
  std::vector<CellValue> value = {
      FromAny(rows[0][0], [&] { return sheet_->getCellByPosition(column, row); })};
  MarkTruthValues(Reference<css::table::XCellRange>(cell, UNO_QUERY_THROW), row, value);
  MarkTruthFormula(sheet_->getCellByPosition(column, row), value[0]);
  return value[0];
}

// A truth value of an .xls file comes in from the office as the formula
// =TRUE() or =FALSE() under the General number format, which MarkTruthValues
// does not see; it reads as "True" or "False" too. Only a cell holding 0 or
// 1 costs the call for its formula.
void OfficeWorkbooks::Engine::Sheet::MarkTruthFormula(const Reference<css::table::XCell>& cell,
                                                      CellValue& value) {
  const double* number = std::get_if<double>(&value);
  if (number == nullptr || (*number != 0 && *number != 1)) return;
  const rtl::OUString formula = cell->getFormula();
  if (formula.equalsIgnoreAsciiCase("=TRUE()") && *number == 1) {
    value = std::u16string(u"True");
  } else if (formula.equalsIgnoreAsciiCase("=FALSE()") && *number == 0) {
    value = std::u16string(u"False");
  }
}

// A number shown as a truth value reads as the text "True" or "False", as
// the automation model gives such a cell.
void OfficeWorkbooks::Engine::Sheet::MarkTruthValues(const Reference<css::table::XCellRange>& range,
                                                     std::int32_t first_row,
                                                     std::vector<CellValue>& values) {
  Reference<css::container::XIndexAccess> groups =
      Reference<css::sheet::XUniqueCellFormatRangesSupplier>(range, UNO_QUERY_THROW)
          ->getUniqueCellFormatRanges();
  for (sal_Int32 i = 0; i < groups->getCount(); ++i) {
    Reference<css::sheet::XSheetCellRanges> group(groups->getByIndex(i), UNO_QUERY_THROW);
    sal_Int32 key = 0;
    Reference<css::beans::XPropertySet>(group, UNO_QUERY_THROW)
        ->getPropertyValue("NumberFormat") >>= key;
    if (!book_.IsLogical(key)) continue;
    for (const css::table::CellRangeAddress& area : group->getRangeAddresses()) {
      for (sal_Int32 r = area.StartRow; r <= area.EndRow; ++r) {
        const auto index = static_cast<std::size_t>(r - first_row);
        if (r < first_row || index >= values.size()) continue;
        if (const double* number = std::get_if<double>(&values[index])) {
          values[index] = std::u16string(*number != 0 ? u"True" : u"False");
        }
      }
    }
  }
}

void OfficeWorkbooks::Engine::Sheet::CheckWritable(std::string_view address, std::int32_t column,
                                                   std::int32_t row) {
  auto [it, fresh] = unlocked_.try_emplace(Key(column, row), false);
  if (fresh) {
    it->second = book_.engine().Remote("checking the cell " + std::string(address), [&] {
      css::util::CellProtection protection;
      protection.IsLocked = true;
      Reference<css::beans::XPropertySet>(sheet_->getCellByPosition(column, row), UNO_QUERY_THROW)
          ->getPropertyValue("CellProtection") >>= protection;
      return !protection.IsLocked;
    });
  }
  if (it->second) return;
  throw Error(kErrSheetProtected,
              "The sheet " + Quoted(ToUtf8(name_)) + " of " + Quoted(book_.name()) +
                  " is protected, so its cell " + std::string(address) +
                  " cannot be written. Unprotect the sheet in your spreadsheet program (Review > "
                  "Unprotect Sheet; in LibreOffice Calc, Tools > Protect Sheet), save the "
                  "workbook and run the analysis again.");
}

void OfficeWorkbooks::Engine::Sheet::Write(std::string_view address, const WriteValue& value) {
  CellRef ref = ParseAddress(address);
  book_.Check();
  if (protected_) CheckWritable(address, ref.column - 1, ref.row - 1);
  PendingWrite write{ref.row - 1, ref.column - 1, order_++, false, 0.0, rtl::OUString()};
  if (const auto* text = std::get_if<std::u16string_view>(&value)) {
    write.is_text = true;
    // The office dies on a text that holds a lone surrogate.
    write.text = ToOUString(ReplaceLoneSurrogates(*text));
  } else if (const auto* small = std::get_if<std::int16_t>(&value)) {
    write.number = *small;
  } else {
    write.number = std::get<double>(value);
  }
  auto it = blocks_.find(Key(write.column, write.row / kBlockRows));
  if (it != blocks_.end()) {
    std::size_t index = static_cast<std::size_t>(write.row % kBlockRows);
    it->second.values[index] = AsRead(write);
    it->second.formula[index] = false;
  }
  pending_.push_back(std::move(write));
  ++book_.write_generation;
  if (pending_.size() >= kMaxPending) {
    book_.engine().Remote("writing cells", [&] { Flush(); });
  }
}

void OfficeWorkbooks::Engine::Sheet::Flush() {
  if (pending_.empty()) return;
  std::sort(pending_.begin(), pending_.end(), [](const PendingWrite& a, const PendingWrite& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.column != b.column) return a.column < b.column;
    return a.order < b.order;
  });
  // The last write to a cell wins.
  std::vector<PendingWrite> values;
  std::vector<GridCell> cells;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (i + 1 < pending_.size() && pending_[i + 1].row == pending_[i].row &&
        pending_[i + 1].column == pending_[i].column) {
      continue;
    }
    cells.push_back(GridCell{pending_[i].row, pending_[i].column});
    values.push_back(std::move(pending_[i]));
  }
  std::vector<PendingWrite>().swap(pending_);

  GridRect box{cells.front().row, cells.back().row, cells.front().column, cells.front().column};
  for (const GridCell& cell : cells) {
    box.first_column = std::min(box.first_column, cell.column);
    box.last_column = std::max(box.last_column, cell.column);
  }
  book_.BeginWriting();
  Reference<css::table::XCellRange> range = sheet_->getCellRangeByPosition(
      box.first_column, box.first_row, box.last_column, box.last_row);
  Reference<css::sheet::XSheetCellRanges> filled =
      Reference<css::sheet::XCellRangesQuery>(range, UNO_QUERY_THROW)
          ->queryContentCells(css::sheet::CellFlags::VALUE | css::sheet::CellFlags::DATETIME |
                              css::sheet::CellFlags::STRING | css::sheet::CellFlags::FORMULA |
                              css::sheet::CellFlags::ANNOTATION);
  std::vector<GridRect> occupied;
  for (const css::table::CellRangeAddress& area : filled->getRangeAddresses()) {
    occupied.push_back(GridRect{std::max(area.StartRow, box.first_row),
                                std::min(area.EndRow, box.last_row),
                                std::max(area.StartColumn, box.first_column),
                                std::min(area.EndColumn, box.last_column)});
  }
  for (const GridRect& rect : PlanWrites(cells, occupied, kMaxRectCells)) {
    WriteRect(rect, cells, values);
  }
}

void OfficeWorkbooks::Engine::Sheet::WriteRect(const GridRect& rect,
                                               const std::vector<GridCell>& cells,
                                               const std::vector<PendingWrite>& values) {
  // Every element is a double or a string: a void element aborts the office.
  const Any empty(rtl::OUString{});
  const sal_Int32 width = rect.last_column - rect.first_column + 1;
  Sequence<Sequence<Any>> data(rect.last_row - rect.first_row + 1);
  Sequence<Any>* lines = data.getArray();
  auto next = std::lower_bound(cells.begin(), cells.end(), GridCell{rect.first_row, rect.first_column},
                               [](const GridCell& a, const GridCell& b) {
                                 return a.row != b.row ? a.row < b.row : a.column < b.column;
                               });
  for (std::int32_t row = rect.first_row; row <= rect.last_row; ++row) {
    Sequence<Any>& line = lines[row - rect.first_row];
    line.realloc(width);
    Any* elements = line.getArray();
    std::fill(elements, elements + width, empty);
    while (next != cells.end() && next->row == row) {
      if (next->column > rect.last_column) break;
      if (next->column >= rect.first_column) {
        const PendingWrite& write = values[static_cast<std::size_t>(next - cells.begin())];
        Any& element = elements[next->column - rect.first_column];
        if (write.is_text) {
          element <<= write.text;
        } else {
          element <<= write.number;
        }
      }
      ++next;
    }
    // Skip to the next row's cells inside the rectangle.
    if (row < rect.last_row) {
      next = std::lower_bound(next, cells.end(), GridCell{row + 1, rect.first_column},
                              [](const GridCell& a, const GridCell& b) {
                                return a.row != b.row ? a.row < b.row : a.column < b.column;
                              });
    }
  }
  Reference<css::sheet::XCellRangeData>(
      sheet_->getCellRangeByPosition(rect.first_column, rect.first_row, rect.last_column,
                                     rect.last_row),
      UNO_QUERY_THROW)
      ->setDataArray(data);
}

}  // namespace solvane::sheet

namespace solvane::sheet {

OfficeWorkbooks::OfficeWorkbooks(OfficeOptions options)
    : engine_(std::make_unique<Engine>(options)) {}

OfficeWorkbooks::~OfficeWorkbooks() { engine_->Close(); }

void OfficeWorkbooks::Open(const std::string& path, Access access) { engine_->Open(path, access); }
Workbook& OfficeWorkbooks::Get(const std::string& name) { return engine_->Get(name); }
void OfficeWorkbooks::Close() { engine_->Close(); }
pid_t OfficeWorkbooks::ProcessId() const { return engine_->ProcessId(); }
std::string OfficeWorkbooks::ProfileDir() const { return engine_->ProfileDir(); }
void OfficeWorkbooks::Convert(const std::string& source, const std::string& target) {
  engine_->Convert(source, target);
}
WorkbookContent OfficeWorkbooks::Contents(const std::string& name) {
  return engine_->Contents(name);
}

}  // namespace solvane::sheet
