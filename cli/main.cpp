// solvane-cli: terrain code interpretation from the command line.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "sheet/cleanup.h"
#include "sheet/engine.h"
#include "sheet/engines.h"
#include "sheet/remedies.h"

namespace {

using solvane::cli::kEngineOption;
using solvane::cli::kExitUsage;
using solvane::cli::kFilesFromOption;
using solvane::cli::kNullFlag;

// The help is the one description of the command line: the manual page is
// made from the tool's --help by help2man (man/CMakeLists.txt), so its lines
// keep the form help2man reads: "Usage:" and "  or:" lines, "Name:" headings,
// and entries with the tag indented by two and the text at kTextColumn, or on
// the next line when the tag is too long.
constexpr std::size_t kTextColumn = 22;
// Counts bytes, the newline aside. PrintWrapped breaks before a word that would bring the line to
// this number, so wrapped lines hold at most 79 unless a single word is longer.
constexpr std::size_t kLineWidth = 80;

// One row of the command table. main finds it by name, has the arguments parsed by its options and
// operand, and calls its function; the other texts go only into help and usage output. An option
// has to be in `options` to be parsed and in kOptions to be shown in the help, so a change to one
// needs the same change to the other.
struct Command {
  const char* name;
  const char* usage;
  const char* description;  // a phrase: the list of commands and the first line of its help
  const char* details;      // sentences: what else a user needs to know of it
  const char* exit_status;
  solvane::cli::OptionSet options;
  const char* operand;
  int (*function)(const solvane::cli::ParsedArgs&);
};

// Its test refuses only an empty value. Whether the folder exists is looked at later, by the run
// command itself, which then ends with the usage status.
const solvane::cli::ValuedOption kOutputDirOption = {
    "--output-dir", [] { return std::string("a folder"); },
    [](std::string_view value) { return !value.empty(); }};

// The order of these rows is tied to the command bits below: row 0 is kRun (1), row 1 is kCheck
// (2), row 2 is kExplain (4). CommandBit and PrintOptions work the bit out from the index, so a
// row moved or put in between would show options, statuses and error numbers under the wrong
// command.
const Command kCommands[] = {
    {"run",
     "run [--verbose] [--json] [--engine ENGINE] [--output-dir DIR] [OPTION...] [--] FILE...",
     "interpret every code of sheet \"Codes\" into a time-stamped copy of each workbook",
     "The copy lands beside the workbook, or in the folder --output-dir names; the "
     "workbook itself is never written, and no file is overwritten. A file whose name "
     "carries a run's stamp (NAMEpMM_DD_YYYY_HH_MM_SS.ext) is a copy a run made: it is "
     "skipped with a note, unless --include-copies. A workbook named more than once (the "
     "same file, also by another path or a link) is run once, and skipped with a note "
     "where it is named again. A run that fails after making its copy removes that copy, "
     "which holds only the workbook's content, and says so; so does a run stopped by "
     "Ctrl-C or a signal before its copy is saved. A run over several files ends with a "
     "line of totals on standard error.",
     "0 every file succeeded (a skipped file is no failure), 1 any failed, 2 a usage error",
     {{"--verbose", "--json", "--include-copies", kNullFlag},
      {kEngineOption, kOutputDirOption, kFilesFromOption}},
     "workbook",
     solvane::cli::Run},
    {"check",
     "check [--tsv] [--json] [--engine ENGINE] [OPTION...] [--] FILE...",
     "list the codes of each workbook that do not fit, and where, writing nothing",
     "Prints a line per code that does not fit (file, row, code, the character that could "
     "not be placed and its position) and a line per file; the workbook is opened "
     "read-only, and nothing is written anywhere.",
     "0 every code fits, 1 some code does not fit, 2 a usage error or a workbook that "
     "cannot be checked, or that a run would fail on at once, such as one whose sheet "
     "\"Codes\" is protected with the cells a run writes locked (the reason goes to "
     "standard error, and the next file is checked)",
     {{"--tsv", "--json", kNullFlag}, {kEngineOption, kFilesFromOption}},
     "workbook",
     solvane::cli::Check},
    {"explain",
     "explain [--tsv] [--] CODE...",
     "show the cells the scanner writes for each code",
     "Cleans and classifies each code as a run reads column A, and shows the cell each "
     "element goes to, with the slot its column stands for; for a code that does not fit, "
     "where it stops. No workbook is read or written.",
     "0, 1 for a code longer than a cell holds, 2 a usage error",
     {{"--tsv"}, {}},
     "code",
     solvane::cli::Explain},
};

// Which commands an option is for.
enum : unsigned { kRun = 1, kCheck = 2, kExplain = 4, kEveryCommand = 7, kToolOnly = 8 };

// Also the row type of kSignalStatuses and kErrors, where the tag is a number. `commands` is a set
// of the bits above. One tag may have several rows with different bits, as --tsv has for check and
// for explain, when its meaning differs by command.
struct OptionHelp {
  const char* tag;  // the option as it is written, with its value: "--engine ENGINE"
  unsigned commands;
  const char* text;
};

// A macro and not a constant, because only string literals join with their neighbours into one
// `const char*` entry at compile time.
#define SOLVANE_JSON_NAMES "; a byte of a file name that is not UTF-8 is written as U+FFFD"

// The help of --engine, with the engines of the table: the in-process ones
// and the fallback.
std::string EngineHelp() {
  std::string fallback;
  std::vector<std::string_view> names;
  for (const solvane::sheet::EngineDescriptor* engine : solvane::sheet::Engines()) {
    // An engine without a probe cannot tell a workbook's format by its content, so it is taken as
    // the fallback. Were there several such engines, the last would be the one named.
    if (engine->probe == nullptr) {
      fallback = engine->name;
    } else {
      names.emplace_back(engine->name);
    }
  }
  return "what reads and writes the workbooks: auto (the default) hands each workbook to the "
         "embedded engine for its format, told apart by content, and to LibreOffice what that "
         "declines; " +
         solvane::cli::AsList(names) + " uses that embedded engine only; " + fallback +
         " uses LibreOffice only";
}

// kOptions keeps the c_str() of this string, so it has to live as long as the program and be
// defined above that table: objects of one source file are initialized in the order they stand.
// EngineHelp therefore runs before main.
const std::string kEngineHelp = EngineHelp();

// PrintOptions prints the rows in this order and leaves out those that share no bit with the
// commands asked for. A row with kToolOnly alone, such as --version, appears only in the help of
// the whole tool.
const OptionHelp kOptions[] = {
    {"--verbose", kRun, "print the message of every code row, on a line of its own"},
    {"--tsv", kCheck,
     "print only FILE<TAB>ROW<TAB>POSITION<TAB>CODE lines, one per code that does not fit; "
     "POSITION counts UTF-16 code units of the code without its spaces"},
    {"--tsv", kExplain,
     "print COLUMN<TAB>number|text<TAB>VALUE lines, an empty line after each code, and "
     "#blank, #end or #header for an argument that is no code"},
    {"--json", kRun,
     "print one JSON object a line per file, then one of totals, and nothing else: "
     "{\"file\", \"ok\": true, \"copy\", \"code_rows\", \"check_code_rows\", "
     "\"first_check_code_row\" (null when none), \"open_elsewhere\", \"notes\" (what the "
     "copy could not keep)}, {\"file\", \"ok\": "
     "true, \"skipped\": \"copy\"}, {\"file\", \"ok\": true, \"skipped\": \"same\", "
     "\"same_as\"}, or {\"file\", \"ok\": false, \"error\", \"message\", \"copy\" (null when "
     "none was made), \"copy_removed\", \"open_elsewhere\"} (the error is said on standard "
     "error as well); last {\"summary\": {\"files\", \"copies\", \"check_code_rows\", "
     "\"failed\", \"skipped\"}}" SOLVANE_JSON_NAMES},
    {"--json", kCheck,
     "print one JSON object a line: {\"file\", \"row\", \"position\", \"code\"} per code that "
     "does not fit, {\"file\", \"ok\": true, \"code_rows\", \"misfits\"} per file, {\"file\", "
     "\"ok\": false, \"error\", \"message\"} per file that cannot be checked (said on "
     "standard error as well); not with --tsv" SOLVANE_JSON_NAMES},
    {"--output-dir DIR", kRun,
     "put the copies in the folder DIR, which must exist, instead of beside each workbook; "
     "when different workbooks of the run share a file name, each of their copies goes "
     "into a subfolder of DIR named after the workbook's own folder (as cp --parents "
     "does), made as needed: its path under the current folder when all of them lie "
     "there (siteA/codes.xls to DIR/siteA/), else its full path from the root"},
    {"--include-copies", kRun, "run files whose names carry a run's stamp as well"},
    {"--engine ENGINE", kRun | kCheck, kEngineHelp.c_str()},
    {"--files-from LIST", kRun | kCheck,
     "the workbooks named in LIST as well, one a line (a line may end in CR LF), after "
     "those of the command line; - reads the list from standard input"},
    {"--null", kRun | kCheck, "the names of LIST are separated by NUL bytes, not lines"},
    {"-h, --help", kEveryCommand | kToolOnly, "print this help and exit"},
    {"--version", kToolOnly, "print the program's name and version, and exit"},
    {"--", kEveryCommand,
     "end the options: every argument after it is a file or a code, also one that begins "
     "with a dash"},
};

#undef SOLVANE_JSON_NAMES

// This and the next macro hold the texts that both builds need, so that the two branches of
// kFormats can join them with their own literals.
#define SOLVANE_EMBEDDED_FORMATS                                                        \
  "The embedded engines read and write Excel 97-2003 workbooks (.xls), Excel 2007 and " \
  "later (.xlsx, .xlsm, .xltx, .xltm) and OpenDocument spreadsheets (.ods, and flat "   \
  ".fods). "
#define SOLVANE_DECLINED                                                                    \
  "Excel 95 and older workbooks, Excel Binary (.xlsb), Strict Open XML, a workbook with a " \
  "shared or array formula or a table header in the columns a run writes, and the other "   \
  "formats LibreOffice opens"
// The choice follows the build: without the office engine, the text must not tell the user to
// install packages that this build would not use.
const char* const kFormats =
    solvane::sheet::remedy::kOfficeEngineBuilt ? SOLVANE_EMBEDDED_FORMATS
        "LibreOffice Calc is needed only for what they decline: " SOLVANE_DECLINED
        ". It is optional: install the Debian "
        "packages libreoffice-calc-nogui and solvane-office for it."
                                               : SOLVANE_EMBEDDED_FORMATS
        "This build has no office engine (LibreOffice Calc) for "
        "what they decline: " SOLVANE_DECLINED ".";
#undef SOLVANE_DECLINED
#undef SOLVANE_EMBEDDED_FORMATS

// What ends the tool from outside, for every command that opens workbooks:
// the status a shell sees (128 and the signal's number).
const OptionHelp kSignalStatuses[] = {
    {"129", kRun | kCheck, "ended by SIGHUP (its terminal was closed)"},
    {"130", kRun | kCheck, "stopped by Ctrl-C (SIGINT)"},
    {"141", kRun | kCheck,
     "the reader of the output went away (a closed pipe, SIGPIPE): the batch ends there, "
     "with one message"},
    {"143", kRun | kCheck, "ended by SIGTERM"},
};
// Printed after the signal statuses, and by CommandHelp only when the command has such statuses.
const char kSignalEnd[] =
    "However the tool is ended, LibreOffice, if it was started, ends with it; a run's copy "
    "not saved yet is removed, and one saved is left and named.";

// The error numbers of "solvane-cli: FILE: error N: ..." lines and of --json.
const OptionHelp kErrors[] = {
    {"6", kRun | kCheck,
     "a code is longer than the 32767 characters a cell holds, or a count overflowed: "
     "shorten the code"},
    {"13", kRun | kCheck,
     "a cell of column A holds an error value (#N/A, #DIV/0!...), not a code: correct or "
     "clear that cell"},
    {"1001", kRun | kCheck,
     "LibreOffice could not be started: see that libreoffice-calc-nogui and solvane-office "
     "are installed and that LibreOffice runs"},
    {"1002", kRun | kCheck,
     "LibreOffice ended or stopped answering: run again; a workbook that fails so each "
     "time may be damaged"},
    {"1003", kRun | kCheck,
     "no such file, no file named, or it cannot be read: check the name and the rights"},
    {"1004", kRun | kCheck,
     solvane::sheet::remedy::kOfficeEngineBuilt
         ? "not a workbook that can be read, damaged, or one the embedded engines decline: "
           "the message says what to do (often: save it again from a spreadsheet program, or "
           "install solvane-office)"
         : "not a workbook that can be read, damaged, or one the embedded engines decline: "
           "the message says what to do (often: save it again from a spreadsheet program)"},
    {"1005", kRun | kCheck,
     "the workbook is encrypted (it needs a password to open): save a copy without the "
     "password and pick that"},
    {"1006", kRun,
     "the folder or file cannot be written (rights, a full disk, a read-only folder): free "
     "space, or put the copies elsewhere with --output-dir"},
    {"1007", kRun,
     "a file of the copy's name exists already, and is left as it is: wait a second and "
     "run again, or move that file"},
    {"1008", kRun | kCheck,
     "the workbook has no sheet \"Codes\": name the sheet that holds the codes \"Codes\""},
    {"1009", kRun | kCheck, "no open workbook has that name: a fault of Solvane's own; report it"},
    {"1010", kRun | kCheck, "a cell address names no cell: a fault of Solvane's own; report it"},
    {"1011", kRun | kCheck,
     "any other failure of the engine or the system (out of memory, for one): the message "
     "says which"},
    {"1012", kRun | kCheck,
     "sheet \"Codes\" has no row reading END in rows 1 to 32767: put END in column A below "
     "the last code"},
    {"1013", kRun | kCheck,
     "sheet \"Codes\" is protected and a cell the run writes is locked: unprotect the sheet "
     "(or unlock columns B to CE), save the workbook and run again"},
    {"1014", kRun,
     "a cell the run writes is part of an array formula or a data table: clear it or move "
     "it away from columns B to CE, save the workbook and run again"},
};

// Prints `text` from column `column` on, wrapped at kLineWidth, the first
// line going on from where `column` already is.
void PrintWrapped(std::string_view text, std::size_t column) {
  const std::string indent(column, ' ');
  std::size_t at = column;
  bool first = true;
  // Each turn takes one word off the front. Words are parted by single spaces; two in a row would
  // give an empty word and so print an additional space.
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    // The last word needs its own case: npos + 1 wraps round to 0, so substr would give the whole
    // text back and the loop would never end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The 1 stands for the space before the word. From column 70 a word of 8 bytes ends at 79 and
    // stays, while one of 9 would reach 80 and goes to the next line. The first word is never
    // moved, so one wider than the line runs over it and is not preceded by an empty line.
    if (!first && at + 1 + word.size() >= kLineWidth) {
      std::printf("\n%s", indent.c_str());
      at = column;
    } else if (!first) {
      std::fputc(' ', stdout);
      ++at;
    }
    // The word is a view into a longer text with no NUL at its end, so it is written by its
    // length.
    std::fwrite(word.data(), 1, word.size(), stdout);
    at += word.size();
    first = false;
  }
  std::fputc('\n', stdout);
}

