// What the messages tell the user to do about a file, each remedy written
// once. A remedy is the end of a sentence ("...: run with the engine choice
// auto"); Sentence makes it one of its own.
#ifndef SOLVANE_SHEET_REMEDIES_H_
#define SOLVANE_SHEET_REMEDIES_H_

#include <string>
#include <string_view>

namespace solvane::sheet::remedy {

// Another engine reads the file.
inline constexpr char kRunAuto[] = "run with the engine choice auto";
// A spreadsheet program writes the file again in a form the engine patches.
inline constexpr char kResave[] = "save the workbook again in a spreadsheet program";
inline constexpr char kResaveDocument[] = "save the document again in a spreadsheet program";
// A spreadsheet program mends a damaged file.
inline constexpr char kResaveAndPick[] =
    "open it in a spreadsheet program, save it again, and pick the saved file";

// Whether this build has an office engine to offer for a file the embedded
// engines decline: the Windows build has none.
#ifdef _WIN32
inline constexpr bool kOfficeEngineBuilt = false;
#else
inline constexpr bool kOfficeEngineBuilt = true;
#endif
// What a build without it says of a file only the office engine would take.
inline constexpr char kNoOfficeEngine[] =
    "Solvane for Windows has no office engine (LibreOffice Calc), which other formats and "
    "such workbooks need";

// `remedy` as a sentence: "Run with the engine choice auto."
inline std::string Sentence(std::string_view remedy) {
  std::string out(remedy);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out + ".";
}

}  // namespace solvane::sheet::remedy

#endif  // SOLVANE_SHEET_REMEDIES_H_
