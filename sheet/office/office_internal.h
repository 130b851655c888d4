// The office engine's own classes, shared by its files and by nothing else:
// the engine (office_engine.cpp, and office_lost.cpp for a lost office), a
// workbook (office_engine.cpp) and a sheet with its read cache and write
// buffer (office_sheet.cpp).
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_INTERNAL_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_INTERNAL_H_

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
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
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XArrayFormulaRange.hpp>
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
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>
#include <com/sun/star/util/XSearchDescriptor.hpp>
#include <com/sun/star/util/XSearchable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <rtl/ref.hxx>
#include <string>
#include <unordered_map>
#include <vector>

#include "interpret/error.h"
#include "sheet/files.h"
#include "sheet/names.h"
#include "sheet/office/office_engine.h"
#include "sheet/office/office_process.h"
#include "sheet/office/office_restore.h"
#include "sheet/office/office_testing.h"
#include "sheet/office/office_values.h"
#include "sheet/office/write_plan.h"

namespace solvane::sheet {

namespace css = ::com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using files::Quoted;
using office::AsRead;
using office::FromAny;
using office::OfficeProcess;
using office::PendingWrite;
using office::Properties;
using office::Property;
using office::Reason;
using office::ToOUString;
using office::ToU16;
using office::ToUtf8;
using namespace std::chrono_literals;

// The bridge carries a text as UTF-8, and at a text that holds a lone
// surrogate (half of a pair), which no UTF-8 can hold, the office drops the
// connection. A workbook can hold one: an .xls file keeps its texts as
// UTF-16, an .xlsx one writes a surrogate as "_xD83D_". This gives the cells
// of `where` (a range or a sheet) whose text or formula result holds one, as
// the office's own search finds them, top row first. Runs inside
// Engine::Remote.
std::vector<css::table::CellRangeAddress> LoneSurrogateCells(
    const Reference<css::util::XSearchable>& where);
// The message for such a cell: `head`, what the cell holds, and `outcome`
// ("which LibreOffice ...").
std::string LoneSurrogateMessage(const std::string& head, std::int32_t column, std::int32_t row,
                                 const std::string& sheet, const std::string& outcome);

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

  platform::ProcessId ProcessId() const { return process_ ? process_->Pid() : -1; }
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
  void CalculateTextResults(const Reference<css::frame::XModel>& model);

  // The files this engine made, as they were made or last saved: a copy
  // that is no longer that file is neither opened for writing nor saved.
  std::map<std::string, files::FileId> made;

  // Of the copies made, only the one `kept` registers is named as left
  // behind if a signal ends the program: the one whose run is not over.
  void KeepOnly(cleanup::Registration kept);

 private:
  // The office process, started afresh when there is none or it died.
  OfficeProcess& StartedProcess();
  // Loads a workbook hidden; throws unless it is a spreadsheet read by a
  // spreadsheet filter, whose name goes to `filter`. The tabs of an
  // OpenDocument spreadsheet's cells are put back (office_restore.h); what
  // a store of the workbook will not keep as its file holds it goes to
  // `unkept`, when given, one sentence each.
  Reference<css::frame::XModel> Load(const std::string& full, bool read_only, std::string* filter,
                                     std::vector<std::string>* unkept = nullptr);
  Reference<css::frame::XModel> LoadModel(const rtl::OUString& url, const std::string& full,
                                          bool read_only, std::string* filter);
  // Loads the document that `marked` holds in place of `full`'s (from a
  // file of the private profile, for writing), and turns its marker back
  // into tabs; the cells where that fails are named in `unkept`.
  Reference<css::frame::XModel> LoadMarked(const office::MarkedTabs& marked,
                                           const std::string& full, std::string* filter,
                                           std::vector<std::string>* unkept);
  rtl::OUString LoadUrl(const std::string& full);
  // A new file's path in the private profile's folder for what the office
  // opens, with the extension of `full` when it is a plain one.
  std::string OpenFolderPath(const std::string& full);
  // Whether the office process has ended or its bridge is gone; the second
  // also waits the moment that a killed office's exit may take to show.
  bool Gone();
  bool GoneAfterAMoment();
  [[noreturn]] void LoseAndThrow(const std::string& what);
  void Lose();
  Book* Find(const std::string& name);