// An entry of a list: the tag indented by two, the text at kTextColumn.
void PrintEntry(std::string_view tag, std::string_view text) {
  std::printf("  %.*s", static_cast<int>(tag.size()), tag.data());
  const std::size_t at = 2 + tag.size();
  // At least two spaces must part the tag from its text. A tag of 18 characters ends at column 20
  // and still fits; one of 19 ends at 21, and its text starts on the next line.
  if (at + 2 > kTextColumn) {
    std::printf("\n%*s", static_cast<int>(kTextColumn), "");
  } else {
    // The test above leaves `at` no greater than kTextColumn - 2, so this unsigned subtraction
    // cannot wrap. An empty string printed with a width gives that many spaces.
    std::printf("%*s", static_cast<int>(kTextColumn - at), "");
  }
  PrintWrapped(text, kTextColumn);
}

// A paragraph of the text, from the left margin.
void PrintParagraph(std::string_view text) { PrintWrapped(text, 0); }

// The options for `commands`; with the commands that take each one named
// when they are not all of them (in the tool's help).
void PrintOptions(unsigned commands, bool name_commands) {
  std::fputs("\nOptions:\n", stdout);
  for (const OptionHelp& option : kOptions) {
    // A row is shown when it shares at least one bit with `commands`, so the help of check shows
    // rows meant for run and check together.
    if ((option.commands & commands) == 0) continue;
    std::string text;
    // Masking drops kToolOnly. --version is then left with no takers and --help with all of them,
    // and neither gets a list of commands in front of its text.
    const unsigned takers = option.commands & kEveryCommand;
    if (name_commands && takers != 0 && takers != kEveryCommand) {
      text = "(";
      // Bit i stands for kCommands[i]. For --engine, takers is 1 | 2 = 3, which gives "(run,
      // check) ".
      for (unsigned i = 0; i < std::size(kCommands); ++i) {
        if ((takers & (1u << i)) == 0) continue;
        // The text starts as "(", so a size above 1 means that a name is already there and a comma
        // is due.
        if (text.size() > 1) text += ", ";
        text += kCommands[i].name;
      }
      text += ") ";
    }
    PrintEntry(option.tag, text + option.text);
  }
}

