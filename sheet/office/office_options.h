// How the office engine runs LibreOffice: where the program is, and how long
// it may take to start and to answer one call.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_OPTIONS_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_OPTIONS_H_

#include <chrono>
#include <string>

namespace solvane::sheet {

struct OfficeOptions {
  // The folder of the office program (soffice.bin); empty: the installed
  // LibreOffice, found without help. Our own side of the bridge always
  // uses the UNO runtime of the installed one.
  std::string program_dir;
  // How long the office may take to start and accept the connection.
  std::chrono::milliseconds start_timeout{60'000};
  // How long one operation may wait for the office before the process is
  // killed and the operation fails with kErrEngineLost.
  std::chrono::milliseconds call_timeout{120'000};
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_OPTIONS_H_
