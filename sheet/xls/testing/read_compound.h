// The compound file at a path, for tests: the engine reads the picked file
// itself and hands its bytes to ReadCompoundFileFromBytes.
#ifndef SOLVANE_SHEET_XLS_TESTING_READ_COMPOUND_H_
#define SOLVANE_SHEET_XLS_TESTING_READ_COMPOUND_H_

#include <string>

#include "sheet/compound/compound_file.h"
#include "sheet/testing/test_files.h"

namespace solvane::sheet {

inline CompoundFile ReadCompoundFile(const std::string& path) {
  return ReadCompoundFileFromBytes(testing_files::Bytes(path), "The file \"" + path + "\"");
}

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_XLS_TESTING_READ_COMPOUND_H_
