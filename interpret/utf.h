// UTF-8 and UTF-16 conversion for the edges of the program (file names,
// command-line arguments, messages). Ill-formed input becomes U+FFFD.
#ifndef SOLVANE_INTERPRET_UTF_H_
#define SOLVANE_INTERPRET_UTF_H_

#include <string>
#include <string_view>

namespace solvane {

std::u16string FromUtf8(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// `text` with each byte that is not part of well-formed UTF-8 written as
// \xHH: a file name for a message, which must show the name's very bytes.
std::string EscapeIllFormedUtf8(std::string_view text);

// `text` with U+FFFD in place of each surrogate that is not half of a pair.
// A slot boundary can split a character outside the BMP, since the scanner
// counts UTF-16 units; a cell must still hold well-formed text.
std::u16string ReplaceLoneSurrogates(std::u16string_view text);
bool HasLoneSurrogate(std::u16string_view text);

}  // namespace solvane

#endif  // SOLVANE_INTERPRET_UTF_H_
