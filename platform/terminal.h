// What the program's standard streams are connected to.
#ifndef SOLVANE_PLATFORM_TERMINAL_H_
#define SOLVANE_PLATFORM_TERMINAL_H_

namespace solvane::platform {

// Whether standard output is a terminal (a console) a person reads, rather
// than a file or a pipe: only a terminal is sent the codes that redraw a
// line. Whether the terminal understands them is the caller's to judge
// (from TERM).
bool StandardOutputIsTerminal();

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_TERMINAL_H_
