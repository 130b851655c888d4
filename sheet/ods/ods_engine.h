// The ods engine: OpenDocument spreadsheets (.ods, .ots, and the flat .fods
// that holds the same document as one XML file), read and patched in our
// own process. No office process.
//
// SaveAs copies the opened file byte for byte (sheet/patched.h). Writes are
// buffered per cell; the later write to a cell wins. Save writes the
// document anew with only the tables written rewritten, as
// sheet/ods/content.h says: in a package, content.xml is the one entry
// replaced (sheet/package/package.h keeps every other entry's bytes, and
// mimetype first and stored); a flat document keeps every byte outside
// those tables.
//
// A Read of a formula saved without its result (as some programs write
// them) is NoSavedResult, a Declined: the open, which reads the cells a run
// will read, declines such a document, so that a program that calculates
// can take it. A Write into the result of an array formula is
// kErrPartOfArray, as spreadsheet programs refuse it too. An encrypted
// document is kErrEncrypted before anything is copied. A document whose
// content cannot be read, and one that is no sound zip archive, is
// kErrNotWorkbook; a file that holds no OpenDocument spreadsheet is
// NotOpenDocument, another engine's to read. A write to a locked cell of a
// protected table is kErrSheetProtected.
#ifndef SOLVANE_SHEET_ODS_ODS_ENGINE_H_
#define SOLVANE_SHEET_ODS_ODS_ENGINE_H_

#include <memory>
#include <string>
#include <string_view>

#include "sheet/engine.h"
#include "sheet/ods/content.h"
#include "sheet/patched.h"

namespace solvane::sheet {

using ods::NotOpenDocument;

class OdsWorkbooks : public PatchedWorkbooks {
 protected:
  std::unique_ptr<PatchedBook> Make(const std::string& full, std::string save_refusal,
                                    OpenedFile file) override;

 private:
  class Book;
};

// The engine's row of the table (sheet/engine.h): "ods". It takes a file
// that starts as an OpenDocument spreadsheet (a package whose first entry
// is "mimetype", or an XML document whose root declares the spreadsheet
// type), and a zip package whose mimetype entry, wherever it stands, names one; a
// package with a manifest is encrypted when an entry is, by the zip's own
// means or as the manifest says. What it declines may go to the office
// engine.
extern const EngineDescriptor kOdsEngine;

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_ODS_ODS_ENGINE_H_
