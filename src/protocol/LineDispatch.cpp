/*
 * Trims a received line and tests its command word; the trimming and word functions return views
 * into the caller's text, which must outlive them.
 */
#include "protocol/LineDispatch.h"

#include <algorithm>

namespace parlavox {

namespace {

char LowerAscii(char c)
{
    // Only A to Z change, whatever the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view StripServerTerminator(std::string_view line)
{
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    } else if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    return line;
}

std::string_view StripClientTerminator(std::string_view line)
{
    if (line.size() < 2) {
        return {};
    }
    line.remove_suffix(2);
    return line;
}

std::string_view CommandWord(std::string_view line)
{
    // Without a space, find gives npos and substr takes the whole line.
    return line.substr(0, line.find(' '));
}

bool IsCommand(std::string_view word, std::string_view command)
{
    return std::ranges::equal(word, command, [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

} // namespace parlavox
