#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace parlavox {

// Writing and reading the fields of a control line.
//
// A field is found only where a field starts: at a space that lies outside every quoted value,
// followed by the exact key and "=". Text inside a nickname, topic or message therefore can
// never be read as a field. Values are then read by the usual rules (atoi integers, quoted
// strings whose closing quote is the first one not preceded by a backslash, id lists).
// All functions are pure and may be called from any thread.

// Every double quote becomes \" and then every CR LF becomes the four characters \r\n.
std::string EscapeText(std::string_view text);
// Every \" becomes a double quote and then every \r\n (four characters) becomes CR LF.
std::string UnescapeText(std::string_view text);

// True and the value when the field is found; false and `value` untouched otherwise.
bool GetIntField(std::string_view line, std::string_view key, int32_t& value);
bool GetStringField(std::string_view line, std::string_view key, std::string& value);
// Adds every listed integer to `ids`.
bool GetIdListField(std::string_view line, std::string_view key, std::set<int32_t>& ids);

// "[3,12]" for {3, 12}; "[]" for none.
std::string FormatIdList(const std::set<int32_t>& ids);

// The atoi conversion of the value text: leading white space, an optional sign, digits up to
// the first other character, saturated to the 32-bit range; no digits give 0.
int32_t AtoiSaturated(std::string_view text);

} // namespace parlavox
