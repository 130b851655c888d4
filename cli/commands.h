// The subcommands of solvane-cli. Each takes the arguments after its name and
// returns the exit status: 0 done, 1 a file failed, 2 a usage error.
#ifndef SOLVANE_CLI_COMMANDS_H_
#define SOLVANE_CLI_COMMANDS_H_

#include <string>
#include <vector>

namespace solvane::cli {

using Args = std::vector<std::string>;

int Explain(const Args& args);
int Run(const Args& args);

inline constexpr int kExitUsage = 2;

}  // namespace solvane::cli

#endif  // SOLVANE_CLI_COMMANDS_H_
