// What the content reader's and rewriter's table tests share: a content
// part made of a table's literal rows, and writes given as cells and values.
#ifndef SOLVANE_SHEET_ODS_CONTENT_TEST_SUPPORT_H_
#define SOLVANE_SHEET_ODS_CONTENT_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "sheet/ods/content.h"
#include "sheet/testing/pending_writes.h"

namespace solvane::sheet::ods::testing {

inline const std::string kHead =
    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3">)"
    R"(<office:body><office:spreadsheet>)";
// A text element before the table, so that the root's binding of the text
// prefix is the one paragraphs use.
inline const std::string kTextUsed = "<text:sequence-decls/>";
inline const std::string kTable = R"(<table:table table:name="Codes">)";
inline const std::string kTail =
    "</table:table></office:spreadsheet></office:body></office:document-content>";

// The content part whose table "Codes" holds `rows` (its columns and rows,
// as written); `text_used` puts a text element before it.
inline std::string ContentOf(const std::string& rows, bool text_used = true) {
  return kHead + (text_used ? kTextUsed : "") + kTable + rows + kTail;
}

inline Content Read(const std::string& rows, bool text_used = true) {
  return Content(ContentOf(rows, text_used), "The document \"t.ods\"", "content.xml", false);
}

using testing_files::Pending;
using testing_files::Write;

}  // namespace solvane::sheet::ods::testing

#endif  // SOLVANE_SHEET_ODS_CONTENT_TEST_SUPPORT_H_
