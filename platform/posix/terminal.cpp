/*
 * Asks isatty about standard output; a failed query counts as no terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace solvane::platform {

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

}  // namespace solvane::platform
