// solvane-cli: terrain code interpretation from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"

namespace {

struct Command {
  const char* name;
  const char* usage;
  const char* description;
  int (*function)(const solvane::cli::Args&);
};

constexpr Command kCommands[] = {
    {"run", "run [--verbose] FILE...",
     "interpret every code of sheet \"Codes\" into a time-stamped copy of each workbook",
     solvane::cli::Run},
    {"explain", "explain [--tsv] [--] CODE...", "show the cells the scanner writes for each code",
     solvane::cli::Explain},
};

int Usage() {
  std::fputs("usage: solvane-cli COMMAND [ARGS]\n\ncommands:\n", stderr);
  for (const Command& command : kCommands) {
    std::fprintf(stderr, "  %-30s %s\n", command.usage, command.description);
  }
  return solvane::cli::kExitUsage;
}

}  // namespace

namespace solvane::cli {

std::optional<ParsedArgs> ParseArgs(const Args& args, const char* command, std::string_view flag,
                                    const char* operand) {
  ParsedArgs parsed;
  bool options_done = false;
  for (const std::string& arg : args) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == flag) {
      parsed.flag = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(
          stderr, "solvane-cli %s: unknown option %s (put a %s that begins with a dash after --)\n",
          command, arg.c_str(), operand);
      return std::nullopt;
    } else {
      parsed.operands.push_back(arg);
    }
  }
  if (parsed.operands.empty()) {
    std::fprintf(stderr, "solvane-cli %s: no %s given\n", command, operand);
    return std::nullopt;
  }
  return parsed;
}

}  // namespace solvane::cli

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) == 0) {
      const solvane::cli::Args args(argv + 2, argv + argc);
      const int status = command.function(args);
      if (status == solvane::cli::kExitUsage) {
        std::fprintf(stderr, "usage: solvane-cli %s\n", command.usage);
      }
      return status;
    }
  }
  return Usage();
}
