#pragma once

// Reading and writing the values of the settings file and host entry files. Internal to the
// settings library.

#include "settings/HostEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tinyxml2.h>

namespace parlavox {

// The text of the element's first child when that child is a text node; otherwise empty.
std::string ElementText(const tinyxml2::XMLElement* element);

// "true" or "false" in any letter case; anything else is no value.
std::optional<bool> ParseBooleanText(std::string_view text);

// The atoi conversion: leading white space, an optional sign and the digits up to the first
// other character, saturated to the 32-bit range; no digits give 0.
int32_t ParseIntegerText(std::string_view text);

std::string FormatInteger(int32_t value);

// A new element `name` holding one text node with `text`.
tinyxml2::XMLElement* NewTextElement(tinyxml2::XMLDocument& document, const char* name,
                                     const std::string& text);

// Puts `fresh` in the place of the parent's first child element of the same name, or appends it
// as the last child when there is none.
void ReplaceOrAppendChild(tinyxml2::XMLElement* parent, tinyxml2::XMLElement* fresh);

// The children of a `host` element: the address and the password text as stored, the
// fingerprint in its written form (empty when the element is missing or holds no fingerprint),
// and, only when all four of address, password, port and soundport are present, the ports. True
// when all four are present.
bool ReadHostChildren(const tinyxml2::XMLElement* host, HostEntry& entry);
inline constexpr const char* kFingerprintElement = "fingerprint";
// The `name` attribute of a `host`; empty when it is missing.
std::string HostName(const tinyxml2::XMLElement* host);

// Parses `text` into `document`. What is wrong with it, in the user's words and with the line
// ("line 3: an element is closed by the end tag of another", "the file holds no element"), or
// empty when it parsed. A NUL byte is a fault: the parser would read the text as ending there,
// and a crash can leave a file of NUL bytes.
std::string ParseXmlText(tinyxml2::XMLDocument& document, std::string_view text);

// The document as the library's printer writes it (four spaces per level).
std::string PrintDocument(const tinyxml2::XMLDocument& document);

} // namespace parlavox
