// The subcommands of solvane-cli. main() parses a subcommand's arguments with
// the options the subcommand knows and deals with usage errors and --help; the
// subcommand gets valid arguments and returns the exit status.
#ifndef SOLVANE_CLI_COMMANDS_H_
#define SOLVANE_CLI_COMMANDS_H_

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/engines.h"

namespace solvane::cli {

using Args = std::vector<std::string>;

// An option that takes a value, given as "--engine xls" or "--engine=xls".
struct ValuedOption {
  std::string_view name;
  std::string (*values)();  // what it takes, for the message: "auto, xls, ods, xlsx or office"
  bool (*valid)(std::string_view value);
};

// The options a subcommand knows besides -h and --help.
struct OptionSet {
  std::vector<std::string_view> flags;
  std::vector<ValuedOption> valued;
};

// `words` as a list: "auto, xls, ods, xlsx or office".
std::string AsList(const std::vector<std::string_view>& words);

// --engine and a word of sheet::EngineWords(), for the subcommands that open workbooks.
extern const ValuedOption kEngineOption;

// A subcommand's arguments. Every argument after "--" is an operand, also one
// that begins with a dash.
struct ParsedArgs {
  bool help = false;  // -h or --help came before any "--"
  std::vector<std::string> flags;
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> operands;

  bool Has(std::string_view flag) const;
};

// Parses `args` for `command`. An unknown option, an option without a valid
// value, or (unless help is asked for) no operand prints why on standard
// error, naming `operand` for the last, and gives nothing: a usage error.
std::optional<ParsedArgs> ParseArgs(const Args& args, const char* command, const OptionSet& options,
                                    const char* operand);

// The engine that --engine names; auto when it is not given.
sheet::EngineChoice EngineOption(const ParsedArgs& args);

// --files-from LIST ("-" for standard input) and --null, for the subcommands
// that open workbooks.
extern const ValuedOption kFilesFromOption;
inline constexpr std::string_view kNullFlag = "--null";

// The files a subcommand works on: its operands, then the names of the
// --files-from list, one a line (empty lines skipped, and the CR of a line
// that ends in CR LF dropped), or NUL-separated with --null. A list that
// cannot be read, or --null without a list, prints why on standard error and
// gives nothing: a usage error.
std::optional<std::vector<std::string>> FileOperands(const ParsedArgs& args, const char* command);

// Of `known`, the one nearest to `given`, a name mistyped or cut short
// ("--ts" gives "--tsv"); empty when none is near, or two are as near.
std::string Nearest(std::string_view given, const std::vector<std::string_view>& known);

// Whether the name of `file` carries a run's stamp, "pMM_DD_YYYY_HH_MM_SS"
// right before the first dot of its name (or at its end): the name a run
// gives its copy.
bool CarriesRunStamp(const std::string& file);

int Run(const ParsedArgs& args);
int Check(const ParsedArgs& args);
// How check reports: lines for people, --tsv lines, or --json objects.
enum class CheckFormat { kText, kTsv, kJson };
// The work of Check on `files`, through `engine`; its exit status.
int CheckFiles(const std::vector<std::string>& files, sheet::Workbooks& engine, CheckFormat format);
int Explain(const ParsedArgs& args);

inline constexpr int kExitUsage = 2;

// Output shared by the subcommands.

// A value kept on its line: backslash, tab and line breaks are escaped as
// \\, \t, \n and \r, any other control character and a byte that is not
// part of well-formed UTF-8 as \xHH, as every message shows a file name.
// On Windows, where the backslash separates folders, it stays as it is.
std::string EscapeTsv(std::string_view text);

// A message kept on its line and harmless to a terminal: tab, line breaks
// and the other control characters escaped as EscapeTsv escapes them. The
// names in a message already show their bytes that are not UTF-8 as \xHH,
// so a backslash stays as it is.
std::string EscapeControls(std::string_view text);

// Says on standard error that `file` failed: "solvane-cli: FILE: error N:
// DESCRIPTION", the name's bytes that are not UTF-8 shown as \xHH and its
// control characters as EscapeTsv shows them, those of the description as
// EscapeControls does. Every subcommand reports a file it could not do so.
void PrintFileError(const std::string& file, int number, const std::string& description);

// Prints `object` on a line of standard output. A string that is not
// well-formed UTF-8 (a file name is any bytes) has each bad byte replaced by
// U+FFFD, so that the line is always valid JSON.
// Objects keep their keys in the order given, "file" first.
using Json = nlohmann::ordered_json;
void PrintJson(const Json& object);

// {"file": FILE, "ok": false, "error": N, "message": DESCRIPTION}, for a file
// that failed.
Json FileErrorJson(const std::string& file, int number, const std::string& description);

// Where `code` stops fitting, for people: the character at the 1-based
// `position` (in UTF-16 code units) that could not be placed, or that the code
// ended where the pattern needed more, with the position.
std::string DescribeMisfit(std::u16string_view code, int position);

}  // namespace solvane::cli

#endif  // SOLVANE_CLI_COMMANDS_H_
