// The one argument parser of the subcommands.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "sheet/names.h"

namespace solvane::cli {

// Sorts a subcommand's words into flags, values and operands, and answers questions about the
// result. ParseArgs comes first: it passes every value through its option's own check, which lets
// EngineOption unwrap without testing, and FileOperands then adds the names of a list file to the
// operands. Both parsing steps report failure as nullopt, after a message on standard error.
// Nearest and AsList supply wording for those messages, while CarriesRunStamp stands apart and
// judges a file by its name alone.
std::string AsList(const std::vector<std::string_view>& words) {
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
    list += words[i];
  }
  return list;
}

// The words are fetched by a call, so they are put together only when a message needs them.
const ValuedOption kEngineOption = {
    "--engine", [] { return AsList(sheet::EngineWords()); },
    [](std::string_view value) { return sheet::ParseEngineChoice(value).has_value(); }};

// Only an empty name is refused here; whether the list can be read shows in FileOperands.
const ValuedOption kFilesFromOption = {
    "--files-from", [] { return std::string("a file listing workbooks, or - for standard input"); },
    [](std::string_view value) { return !value.empty(); }};

namespace {

// Reads all of `in`; false, with errno set, when a read fails.
bool ReadAll(std::FILE* in, std::string& text) {
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  // fread returns 0 both at the end and on an error, and only ferror tells them apart.
  return std::ferror(in) == 0;
}

}  // namespace

// Operands come first, then the listed names in list order, with duplicates kept.
std::optional<std::vector<std::string>> FileOperands(const ParsedArgs& args, const char* command) {
  std::vector<std::string> files = args.operands;
  const auto list = args.values.find(kFilesFromOption.name);
  const bool null = args.Has(kNullFlag);
  if (list == args.values.end()) {
    if (null) {
      std::fprintf(stderr, "solvane-cli %s: --null goes with --files-from\n", command);
      return std::nullopt;
    }
    return files;
  }
  const std::string& name = list->second;
  std::string text;
  bool read = false;
  int error = 0;
  if (name == "-") {
    read = ReadAll(stdin, text);
    error = errno;
  } else if (std::FILE* in = std::fopen(name.c_str(), "rb")) {
    read = ReadAll(in, text);
    // Taken before fclose, which may change errno.
    error = errno;
    std::fclose(in);
  } else {
    error = errno;
  }
  if (!read) {
    std::fprintf(stderr, "solvane-cli %s: --files-from: cannot read the list \"%s\": %s\n", command,
                 EscapeTsv(name == "-" ? "standard input" : name).c_str(), std::strerror(error));
    return std::nullopt;
  }
  const char separator = null ? '\0' : '\n';
  // Empty entries are skipped and the last name needs no separator: "a\n\nb" gives "a" (start 0,
  // end 1), nothing at 2, then "b" from 3 to the end.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::size_t length = end - start;
    // A list saved by a Windows editor ends its lines in CR LF.
    if (!null && length > 0 && text[end - 1] == '\r') --length;
    if (length > 0) files.push_back(text.substr(start, length));
    start = end + 1;
  }
  // May be empty: ParseArgs accepts --files-from without operands, and an empty list adds none.
  return files;
}

