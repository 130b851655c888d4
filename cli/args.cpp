// The one argument parser of the subcommands.
#include <algorithm>
#include <cstdio>

#include "cli/commands.h"

namespace solvane::cli {

const ValuedOption kEngineOption = {"--engine", "auto, xls, xlsx or office", [](std::string_view value) {
                                      return sheet::ParseEngineChoice(value).has_value();
                                    }};

bool ParsedArgs::Has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

sheet::EngineChoice EngineOption(const ParsedArgs& args) {
  const auto it = args.values.find(kEngineOption.name);
  if (it == args.values.end()) return sheet::EngineChoice::kAuto;
  return sheet::ParseEngineChoice(it->second).value();  // checked by ParseArgs
}

std::optional<ParsedArgs> ParseArgs(const Args& args, const char* command, const OptionSet& options,
                                    const char* operand) {
  ParsedArgs parsed;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    if (std::find(options.flags.begin(), options.flags.end(), arg) != options.flags.end()) {
      if (!parsed.Has(arg)) parsed.flags.push_back(arg);
      continue;
    }
    const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
    const auto valued = std::find_if(options.valued.begin(), options.valued.end(),
                                     [&](const ValuedOption& o) { return o.name == name; });
    if (valued == options.valued.end()) {
      std::fprintf(
          stderr, "solvane-cli %s: unknown option %s (put a %s that begins with a dash after --)\n",
          command, arg.c_str(), operand);
      return std::nullopt;
    }
    std::string value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      std::fprintf(stderr, "solvane-cli %s: %s needs a value: %s\n", command, arg.c_str(),
                   std::string(valued->values).c_str());
      return std::nullopt;
    }
    if (!valued->valid(value)) {
      std::fprintf(stderr, "solvane-cli %s: %s takes %s, not \"%s\"\n", command,
                   std::string(name).c_str(), std::string(valued->values).c_str(), value.c_str());
      return std::nullopt;
    }
    parsed.values[std::string(name)] = value;
  }
  if (parsed.operands.empty() && !parsed.help) {
    std::fprintf(stderr, "solvane-cli %s: no %s given\n", command, operand);
    return std::nullopt;
  }
  return parsed;
}

}  // namespace solvane::cli