unsigned CommandBit(const Command& command) {
  // The index comes from the address, so `command` must refer to an element of kCommands itself; a
  // copy would give a meaningless number. check has index 1, and 1 << 1 is 2, which is kCheck. A
  // fourth command would get 8, the value of kToolOnly, so that bit and kEveryCommand would have
  // to change with it.
  return 1u << static_cast<unsigned>(&command - kCommands);
}

// What `command` does, in sentences.
std::string Describe(const Command& command) {
  std::string text = command.description;
  // std::toupper is undefined for a negative value other than EOF, which a plain char can hold, so
  // it goes through unsigned char.
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // The description is a phrase with no full stop, which is added here, while the details bring
  // their own.
  return text + ". " + command.details;
}

// The stream is a parameter because the help goes to standard output and a usage error to standard
// error.
void PrintToolUsage(std::FILE* out) {
  // Both leads are six characters wide, so the command lines stand under one another. The lead
  // changes after the first command and stays "  or: " for the lines after the loop.
  const char* lead = "Usage:";
  for (const Command& command : kCommands) {
    std::fprintf(out, "%s solvane-cli %s\n", lead, command.usage);
    lead = "  or: ";
  }
  std::fprintf(out,
               "%s solvane-cli help [COMMAND]\n"
               "%s solvane-cli --help | --version\n",
               lead, lead);
}

