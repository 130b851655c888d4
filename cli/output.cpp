// Output shared by the subcommands: TSV escaping and where a code stops fitting.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "interpret/utf.h"
#include "platform/path.h"

namespace solvane::cli {

namespace {

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string CodePoint(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// A character for people: printable ASCII as itself, a control character or
// a lone surrogate half by its number only, anything else as itself and its
// number, so that a no-break space or a look-alike letter can be told apart.
std::string Character(std::u16string_view character) {
  char32_t c = character[0];
  if (character.size() == 2) c = 0x10000 + ((c - 0xD800) << 10) + (character[1] - 0xDC00);
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (IsHigh(c) || IsLow(c))) return CodePoint(c);
  // Appended piece by piece: `"\"" + std::string` makes GCC 12 warn of an
  // overlapping memcpy that cannot happen (-Wrestrict, a known false
  // positive of its inlined string insert).
  std::string shown(1, '"');
  if (c > 0x20 && c < 0x7F) {
    shown += static_cast<char>(c);
    shown += '"';
    return shown;
  }
  shown += ToUtf8(character);
  shown += "\" (";
  shown += CodePoint(c);
  shown += ')';
  return shown;
}

}  // namespace

namespace {

// The escapes of EscapeControls, and of a backslash when `backslash`.
std::string Escaped(std::string_view text, bool backslash) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += backslash ? "\\\\" : "\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string EscapeControls(std::string_view text) { return Escaped(text, false); }

std::string EscapeTsv(std::string_view text) {
  // Where the backslash separates folders, a name holds no control
  // character, and a path shows as the system writes it.
  return EscapeIllFormedUtf8(Escaped(text, platform::kPathSeparator != '\\'));
}

void PrintFileError(const std::string& file, int number, const std::string& description) {
  std::fflush(stdout);
  std::fprintf(stderr, "solvane-cli: %s: error %d: %s\n", EscapeTsv(file).c_str(), number,
               EscapeControls(description).c_str());
}

void PrintJson(const Json& object) {
  const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", line.c_str());
}

Json FileErrorJson(const std::string& file, int number, const std::string& description) {
  return {{"file", file}, {"ok", false}, {"error", number}, {"message", description}};
}

std::string DescribeMisfit(std::u16string_view code, int position) {
  const std::string at = std::to_string(position);
  if (position < 1 || static_cast<std::size_t>(position) > code.size()) {
    return "ends where the pattern needs more (position " + at + ")";
  }
  const std::size_t i = static_cast<std::size_t>(position) - 1;
  // A character outside the basic plane takes two positions; the scanner
  // may stop at either half of it.
  if (IsHigh(code[i]) && i + 1 < code.size() && IsLow(code[i + 1])) {
    return Character(code.substr(i, 2)) + " at position " + at + " does not fit";
  }
  if (IsLow(code[i]) && i > 0 && IsHigh(code[i - 1])) {
    return "the second half of " + Character(code.substr(i - 1, 2)) + " at position " + at +
           " does not fit";
  }
  return Character(code.substr(i, 1)) + " at position " + at + " does not fit";
}

}  // namespace solvane::cli
