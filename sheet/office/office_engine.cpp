/*
 * Serves workbooks through a LibreOffice process driven over UNO. Engine::Open and Convert go
 * through Load, which finds the filter the office chose and may load a second time from a marked
 * copy; the resulting model then lives in a Book, or is stored and closed at once by Convert.
 * Saving goes the other way: StoreStaged writes a numbered file into the private profile, and the
 * files:: helpers then bring it to the user's path. Sheets are looked up lazily and cached per
 * Book. The started process, the staging counter and the list of links to remove are shared by all
 * books of an engine, and Close must end the documents before the links go.
 */
#include "sheet/office/office_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "interpret/utf.h"
#include "platform/entry.h"
#include "platform/file.h"
#include "sheet/cleanup.h"
#include "sheet/engine.h"
#include "sheet/names.h"
#include "sheet/office/office_files.h"
#include "sheet/office/office_formats.h"
#include "sheet/office/office_internal.h"

namespace solvane::sheet {
namespace {

using office::CheckSource;
using office::CheckTarget;
using office::FilterForExtension;
using office::IsWorkbookFilter;

// Passing true to close hands the duty of closing to whoever objects to it. Any UNO failure, a
// veto included, falls back to dispose. An empty reference ends there too: the throwing query
// fails, the plain query gives nothing, and nothing is done.
void CloseQuietly(const Reference<css::uno::XInterface>& document) {
  try {
    Reference<css::util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
  } catch (const css::uno::Exception&) {
    Reference<css::lang::XComponent> component(document, UNO_QUERY);
    if (component.is()) component->dispose();
  }
}

// Answers every question the office asks while loading with "abort", so that
// nothing waits for a user, and notes what was asked.
class RefusingHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
 public:
  // The flag is set before the abort is selected, so LoadModel can read it once the load has
  // failed. isExtractableTo also accepts types derived from PasswordRequest, such as the request
  // for a document's password.
  void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
    Any asked = request->getRequest();
    if (asked.isExtractableTo(cppu::UnoType<css::task::PasswordRequest>::get())) {
      password_asked_ = true;
    }
    for (const Reference<css::task::XInteractionContinuation>& option :
         request->getContinuations()) {
      // The query gives an empty reference for every other kind of answer, such as approve, and
      // the loop moves on. When no abort is offered, the method returns with nothing selected.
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

}  // namespace

// ---- Engine ---------------------------------------------------------------

OfficeWorkbooks::Engine::Book* OfficeWorkbooks::Engine::Find(const std::string& name) {
  // Lost books are passed over, so a workbook opened again under the same name is found in place
  // of its lost predecessor. The pointer is owned by books_ and ends when that is cleared.
  for (const auto& book : books_) {
    if (!book->lost() && book->name() == name) return book.get();
  }
  return nullptr;
}

namespace {

// The whole of the file at `full`, or nothing when it cannot be read.
std::string FileBytes(const std::string& full) {
  // An unreadable file and an empty one look the same to the caller: both give an empty string,
  // and no error is raised.
  std::string bytes;
  std::error_code error;
  const platform::File file = platform::OpenToRead(full, error);
  if (!file.IsOpen()) return bytes;
  // Kind and size are asked of the open handle, not of the path, so they belong to the very file
  // that is read below even if the name is given to another file meanwhile.
  const std::optional<platform::FileInfo> info = platform::InfoOf(file, error);
  // A true result from ReadFromStart means failure. Whatever had been read by then is thrown away,
  // so callers never work on part of a file.
  if (!info || info->kind != platform::FileKind::kRegular ||
      files::ReadFromStart(file, static_cast<std::size_t>(info->size), bytes)) {
    bytes.clear();
  }
  return bytes;
}

// Counted(1, "cell", "cells") gives "1 cell"; 3 gives "3 cells", and 0 also takes the second form.
std::string Counted(std::size_t count, const std::string& one, const std::string& more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

}  // namespace

// Loads once to learn the filter, then acts on it: OpenDocument files may be loaded again with
// their tabs marked, while Excel formats only get notes on what the office's rewrite changes.
// filter_out must not be null. unkept may be null, in which case the notes are dropped.
Reference<css::frame::XModel> OfficeWorkbooks::Engine::Load(const std::string& full, bool read_only,
                                                            std::string* filter_out,
                                                            std::vector<std::string>* unkept) {
  // The process must be there before LoadUrl runs, since that may ask it for the profile folder.
  // LoadModel's own call comes too late for this, as its arguments are evaluated first.
  StartedProcess();
  Reference<css::frame::XModel> model = LoadModel(LoadUrl(full), full, read_only, filter_out);
  std::vector<std::string> notes;
  const std::string& filter = *filter_out;
  const std::string name = Quoted(FileNameOf(full));
  const bool flat = filter == "OpenDocument Spreadsheet Flat XML";
  if (flat || filter == "calc8" || filter == "calc8_template") {
    // Without a result the model already loaded is kept. With one, that model is given up and the
    // marked copy is loaded in its place, so such a workbook is opened twice.
    std::optional<office::MarkedTabs> marked =
        office::MarkTabs(FileBytes(full), flat, Quoted(full));
    if (marked) {
      Remote("closing " + name, [&] { CloseQuietly(model); });
      model = LoadMarked(*marked, full, filter_out, &notes);
    }
  } else {
    // rfind with position 0 can match at the start alone, so these are prefix tests: "Calc MS
    // Excel 2007 XML" passes, as does any longer name that begins the same way.
    const bool open_xml =
        filter.rfind("Calc MS Excel 2007", 0) == 0 || filter.rfind("Calc Office Open XML", 0) == 0;
    office::OpenXmlChanges changes;
    if (open_xml) {
      changes = office::OpenXmlChangesOf(FileBytes(full), Quoted(full));
    } else if (filter == "MS Excel 97") {
      changes.cr_lf_texts = office::CarriageReturnTextsOfXls(FileBytes(full));
    }
    if (changes.cr_lf_texts != 0) {
      notes.push_back(
          "Note: LibreOffice keeps a line break written as CR LF as LF alone, so in "
          "the copy, its rewrite of " +
          name + ", " + Counted(changes.cr_lf_texts, "text ends its", "texts end their") +
          " lines with LF only.");
    }
    if (changes.truth_values != 0) {
      notes.push_back("Note: LibreOffice stores " +
                      Counted(changes.truth_values, "truth value", "truth values") +
                      " (TRUE, FALSE) of " + name +
                      " as the formulas =TRUE() and =FALSE() in the copy, its rewrite of the "
                      "workbook.");
    }
  }
  if (unkept != nullptr) *unkept = std::move(notes);
  return model;
}

// Gives a path for a file or link that the caller still has to make, and makes the folder around
// it. With the counter at 4 and a workbook named "sales.xlsx", the result ends in "/open/5.xlsx".
// process_ must be set, which Load sees to.
std::string OfficeWorkbooks::Engine::OpenFolderPath(const std::string& full) {
  const std::string folder = process_->ProfileDir() + "/open";
  process_->RemakeProfile();
  std::string extension = std::filesystem::path(full).extension().string();
  // Only ASCII letters, digits and dots are let through. One other byte drops the whole extension,
  // so the path never carries over the bytes that made the workbook's own name a problem.
  const auto plain = [](char c) {
    return c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!std::all_of(extension.begin(), extension.end(), plain)) extension.clear();
  // The folder usually remains from an earlier call, so its being there already is no error.
  if (const std::error_code error = platform::MakePrivateFolder(folder);
      error && error != std::errc::file_exists) {
    throw Error(kErrEngine, "The workbook " + Quoted(full) +
                                " could not be given to LibreOffice: its private folder " +
                                Quoted(folder) + " cannot be made (" + error.message() + ").");
  }
  // The counter is raised before use and shared with StoreStaged. It is not set back when the
  // caller fails, so a number is not handed out twice.
  return folder + "/" + std::to_string(++staged_count_) + extension;
}

// Has the office load a copy in which a marker character stands for each tab, then turns the
// markers back into tabs within the loaded document. The user's file is not touched. unkept must
// not be null here; Load passes its own list.
Reference<css::frame::XModel> OfficeWorkbooks::Engine::LoadMarked(
    const office::MarkedTabs& marked, const std::string& full, std::string* filter,
    std::vector<std::string>* unkept) {
  const std::string path = OpenFolderPath(full);
  std::error_code error;
  // The copy holds the workbook's contents, so only its owner gets rights to it.
  platform::File file = platform::CreateNew(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
  if (!file.IsOpen()) {
    throw Error(kErrEngine, "The workbook " + Quoted(full) +
                                " could not be given to LibreOffice: " + Quoted(path) +
                                " cannot be made (" + error.message() + ").");
  }
  // Noted before the writing starts, so Close removes the file even when Write or the load after
  // it throws.
  links_.push_back(path);
  marked.Write(file);
  // Our handle is given up before the office opens the same file by its path.
  file.Reset();
  // Loaded for writing, so that the tabs can go in: the file is our own
  // copy, which is never saved to.
  Reference<css::frame::XModel> model = LoadModel(office::UsableFileUrl(path), full, false, filter);
  const std::string name = Quoted(FileNameOf(full));
  const std::size_t left = Remote("putting back the tabs of " + name, [&] {
    // The marker is a single UTF-16 unit, hence the view of length 1.
    const rtl::OUString marker = ToOUString(std::u16string_view(&marked.marker, 1));
    Reference<css::container::XIndexAccess> sheets(
        Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(),
        UNO_QUERY_THROW);
    std::size_t cells = 0;
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
      Reference<css::util::XReplaceable> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
      Reference<css::util::XReplaceDescriptor> replace = sheet->createReplaceDescriptor();
      replace->setSearchString(marker);
      replace->setReplaceString("\t");
      // The marker has to match exactly; a character that differs from it by case alone belongs to
      // the text and must stay.
      Reference<css::beans::XPropertySet>(replace, UNO_QUERY_THROW)
          ->setPropertyValue("SearchCaseSensitive", Any(true));
      try {
        sheet->replaceAll(Reference<css::util::XSearchDescriptor>(replace, UNO_QUERY_THROW));
      } catch (const css::uno::Exception&) {
        // A sheet that takes no change (protected): its markers are counted.
      }
      // Searching again after the replacement finds just the cells that still hold a marker. This
      // counts what was really left, whatever the reason the sheet did not take the change.
      Reference<css::util::XSearchDescriptor> search = sheet->createSearchDescriptor();
      search->setSearchString(marker);
      Reference<css::container::XIndexAccess> found = sheet->findAll(search);
      if (found.is()) {
        for (const css::table::CellRangeAddress& area :
             Reference<css::sheet::XSheetCellRanges>(found, UNO_QUERY_THROW)->getRangeAddresses()) {
          // Both ends of an area are part of it, hence the + 1: rows 2 to 4 and columns 1 to 2 are
          // 3 * 2 = 6 cells.
          cells += static_cast<std::size_t>(area.EndRow - area.StartRow + 1) *
                   static_cast<std::size_t>(area.EndColumn - area.StartColumn + 1);
        }
      }
    }
    // The replacement marks the document as modified. Clearing that makes it look just loaded, as
    // the tabs it now holds are those of the user's file.
    Reference<css::util::XModifiable>(model, UNO_QUERY_THROW)->setModified(false);
    return cells;
  });
  if (left != 0) {
    unkept->push_back("Note: LibreOffice did not take back the tabs of " +
                      Counted(left, "cell", "cells") + " of " + name +
                      ", which are read, and stored in the copy (its rewrite of the workbook), "
                      "with a character of their own in place of each tab.");
  }
  return model;
}

// Opens the URL hidden and accepts the result only if it is a spreadsheet loaded by a workbook
// filter. full serves the messages alone, so an error names the user's file even when the URL
// leads to a link or a copy in the profile.
Reference<css::frame::XModel> OfficeWorkbooks::Engine::LoadModel(const rtl::OUString& url,
                                                                 const std::string& full,
                                                                 bool read_only,
                                                                 std::string* filter_out) {
  const std::string name = FileNameOf(full);
  OfficeProcess& process = StartedProcess();
  return Remote("opening " + Quoted(name), [&] {
    // Held here by its own type, beside the reference in the arguments, so that it is still there
    // to be asked about the password after the load has ended.
    rtl::Reference<RefusingHandler> handler(new RefusingHandler);
    // The document gets no window and no entry in the list of recent files, its macros do not run
    // and its links are not updated. Loading then depends on the file alone and leaves no trace in
    // a user interface.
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
    // These two exceptions mean that the file could not be loaded, and they become part of the
    // message. Others pass through to Remote. The loader may also return nothing without throwing,
    // and reason is then empty.
    try {
      component = loader->loadComponentFromURL(url, "_blank", 0, args);
    } catch (const css::lang::IllegalArgumentException& e) {
      reason = Reason(e);  // "type detection failed": no format matched
    } catch (const css::io::IOException& e) {
      reason = Reason(e);
    }
    if (!component.is()) {
      // Asked first, because a refused password prompt also ends without a component and would
      // otherwise be reported as a file that is not a workbook.
      if (handler->PasswordAsked()) ThrowEncrypted(full);
      throw Error(kErrNotWorkbook, Quoted(name) + " is not a workbook: LibreOffice could not " +
                                       "read it as a spreadsheet" + reason + ".");
    }
    Reference<css::frame::XModel> model(component, UNO_QUERY);
    Reference<css::sheet::XSpreadsheetDocument> document(component, UNO_QUERY);
    std::string& filter = *filter_out;
    if (model.is()) {
      // The filter is not chosen by us: the office detects the format and lists its choice among
      // the model's arguments. If it lists none, *filter_out keeps the value it came with.
      for (const css::beans::PropertyValue& arg : model->getArgs()) {
        rtl::OUString value;
        if (arg.Name == "FilterName" && (arg.Value >>= value)) filter = ToUtf8(value);
      }
    }
    // The office also opens text documents, drawings and more. Such a document is loaded by now,
    // without a window, and has to be closed here or it would stay open in the process.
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

// The office opens a name that is not UTF-8 by its percent-encoded URL, but
// parts of it turn that URL back into a path with the escapes left in
// ("caf%E9.xls"), and a store reads the loaded file again through them: the
// store then fails, or reads a file that has the escaped name. Such a
// workbook is loaded through a link of a plain name in the private profile,
// which stays while the office may read it, until Close.
rtl::OUString OfficeWorkbooks::Engine::LoadUrl(const std::string& full) {
  // Escaping changes nothing in a well-formed name, so equality means the path can be given to the
  // office directly.
  if (EscapeIllFormedUtf8(full) == full) return office::UsableFileUrl(full);
  const std::string link = OpenFolderPath(full);
  if (const std::error_code error = platform::MakeLink(full, link)) {
    throw Error(kErrEngine, "The workbook " + Quoted(full) +
                                " could not be given to LibreOffice: no link to it could be made "
                                "in its private folder (" +
                                error.message() + ").");
  }
  // Kept for Close to remove. It must not go sooner, since a later store reads the loaded file
  // through it.
  links_.push_back(link);
  return office::UsableFileUrl(link);
}

// Adds a Book only after the load has succeeded, so a failed open leaves the list of books as it
// was. Asking for a workbook that is already open does nothing.
void OfficeWorkbooks::Engine::Open(const std::string& path, Access access) {
  std::string full = CheckSource(path);
  // Pointers to the books' own paths; they hold because books_ does not change before the check is
  // over. Lost books are left out, so their files can be opened again.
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
  // made remembers the identity of each copy SaveAs wrote. If the path now leads to another file,
  // or to none with an identity of its own, the two differ and the open is refused before anything
  // is loaded.
  if (auto it = made.find(full);
      access == Access::kReadWrite && it != made.end() && identity != it->second) {
    throw Error(kErrCannotWrite, "The copy " + Quoted(full) +
                                     " was replaced by another file or a link after it was made, "
                                     "so it was not opened; nothing was written to it.");
  }
  // The text that completes Save's error message, or empty when saving is allowed. It stays empty
  // only if identity holds a value, and Save relies on that when it dereferences identity_.
  if (access == Access::kReadOnly) {
    save_refusal = " was opened read-only, so it is not saved to its own file.";
  } else if (platform::MayWrite(full)) {
    save_refusal = " cannot be saved: its file is read-only.";
  } else if (!identity) {
    save_refusal = " is reached through a link, so it is not saved over.";
  }
  const platform::FileInfo info =
      platform::InfoAt(full, /*follow_links=*/true).value_or(platform::FileInfo{});
  std::string filter;
  std::vector<std::string> unkept;
  // Whatever may not be saved is loaded read-only. SaveAs can later point the book at a writable
  // copy, and MakeWritable then loads it again.
  Reference<css::frame::XModel> model = Load(full, !save_refusal.empty(), &filter, &unkept);
  // The mask keeps the nine read, write and execute bits and drops the special ones: 04755 becomes
  // 0755. SaveAs gives these rights to the copy.
  books_.push_back(std::make_unique<Book>(*this, full, save_refusal, identity,
                                          info.permissions & std::filesystem::perms::all, model,
                                          filter, std::move(unkept)));
}

// Works without a Book, so the workbook never appears among the open ones. The target and its
// filter are settled before the load, and a bad target fails without starting any work in the
// office.
void OfficeWorkbooks::Engine::Convert(const std::string& source, const std::string& target) {
  std::string from = CheckSource(source);
  std::string to = CheckTarget(target);
  std::string filter = FilterForExtension(to);
  std::string loaded;
  Reference<css::frame::XModel> model = Load(from, true, &loaded);
  const std::string staged = Remote("storing " + Quoted(to), [&] {
    // The model belongs to nobody else, so it is closed on both ways out, before the stored file
    // is copied to its place.
    try {
      std::string path = StoreStaged(model, filter, Quoted(to) + " could not be made");
      CloseQuietly(model);
      return path;
    } catch (...) {
      CloseQuietly(model);
      throw;
    }
  });
  cleanup::Registration kept;  // dropped at once: a conversion is no run's copy
  try {
    // A new file gets the rights any new file of the user's gets.
    files::CopyToNew(staged, to, static_cast<std::filesystem::perms>(0666), kept);
  } catch (...) {
    platform::RemoveFile(staged);
    throw;
  }
  platform::RemoveFile(staged);
}

// Stores the model under a fresh number in the profile and returns that path; the caller has to
// remove the file. The user's target is not touched here, so a failed store cannot damage it. what
// is the beginning of the error messages. The three callers run this inside Remote.
std::string OfficeWorkbooks::Engine::StoreStaged(const Reference<css::frame::XModel>& model,
                                                 const std::string& filter,
                                                 const std::string& what) {
  const std::string folder = process_->ProfileDir() + "/stage";
  process_->RemakeProfile();
  if (const std::error_code error = platform::MakePrivateFolder(folder);
      error && error != std::errc::file_exists) {
    throw Error(kErrCannotWrite, what + ": LibreOffice's private folder " + Quoted(folder) +
                                     " cannot be made (" + error.message() + ").");
  }
  // Every other format writes its texts as UTF-8, and the office writes a
  // lone surrogate there as "?" in place of it and the character after it.
  if (filter != "MS Excel 97") {
    Reference<css::container::XIndexAccess> sheets(
        Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(),
        UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
      Reference<css::util::XSearchable> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
      // Checked before anything is stored. The message names the first such cell of the first
      // sheet that has one, and the store is refused as a whole.
      const std::vector<css::table::CellRangeAddress> cells = LoneSurrogateCells(sheet);
      if (!cells.empty()) {
        const rtl::OUString name =
            Reference<css::container::XNamed>(sheet, UNO_QUERY_THROW)->getName();
        throw Error(kErrCannotWrite,
                    LoneSurrogateMessage(what, cells.front().StartColumn, cells.front().StartRow,
                                         ToUtf8(name),
                                         "which LibreOffice would store changed in this format"));
      }
    }
  }
  // This changes the open document itself, not a copy of it, so it comes right before the store.
  if (filter == "MS Excel 97") CalculateTextResults(model);
  const std::string staged = folder + "/" + std::to_string(++staged_count_);
  try {
    // storeToURL writes a copy and leaves the document tied to the location it was loaded from,
    // unlike storeAsURL, which would move it to the staged file.
    Reference<css::frame::XStorable>(model, UNO_QUERY_THROW)
        ->storeToURL(office::UsableFileUrl(staged),
                     Properties({
                         Property("FilterName", Any(ToOUString(filter))),
                         Property("Overwrite", Any(true)),
                     }));
  } catch (const css::io::IOException& e) {
    // A store that broke off may have left part of a file behind.
    platform::RemoveFile(staged);
    throw Error(kErrCannotWrite,
                what + ": LibreOffice could not store the workbook" + Reason(e) + ".");
  }
  return staged;
}

// The office's Excel 97-2003 export writes a formula's result by the type
// its last calculation gave it, and a formula loaded with its saved result
// has had none: a text result would be stored as the number 0. Entered
// again, such a formula is calculated as it is stored. An array formula,
// which cannot be entered cell by cell, keeps its result as it is.
void OfficeWorkbooks::Engine::CalculateTextResults(const Reference<css::frame::XModel>& model) {
  Reference<css::container::XIndexAccess> sheets(
      Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(),
      UNO_QUERY_THROW);
  for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
    Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
    // Formulas whose result is a number or an error are not in this query and stay as they are.
    // The areas are fetched before the first cell is entered again, so the loop does not depend on
    // results that change under it.
    const Sequence<css::table::CellRangeAddress> areas =
        Reference<css::sheet::XCellRangesQuery>(sheet, UNO_QUERY_THROW)
            ->queryFormulaCells(css::sheet::FormulaResult::STRING)
            ->getRangeAddresses();
    for (const css::table::CellRangeAddress& area : areas) {
      for (sal_Int32 row = area.StartRow; row <= area.EndRow; ++row) {
        for (sal_Int32 column = area.StartColumn; column <= area.EndColumn; ++column) {
          Reference<css::table::XCell> cell = sheet->getCellByPosition(column, row);
          Reference<css::sheet::XArrayFormulaRange> array(cell, UNO_QUERY);
          // The array formula is empty for a cell outside any array, so ordinary formulas pass on
          // to the line below.
          if (array.is() && !array->getArrayFormula().isEmpty()) continue;
          cell->setFormula(cell->getFormula());
        }
      }
    }
  }
}

// Holds one registration at a time: the new one takes the place of the one before. SaveAs hands in
// that of its copy, and Save an empty one once the copy has been saved into.
void OfficeWorkbooks::Engine::KeepOnly(cleanup::Registration kept) { kept_ = std::move(kept); }

Workbook& OfficeWorkbooks::Engine::Get(const std::string& name) {
  if (Book* book = Find(name)) return *book;
  // Reached only when no live book has the name. A lost one is still listed, which lets the caller
  // be told to open it again rather than that it never existed.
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
    // The order of the tests matters: a document is asked to close only while its process is
    // alive. Without a living process the close counts as failed.
    if (!process_ || !process_->Alive() || !book->CloseDocument()) failed = true;
  }
  // The books go before the links, since the office may read a loaded file through its link for as
  // long as the document is open.
  books_.clear();
  for (const std::string& link : links_) platform::RemoveFile(link);
  links_.clear();
  // A workbook the office failed to close must not stay open in it, nor a
  // half-dead office stay around: the next open starts afresh.
  if (failed) process_.reset();
}

// ---- Book -----------------------------------------------------------------

void OfficeWorkbooks::Engine::Book::Check() {
  if (lost_) {
    throw Error(kErrEngineLost, "The workbook " + Quoted(name_) +
                                    " was lost when LibreOffice stopped; open it again.");
  }
  engine_.CheckAlive();
}

// Lets go of the references into the office but keeps the Sheet objects, so a Worksheet reference
// a caller still holds does not dangle while the Book exists.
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
  // The locks are counted by the office, so taking them twice would need two releases. The flag
  // makes repeated calls harmless and keeps each lock paired with one release in EndWriting.
  if (writing_) return;
  Reference<css::beans::XPropertySet> properties(model_, UNO_QUERY_THROW);
  // The settings found are remembered, so EndWriting restores what the document had instead of
  // simply turning both on.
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
  // Cleared before the calls that may throw. CloseDocument calls this method again, and must not
  // release the same locks a second time.
  writing_ = false;
  Reference<css::document::XActionLockable>(model_, UNO_QUERY_THROW)->removeActionLock();
  model_->unlockControllers();
  Reference<css::beans::XPropertySet> properties(model_, UNO_QUERY_THROW);
  // Turning row heights back on fits the rows to what was written.
  properties->setPropertyValue("IsAdjustHeightEnabled", Any(adjust_height_was_enabled_));
  properties->setPropertyValue("IsUndoEnabled", Any(undo_was_enabled_));
}

// Reports a UNO failure as false instead of throwing, so Engine::Close can go on with the other
// books. References are dropped only after success.
bool OfficeWorkbooks::Engine::Book::CloseDocument() {
  try {
    OfficeProcess::Call call(*engine_.process_);
    try {
      EndWriting();
      Reference<css::util::XModifiable> modifiable(model_, UNO_QUERY);
      // With the flag cleared, unsaved changes are no reason to object to the closing.
      if (modifiable.is()) modifiable->setModified(false);
      Reference<css::util::XCloseable>(model_, UNO_QUERY_THROW)->close(true);
    } catch (const css::util::CloseVetoException&) {
      // Somebody objected to the closing; dispose ends the document without asking.
      Reference<css::lang::XComponent>(model_, UNO_QUERY_THROW)->dispose();
    }
  } catch (const css::uno::Exception&) {
    return false;
  }
  Drop();
  return true;
}

// Stores the workbook under a new path and then turns this Book into that file. The members change
// only after the copy is complete, so a failure leaves the book with its former path and name.
void OfficeWorkbooks::Engine::Book::SaveAs(const std::string& path) {
  Check();
  std::string full = CheckTarget(path);
  const std::string staged = engine_.Remote("saving " + Quoted(name_) + " as " + Quoted(full), [&] {
    // The sheets are flushed before EndWriting, so that the row heights it turns back on are
    // fitted to their last writes as well.
    FlushAll();
    EndWriting();
    return engine_.StoreStaged(model_, store_filter_,
                               "The copy " + Quoted(full) + " could not be made");
  });
  cleanup::Registration kept;
  files::FileId id;
  // A picked file with rights 0444 gives a copy with 0444 | 0200 = 0644.
  try {
    // The copy keeps the picked file's rights, and its owner may write it:
    // the run saves into it, also when the picked workbook is read-only.
    id = files::CopyToNew(staged, full, permissions_ | std::filesystem::perms::owner_write, kept);
  } catch (...) {
    platform::RemoveFile(staged);
    throw;
  }
  platform::RemoveFile(staged);
  // Open compares against this entry when the copy is later opened for writing.
  engine_.made[full] = id;
  engine_.KeepOnly(std::move(kept));
  // The workbook now stands for the new file, which it may write.
  path_ = full;
  // From here on Get finds the workbook under the new file name and no longer under the old one.
  name_ = FileNameOf(full);
  save_refusal_.clear();
  identity_ = id;
  load_filter_ = store_filter_;
  // A model loaded read-only goes on serving reads. The reload is put off until something is to be
  // written, and is not needed at all if the model was writable from the start.
  reload_before_write_ = read_only_model_;
}

// Replaces a read-only model by a writable one loaded from path_, which SaveAs has set to the
// copy. Worksheet references given out earlier stay valid, because the Sheet objects are bound to
// the new document rather than made again.
void OfficeWorkbooks::Engine::Book::MakeWritable() {
  if (!reload_before_write_) return;
  // The locks and remembered settings belong to the old model and have to be undone there before
  // model_ changes.
  EndWriting();
  std::string filter;
  // The new model is loaded before the old one is closed, so a failed load leaves the book with
  // the model it had.
  Reference<css::frame::XModel> fresh = engine_.Load(path_, false, &filter);
  CloseQuietly(model_);
  model_ = fresh;
  document_.set(model_, UNO_QUERY_THROW);
  // Format keys are numbers within one document; the same key may stand for another format in the
  // new one.
  logical_formats_.clear();
  Reference<css::container::XNameAccess> sheets(document_->getSheets(), UNO_QUERY_THROW);
  for (const auto& [sheet_name, sheet] : sheets_) {
    sheet->Rebind(Reference<css::sheet::XSpreadsheet>(sheets->getByName(ToOUString(sheet_name)),
                                                      UNO_QUERY_THROW));
  }
  // Cleared last, so a failure above leaves the reload still due.
  read_only_model_ = false;
  reload_before_write_ = false;
}

// Stores to the profile first and replaces the user's file in one later step, so a failure inside
// the office does not reach that file.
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
    // The identity from the open or the last save goes along, so the helper knows which file it is
    // meant to replace. Dereferencing it relies on the empty refusal checked above.
    id = files::ReplaceWith(staged, path_, *identity_);
  } catch (...) {
    platform::RemoveFile(staged);
    throw;
  }
  platform::RemoveFile(staged);
  // The path now leads to a different file than before. The next Save has to expect this one, and
  // so does Open, by way of the entry in made.
  identity_ = id;
  if (auto it = engine_.made.find(path_); it != engine_.made.end()) {
    it->second = id;
    engine_.KeepOnly(cleanup::Registration());
  }
}

// Remembers the answer per key, so the office is asked across the bridge once for each format and
// not for each cell.
bool OfficeWorkbooks::Engine::Book::IsLogical(sal_Int32 key) {
  if (auto it = logical_formats_.find(key); it != logical_formats_.end()) return it->second;
  Reference<css::util::XNumberFormats> formats =
      Reference<css::util::XNumberFormatsSupplier>(model_, UNO_QUERY_THROW)->getNumberFormats();
  sal_Int16 type = 0;
  Reference<css::beans::XPropertySet> format = formats->getByKey(key);
  if (format.is()) format->getPropertyValue("Type") >>= type;
  // Type is a set of bits, not one value: a user-defined logical format has 1 + 1024 = 1025, and
  // the mask still finds 1024 in it. With no format object, type stays 0 and the answer is false.
  return logical_formats_[key] = (type & css::util::NumberFormat::LOGICAL) != 0;
}

// Uses two maps: sheets_ owns each Sheet under the name the document gives it, and by_asked_name_
// points to it under the spelling asked for. Two spellings matched to one sheet thus share one
// object, and a spelling seen before is answered without a call for the lookup.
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
          // The views point into names, which outlives the search, so no text is copied.
          const rtl::OUString& candidate = names[static_cast<sal_Int32>(i)];
          return std::optional(
              std::u16string_view(reinterpret_cast<const char16_t*>(candidate.getStr()),
                                  static_cast<std::size_t>(candidate.getLength())));
        },
        name);
    const rtl::OUString found = index < 0 ? rtl::OUString() : names[index];
    if (found.isEmpty()) {
      throw Error(kErrNoSuchSheet,
                  "The workbook " + Quoted(name_) + " has no sheet " + Quoted(ToUtf8(name)) + ".");
    }
    std::unique_ptr<Sheet>& sheet = sheets_[ToU16(found)];
    if (!sheet) {
      Reference<css::sheet::XSpreadsheet> fetched(sheets->getByName(found), UNO_QUERY_THROW);
      // Protection is read once, when the Sheet is made, and handed to it.
      Reference<css::util::XProtectable> protection(fetched, UNO_QUERY);
      sheet = std::make_unique<Sheet>(*this, fetched, ToU16(found),
                                      protection.is() && protection->isProtected());
    }
    by_asked_name_[asked] = sheet.get();
    return *sheet;
  });
}

OfficeWorkbooks::OfficeWorkbooks(OfficeOptions options)
    : engine_(std::make_unique<Engine>(options)) {}

// Documents are closed and links removed while the engine is still whole, also when the caller
// never called Close.
OfficeWorkbooks::~OfficeWorkbooks() { engine_->Close(); }

void OfficeWorkbooks::Open(const std::string& path, Access access) { engine_->Open(path, access); }
// The reference leads to a Book owned by the engine and ends with Close.
Workbook& OfficeWorkbooks::Get(const std::string& name) { return engine_->Get(name); }
void OfficeWorkbooks::Close() { engine_->Close(); }
void OfficeWorkbooks::Convert(const std::string& source, const std::string& target) {
  engine_->Convert(source, target);
}

}  // namespace solvane::sheet
