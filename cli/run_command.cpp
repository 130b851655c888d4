#include <cstdio>

#include "cli/commands.h"

namespace solvane::cli {

int Run(const Args&) {
  std::fputs("solvane-cli run: not built yet\n", stderr);
  return 1;
}

}  // namespace solvane::cli