  OfficeOptions options_;
  std::unique_ptr<OfficeProcess> process_;
  std::vector<std::unique_ptr<Book>> books_;
  cleanup::Registration kept_;
  std::vector<std::string> links_;  // LoadUrl's, in the private profile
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
  // Points the sheet at the same sheet of a reloaded document; the pending
  // writes stay, what was read is read again.
  void Rebind(Reference<css::sheet::XSpreadsheet> sheet) {
    sheet_ = std::move(sheet);
    blocks_.clear();
    unlocked_.clear();
  }

 private:
  struct Block {
    std::vector<CellValue> values;
    std::vector<bool> formula;
    std::vector<bool> unreadable;  // holds a lone surrogate, so not fetched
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
  // kErrEngine for the cell, whose text cannot reach us (LoneSurrogateCells).
  Error Unreadable(std::int32_t column, std::int32_t row) const;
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
       std::optional<files::FileId> identity, std::filesystem::perms permissions,
       Reference<css::frame::XModel> model, std::string filter, std::vector<std::string> unkept)
      : engine_(engine),
        path_(std::move(path)),
        name_(FileNameOf(path_)),
        save_refusal_(std::move(save_refusal)),
        identity_(identity),
        permissions_(permissions),
        load_filter_(std::move(filter)),
        store_filter_(office::StoreFilter(load_filter_)),
        model_(std::move(model)),
        document_(model_, UNO_QUERY_THROW),
        read_only_model_(!save_refusal_.empty()),
        unkept_(std::move(unkept)) {}

  void SaveAs(const std::string& path) override;
  std::vector<std::string> Unkept() const override { return unkept_; }
  Worksheet& Sheets(std::u16string_view name) override;
  void Save() override;

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  std::string FullName() const override { return path_; }
  bool lost() const { return lost_; }
  const std::string& filter() const { return load_filter_; }
  Engine& engine() { return engine_; }
  const Reference<css::sheet::XSpreadsheetDocument>& document() const { return document_; }

  // Throws when this workbook went with a lost office.
  void Check();
  void FlushAll();
  // A workbook the office loaded read-only refuses writes even once SaveAs
  // made it stand for a copy of ours: before the first write to it, the copy
  // is loaded again for writing and every sheet handed out is bound to it.
  void MakeWritable();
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
  std::filesystem::perms permissions_;
  std::string load_filter_;
  std::string store_filter_;
  Reference<css::frame::XModel> model_;
  Reference<css::sheet::XSpreadsheetDocument> document_;
  std::map<std::u16string, std::unique_ptr<Sheet>> sheets_;  // by the sheet's own name
  std::map<std::u16string, Sheet*> by_asked_name_;
  std::map<sal_Int32, bool> logical_formats_;
  bool lost_ = false;
  bool read_only_model_;
  bool reload_before_write_ = false;
  bool writing_ = false;
  bool undo_was_enabled_ = true;
  bool adjust_height_was_enabled_ = true;
  std::vector<std::string> unkept_;  // what a store cannot keep (Load)
};

// ---- A lost office ----------------------------------------------------------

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
      if (Gone()) {
        lost = true;
      } else {
        failure = e;
      }
    } catch (const css::uno::RuntimeException& e) {
      // A dead bridge shows as DisposedException or RuntimeException.
      if (GoneAfterAMoment()) {
        lost = true;
      } else {
        failure = Error(kErrEngine, "LibreOffice failed while " + what + Reason(e) + ".");
      }
    } catch (const css::uno::Exception& e) {
      if (Gone()) {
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

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_INTERNAL_H_