std::string Nearest(std::string_view given, const std::vector<std::string_view>& known) {
  // The edit distance (insertions, deletions, changes) to each, the option
  // that `given` begins or is begun by counting as near.
  std::string_view best;
  std::size_t best_distance = std::string_view::npos;
  bool tie = false;
  for (const std::string_view candidate : known) {
    // One row of the edit-distance table, updated in place: after pass i, row[j] is the distance
    // from the first i characters of `given` to the first j of `candidate`.
    std::vector<std::size_t> row(candidate.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= given.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= candidate.size(); ++j) {
        // Kept before it is overwritten, as the next column needs it as its diagonal.
        const std::size_t above = row[j];
        row[j] = std::min(
            {row[j] + 1, row[j - 1] + 1, diagonal + (given[i - 1] == candidate[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    std::size_t distance = row.back();
    // "--eng" is three insertions from "--engine" and would be too far; as its beginning it counts
    // as 1. The length test keeps out "--", the name in "--=x", which begins every long option.
    if (given.size() > 2 && (candidate.starts_with(given) || given.starts_with(candidate))) {
      distance = std::min<std::size_t>(distance, 1);
    }
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
      tie = false;
    } else if (distance == best_distance) {
      // Two equally near names give no suggestion, unless a later one is strictly nearer and
      // clears the mark.
      tie = true;
    }
  }
  // Near is at most two edits, and at most half the name.
  if (tie || best_distance > 2 || best_distance * 2 > given.size()) return {};
  return std::string(best);
}

bool CarriesRunStamp(const std::string& file) {
  // "p" and the stamp: two digits, "_", two, "_", four, then "_" and two,
  // three times.
  static constexpr std::string_view kPattern = "p99_99_9999_99_99_99";
  const std::string name = sheet::FileNameOf(sheet::WithoutTrailingSlashes(file));
  // A view into `name`, which must outlive it. Without a dot, find gives npos and the whole name
  // is kept.
  const std::string_view base = std::string_view(name).substr(0, name.find('.'));
  if (base.size() < kPattern.size()) return false;
  // Only the last 20 characters count, and only their shape: "p99_99_9999_99_99_99" passes, though
  // it is no date.
  const std::string_view stamp = base.substr(base.size() - kPattern.size());
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    const bool fits = kPattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0
                                         : stamp[i] == kPattern[i];
    if (!fits) return false;
  }
  return true;
}

bool ParsedArgs::Has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

sheet::EngineChoice EngineOption(const ParsedArgs& args) {
  const auto it = args.values.find(kEngineOption.name);
  if (it == args.values.end()) return {};
  return sheet::ParseEngineChoice(it->second).value();  // checked by ParseArgs
}

// Help does not end the parse: a later bad option still fails, but a missing operand no longer
// does.
std::optional<ParsedArgs> ParseArgs(const Args& args, const char* command, const OptionSet& options,
                                    const char* operand) {
  ParsedArgs parsed;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is an operand, as is everything after "--".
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
    // Flags were compared whole, so a flag written with "=" gets here and is refused as unknown
    // unless a valued option has that name.
    const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
    const auto valued = std::find_if(options.valued.begin(), options.valued.end(),
                                     [&](const ValuedOption& o) { return o.name == name; });
    if (valued == options.valued.end()) {
      std::vector<std::string_view> known = options.flags;
      for (const ValuedOption& o : options.valued) known.push_back(o.name);
      known.push_back("--help");
      const std::string nearest = Nearest(name, known);
      std::fprintf(stderr,
                   "solvane-cli %s: unknown option %s%s%s (put a %s that begins with a "
                   "dash after --)\n",
                   command, EscapeTsv(arg).c_str(), nearest.empty() ? "" : "; did you mean ",
                   nearest.empty() ? "" : (nearest + "?").c_str(), operand);
      return std::nullopt;
    }
    std::string value;
    if (name.size() < arg.size()) {
      // Only the first "=" splits: "--files-from=a=b" names "a=b".
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next word even if it begins with a dash, which lets "--files-from -" work.
      value = args[++i];
    } else {
      std::fprintf(stderr, "solvane-cli %s: %s needs a value: %s\n", command, arg.c_str(),
                   valued->values().c_str());
      return std::nullopt;
    }
    if (!valued->valid(value)) {
      std::fprintf(stderr, "solvane-cli %s: %s takes %s, not \"%s\"\n", command,
                   std::string(name).c_str(), valued->values().c_str(), value.c_str());
      return std::nullopt;
    }
    // A repeated option keeps its last value, though each one had to be valid.
    parsed.values[std::string(name)] = value;
  }
  // A list of files may name them all.
  if (parsed.operands.empty() && !parsed.help && !parsed.values.contains(kFilesFromOption.name)) {
    std::fprintf(stderr, "solvane-cli %s: no %s given\n", command, operand);
    return std::nullopt;
  }
  return parsed;
}

}  // namespace solvane::cli