// Prints the tables without a filter, while CommandHelp picks from them the rows of one command.
// The result is the exit status, 0 for help that was asked for.
int ToolHelp() {
  PrintToolUsage(stdout);
  PrintParagraph(
      "Interprets the terrain classification codes of sheet \"Codes\" of spreadsheet "
      "workbooks: each code is broken into its elements, one column per slot, in a "
      "time-stamped copy of the workbook, and the codes that do not fit are marked. "
      "\"solvane-cli COMMAND --help\" shows what one command takes.");
  std::fputs("\nCommands:\n", stdout);
  for (const Command& command : kCommands) {
    PrintEntry(command.name, Describe(command));
  }
  PrintEntry("help [COMMAND]", "Print this help, or the help of COMMAND.");
  // With all four bits set every row is printed, so --tsv and --json each appear twice, and the
  // names of the commands in front tell the two apart.
  PrintOptions(kEveryCommand | kToolOnly, true);
  std::fputs("\nFormats:\n", stdout);
  std::fputs("  ", stdout);
  // The two spaces just written are the column passed here, so the count of the first line is
  // right and later lines are indented alike.
  PrintWrapped(kFormats, 2);
  std::fputs("\nExit status:\n", stdout);
  for (const Command& command : kCommands) PrintEntry(command.name, command.exit_status);
  for (const OptionHelp& status : kSignalStatuses) PrintEntry(status.tag, status.text);
  PrintParagraph(kSignalEnd);
  std::fputs("\nError numbers:\n", stdout);
  for (const OptionHelp& error : kErrors) PrintEntry(error.tag, error.text);
  return 0;
}

