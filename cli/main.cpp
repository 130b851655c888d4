// solvane-cli: terrain code interpretation from the command line.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "sheet/cleanup.h"

namespace {

using solvane::cli::kEngineOption;
using solvane::cli::kFilesFromOption;
using solvane::cli::kNullFlag;
using solvane::cli::kExitUsage;

struct Command {
  const char* name;
  const char* usage;
  const char* description;
  const char* details;  // what --help adds: more on what it does, and the options
  const char* exit_status;
  solvane::cli::OptionSet options;
  const char* operand;
  int (*function)(const solvane::cli::ParsedArgs&);
};

const char kEngineHelp[] =
    "  --engine ENGINE  what reads the workbooks: auto (the default: Solvane itself for\n"
    "                   Excel files, .xls and .xlsx, LibreOffice for the others), xls,\n"
    "                   xlsx or office\n"
    "  --files-from LIST\n"
    "                   the workbooks named in LIST as well, one a line, after those\n"
    "                   of the command line; - reads the list from standard input\n"
    "  --null           the names of LIST are separated by NUL bytes, not lines\n";

const solvane::cli::ValuedOption kOutputDirOption = {
    "--output-dir", "a folder", [](std::string_view value) { return !value.empty(); }};

const Command kCommands[] = {
    {"run",
     "run [--verbose] [--json] [--engine ENGINE] [--output-dir DIR] [OPTION...] [--] FILE...",
     "interpret every code of sheet \"Codes\" into a time-stamped copy of each workbook",
     "The copy lands beside the workbook; the workbook itself is never written.\n"
     "A file whose name carries a run's stamp (NAMEpMM_DD_YYYY_HH_MM_SS.ext) is a\n"
     "copy a run made, and is skipped with a note.\n"
     "\noptions:\n"
     "  --verbose        print the message of every code row, one line each\n"
     "  --json           print one JSON object a line per file, and nothing else:\n"
     "                   {\"file\", \"ok\": true, \"copy\", \"code_rows\", \"check_code_rows\",\n"
     "                   \"first_check_code_row\" (null when none)}, or {\"file\",\n"
     "                   \"ok\": false, \"error\", \"message\"}, or {\"file\", \"skipped\":\n"
     "                   \"copy\"}"
     " (an error is said on standard error as well)\n"
     "  --output-dir DIR put the copies in the folder DIR, not beside each workbook\n"
     "  --include-copies run files whose names carry a run's stamp as well\n",
     "exit status: 0 every file succeeded, 1 any failed, 2 a usage error\n",
     {{"--verbose", "--json", "--include-copies", kNullFlag},
      {kEngineOption, kOutputDirOption, kFilesFromOption}},
     "workbook",
     solvane::cli::Run},
    {"check",
     "check [--tsv] [--json] [--engine ENGINE] [OPTION...] [--] FILE...",
     "list the codes of each workbook that do not fit, and where, writing nothing",
     "Prints a line per code that does not fit (file, row, code, the character that\n"
     "could not be placed) and a line per file; nothing is written anywhere.\n"
     "\noptions:\n"
     "  --tsv            only FILE<TAB>ROW<TAB>POSITION<TAB>CODE lines, one per misfit;\n"
     "                   POSITION counts UTF-16 code units of the code without spaces\n"
     "  --json           one JSON object a line: {\"file\", \"row\", \"position\", \"code\"}\n"
     "                   per misfit, {\"file\", \"ok\": true, \"code_rows\", \"misfits\"} per\n"
     "                   file, {\"file\", \"ok\": false, \"error\", \"message\"} per file that\n"
     "                   cannot be checked (said on standard error as well); not with\n"
     "                   --tsv\n",
     "exit status: 0 every code fits, 1 some code does not fit, 2 a usage error or a\n"
     "workbook that cannot be checked (the reason goes to standard error)\n",
     {{"--tsv", "--json", kNullFlag}, {kEngineOption, kFilesFromOption}},
     "workbook",
     solvane::cli::Check},
    {"explain",
     "explain [--tsv] [--] CODE...",
     "show the cells the scanner writes for each code",
     "Cleans and classifies each code as a run reads column A, and shows the cell\n"
     "each element goes to; for a code that does not fit, where it stops.\n"
     "\noptions:\n"
     "  --tsv            COLUMN<TAB>number|text<TAB>VALUE lines, an empty line after\n"
     "                   each code, #blank, #end or #header for an argument that is no code\n",
     "exit status: 0, 1 for a code longer than a cell holds, 2 a usage error\n",
     {{"--tsv"}, {}},
     "code",
     solvane::cli::Explain},
};

void PrintToolUsage(std::FILE* out) {
  std::fputs(
      "usage: solvane-cli COMMAND [ARGS]\n"
      "       solvane-cli help [COMMAND]\n"
      "       solvane-cli --version\n\ncommands:\n",
      out);
  for (const Command& command : kCommands) {
    std::fprintf(out, "  %s\n      %s\n", command.usage, command.description);
  }
}

int ToolHelp() {
  std::fputs("Interprets the terrain classification codes of sheet \"Codes\" of a workbook.\n\n",
             stdout);
  PrintToolUsage(stdout);
  std::fputs(
      "\nCodes that begin with a dash, and file names that do, go after \"--\".\n"
      "With --json, a file name that is not UTF-8 has each bad byte replaced by U+FFFD.\n"
      "\"solvane-cli COMMAND --help\" describes a command; \"man solvane-cli\" tells all.\n",
      stdout);
  return 0;
}

int CommandHelp(const Command& command) {
  std::string description = command.description;
  description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
  std::printf("usage: solvane-cli %s\n\n%s.\n%s", command.usage, description.c_str(),
              command.details);
  if (!command.options.valued.empty()) std::fputs(kEngineHelp, stdout);
  std::printf("  -h, --help       show this help\n\n%s", command.exit_status);
  return 0;
}

int UsageError(const char* why, const char* what) {
  if (why != nullptr) std::fprintf(stderr, "solvane-cli: %s%s\n", why, what);
  PrintToolUsage(stderr);
  return kExitUsage;
}

const Command* Find(const char* name) {
  for (const Command& command : kCommands) {
    if (std::strcmp(name, command.name) == 0) return &command;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A signal ends the office with us and removes what it and a save left.
  solvane::cleanup::EndOnSignals();
  if (argc < 2) return UsageError(nullptr, "");
  const char* first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) return ToolHelp();
  if (std::strcmp(first, "--version") == 0) {
    std::printf("solvane-cli %s\n", SOLVANE_VERSION);
    return 0;
  }
  if (std::strcmp(first, "help") == 0) {
    if (argc == 2) return ToolHelp();
    if (argc > 3) return UsageError("help takes one command", "");
    const Command* command = Find(argv[2]);
    if (command == nullptr) return UsageError("no such command: ", argv[2]);
    return CommandHelp(*command);
  }
  const Command* command = Find(first);
  if (command == nullptr) {
    return UsageError(first[0] == '-' ? "unknown option " : "unknown command ", first);
  }
  const solvane::cli::Args args(argv + 2, argv + argc);
  const auto parsed =
      solvane::cli::ParseArgs(args, command->name, command->options, command->operand);
  if (!parsed) {
    std::fprintf(stderr, "usage: solvane-cli %s\n(\"solvane-cli %s --help\" for more)\n",
                 command->usage, command->name);
    return kExitUsage;
  }
  if (parsed->help) return CommandHelp(*command);
  return command->function(*parsed);
}
