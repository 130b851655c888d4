#include "platform/terminal.h"

#include <windows.h>

namespace solvane::platform {

bool StandardOutputIsTerminal() {
  // A console answers for its mode; a file or a pipe does not. A console
  // that can redraw a line is asked to take the codes that do.
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) {
    return false;
  }
  ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

}  // namespace solvane::platform
