// The checks a path passes before the office is given it: a workbook to
// read must be a readable, non-empty regular file that is not encrypted; a
// new file must not exist, in a folder that exists and can be written. Each
// gives the full path as the file system resolves it, or throws
// solvane::Error saying what is wrong.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_FILES_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_FILES_H_

#include <rtl/ustring.hxx>
#include <string>

namespace solvane::sheet::office {

// The full path of a workbook to read; throws when there is no such file
// and when it is empty. An encrypted file is refused before it comes here,
// by the engines' table (sheet/engines.h), or by the office when it asks
// for the password.
std::string CheckSource(const std::string& path);

// The full path of a new file; throws when it exists or its folder cannot
// take it.
std::string CheckTarget(const std::string& path);

// The file URL of the absolute `path`; kErrFileNotFound when it has none.
rtl::OUString UsableFileUrl(const std::string& path);

}  // namespace solvane::sheet::office

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_FILES_H_