int CommandHelp(const Command& command) {
  std::printf("Usage: solvane-cli %s\n\n", command.usage);
  PrintParagraph(Describe(command));
  // A command's bit never includes kToolOnly, which leaves --version out. Naming the commands
  // would add nothing on a page about one of them.
  PrintOptions(CommandBit(command), false);
  std::fputs("\nExit status: ", stdout);
  // 13 is the width of "Exit status: ", so the lines that follow align with the text after the
  // heading.
  PrintWrapped(command.exit_status, 13);
  const unsigned bit = CommandBit(command);
  bool errors = false;
  bool signals = false;
  for (const OptionHelp& status : kSignalStatuses) {
    if ((status.commands & bit) == 0) continue;
    PrintEntry(status.tag, status.text);
    signals = true;
  }
  // explain has no row in kSignalStatuses, so its help leaves out this paragraph about LibreOffice
  // and unsaved copies.
  if (signals) PrintParagraph(kSignalEnd);
  for (const OptionHelp& error : kErrors) {
    if ((error.commands & bit) == 0) continue;
    // The heading waits for the first row that matches, so a command without error numbers, as
    // explain is, gets no empty section.
    if (!errors) std::fputs("\nError numbers:\n", stdout);
    errors = true;
    PrintEntry(error.tag, error.text);
  }
  return 0;
}

