// The subcommands of solvane-cli. Each takes the arguments after its name and
// returns the exit status: 0 done, 1 a file failed, 2 a usage error.
#ifndef SOLVANE_CLI_COMMANDS_H_
#define SOLVANE_CLI_COMMANDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::cli {

using Args = std::vector<std::string>;

// A subcommand's arguments: its one flag, and the operands. Every argument
// after "--" is an operand, also one that begins with a dash.
struct ParsedArgs {
  bool flag = false;
  std::vector<std::string> operands;
};

// Parses `args` for `command`, which knows the one option `flag`. An unknown
// option or no operand prints why (naming `operand` for the latter) and
// gives nothing.
std::optional<ParsedArgs> ParseArgs(const Args& args, const char* command, std::string_view flag,
                                    const char* operand);

int Explain(const Args& args);
int Run(const Args& args);

inline constexpr int kExitUsage = 2;

}  // namespace solvane::cli

#endif  // SOLVANE_CLI_COMMANDS_H_
