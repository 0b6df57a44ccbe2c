#pragma once

#include <string_view>

namespace parlavox {

// A received line as the server sees it: without its trailing CR LF, or else its trailing LF.
std::string_view StripServerTerminator(std::string_view line);
// A received line as the client sees it: the last two characters removed (the server always
// ends its lines with CR LF); a shorter line gives the empty text.
std::string_view StripClientTerminator(std::string_view line);

// The command word: the text before the first space, or the whole line.
std::string_view CommandWord(std::string_view line);

// Whether a command word names `command` (compared without regard to letter case).
bool IsCommand(std::string_view word, std::string_view command);

// Lines shorter than this (terminator included) are ignored by both sides.
inline constexpr std::size_t kMinLineLength = 2;

} // namespace parlavox
