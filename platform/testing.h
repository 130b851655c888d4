// What the tests need of the system beyond the program's own file work: run
// a program and take what it writes, open a file or device to write to (a device
// whose writes fail, to see a failure reported), a file in memory, and the
// memory the process took at its peak.
// Nothing of the programs calls these.
#ifndef SOLVANE_PLATFORM_TESTING_H_
#define SOLVANE_PLATFORM_TESTING_H_

#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"

namespace solvane::platform {

// What a program RunCapturing ran did.
struct Captured {
  // Whether it could be started at all; `output` then says why not.
  bool started = false;
  // Whether it ended by itself (not killed), and its exit status then.
  bool exited = false;
  int status = 0;
  std::string output;  // its standard output and standard error together
};

// Runs `program` (a path; no search is made) with `args`, with standard
// input from the null device and standard output and error into one pipe
// read to its end, in this process's environment, and waits for it to end.
// Under Wine, a `program` named from the root with "/" is one of the host:
// the arguments that are Windows paths reach it as their Unix names.
Captured RunCapturing(const std::string& program, const std::vector<std::string>& args);

// Opens the existing file or device at `path` to read and to write from
// its start, neither creating nor truncating it ("/dev/full", whose writes
// fail as a full disk does); closed on failure, `error` then saying why.
File OpenToReadAndWrite(const std::string& path, std::error_code& error);

// The peak resident size of this process since the last call, in MiB: Linux
// starts the peak afresh when asked to. Where the system cannot, the
// process's peak it is.
long PeakResidentSinceLastMiB();

// A new file that lives in memory only, open to read and write, with no
// name in any folder; it is gone when closed. Closed on failure, `error`
// then saying why.
File MemoryFile(std::error_code& error);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_TESTING_H_