// Says what is wrong with the command line, suggesting the nearest of the
// commands and the tool's options to `what` when one is near.
int UsageError(const char* why, const char* what) {
  if (why != nullptr) {
    std::vector<std::string_view> known = {"--help", "--version", "help"};
    for (const Command& command : kCommands) known.push_back(command.name);
    const std::string nearest = solvane::cli::Nearest(what, known);
    // The argument is escaped so that control characters in it show as text and do not act on the
    // terminal. The strings made in this call last until fprintf returns.
    std::fprintf(stderr, "solvane-cli: %s%s%s%s\n", why, solvane::cli::EscapeTsv(what).c_str(),
                 nearest.empty() ? "" : "; did you mean ",
                 nearest.empty() ? "" : (nearest + "?").c_str());
  }
  PrintToolUsage(stderr);
  std::fputs("(\"solvane-cli --help\" for more)\n", stderr);
  return kExitUsage;
}

// The name has to match in full. The result points into kCommands, as CommandBit requires, and is
// null when no command has that name; both callers test for that before using it.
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
  // Has to come before argv[1] is compared, since that is null when no argument is given.
  if (argc < 2) return UsageError(nullptr, "");
  const char* first = argv[1];
  // These options belong to the tool only as the first argument. After a command name they go to
  // ParseArgs, so "run --help" shows the help of run through parsed->help below.
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) return ToolHelp();
  if (std::strcmp(first, "--version") == 0) {
    std::printf("solvane-cli %s\n", SOLVANE_VERSION);
    return 0;
  }
  if (std::strcmp(first, "help") == 0) {
    if (argc == 2) return ToolHelp();
    // With "help" as argv[1], one command makes argc 3, so "help run check" gives 4 and is
    // refused.
    if (argc > 3) return UsageError("help takes one command", "");
    const Command* command = Find(argv[2]);
    if (command == nullptr) return UsageError("no such command: ", argv[2]);
    return CommandHelp(*command);
  }
  const Command* command = Find(first);
  if (command == nullptr) {
    // Only the wording depends on the dash. An empty first argument is called an unknown command,
    // its first character being the closing NUL.
    return UsageError(first[0] == '-' ? "unknown option " : "unknown command ", first);
  }
  // Skips the program's name and the command's, leaving the options and operands.
  const solvane::cli::Args args(argv + 2, argv + argc);
  const auto parsed =
      solvane::cli::ParseArgs(args, command->name, command->options, command->operand);
  if (!parsed) {
    std::fprintf(stderr, "Usage: solvane-cli %s\n(\"solvane-cli %s --help\" for more)\n",
                 command->usage, command->name);
    return kExitUsage;
  }
  // Help is answered before the command's function is called, so asking for it opens no workbook.
  if (parsed->help) return CommandHelp(*command);
  // What the command returns becomes the exit status of the tool, so it has to agree with the
  // exit_status text in its row.
  return command->function(*parsed);
}
