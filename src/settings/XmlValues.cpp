/*
 * Converts between the settings document's XML and plain values: text, booleans, integers, host
 * entries and whole documents. Readers are lenient, so a missing element reads as empty text and
 * empty text as the number 0; what has to be present is reported through a return value instead.
 * New elements are made by the document that will hold them and are linked in by the caller.
 * Parsing reports faults as text, with an empty string for success.
 */
#include "settings/XmlValues.h"

#include "common/FingerprintText.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <strings.h>

namespace parlavox {

std::string ElementText(const tinyxml2::XMLElement* element)
{
    // Only the first child is looked at: `<port>5</port>` gives "5", but an element that starts
    // with a comment gives an empty string even if text follows.
    const tinyxml2::XMLNode* child = element != nullptr ? element->FirstChild() : nullptr;
    const tinyxml2::XMLText* text = child != nullptr ? child->ToText() : nullptr;
    return text != nullptr && text->Value() != nullptr ? text->Value() : std::string();
}

std::optional<bool> ParseBooleanText(std::string_view text)
{
    // The sizes are compared first because strncasecmp looks at no more than the length of the
    // word: without that, "trueish" would pass as "true". It also keeps the read inside `text`,
    // which need not end in a NUL.
    auto equalsIgnoringCase = [text](std::string_view word) {
        return text.size() == word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
    };
    if (equalsIgnoringCase("true")) {
        return true;
    }
    if (equalsIgnoringCase("false")) {
        return false;
    }
    return std::nullopt;
}

int32_t ParseIntegerText(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // The largest magnitude for the sign: 2147483647, or 2147483648 for a negative number. The
    // latter does not fit in 32 bits, hence the 64-bit arithmetic.
    const int64_t limit =
        negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        // Checked after each digit, so the magnitude is below the limit before the next
        // multiplication and cannot overflow 64 bits. For "-2147483649" the tenth digit gives
        // 2147483649, which is cut to 2147483648, and the result is -2147483648.
        if (magnitude >= limit) {
            magnitude = limit;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::string FormatInteger(int32_t value)
{
    return std::to_string(value);
}

tinyxml2::XMLElement* NewTextElement(tinyxml2::XMLDocument& document, const char* name,
                                     const std::string& text)
{
    tinyxml2::XMLElement* element = document.NewElement(name);
    element->InsertEndChild(document.NewText(text.c_str()));
    return element;
}

void ReplaceOrAppendChild(tinyxml2::XMLElement* parent, tinyxml2::XMLElement* fresh)
{
    tinyxml2::XMLElement* old = parent->FirstChildElement(fresh->Name());
    if (old == nullptr) {
        parent->InsertEndChild(fresh);
        return;
    }
    // Inserted before the old element is deleted, since the old one marks the position.
    parent->InsertAfterChild(old, fresh);
    parent->DeleteChild(old);
}

bool ReadHostChildren(const tinyxml2::XMLElement* host, HostEntry& entry)
{
    const tinyxml2::XMLElement* address = host->FirstChildElement("address");
    const tinyxml2::XMLElement* password = host->FirstChildElement("password");
    const tinyxml2::XMLElement* port = host->FirstChildElement("port");
    const tinyxml2::XMLElement* soundport = host->FirstChildElement("soundport");
    entry.address = ElementText(address);
    entry.password = ElementText(password);
    // A damaged fingerprint is ignored: the entry still connects, and the pins decide then.
    entry.fingerprint =
        ParseFingerprint(ElementText(host->FirstChildElement(kFingerprintElement))).value_or("");
    // Presence is what counts, not content: an empty `port` element passes and reads as 0. When
    // one of the four is missing, the ports in `entry` keep their earlier values.
    if (address == nullptr || password == nullptr || port == nullptr || soundport == nullptr) {
        return false;
    }
    entry.port = ParseIntegerText(ElementText(port));
    entry.soundport = ParseIntegerText(ElementText(soundport));
    return true;
}

std::string HostName(const tinyxml2::XMLElement* host)
{
    const char* name = host->Attribute("name");
    return name != nullptr ? name : "";
}

namespace {

// Turns the document's parse state into the text ParseXmlText returns. Success gives an empty
// string, which callers take as no fault, and an empty document is reported without a line number.
std::string XmlFaultText(const tinyxml2::XMLDocument& document)
{
    using namespace tinyxml2;
    const char* what = nullptr;
    switch (document.ErrorID()) {
    case XML_SUCCESS:
        return "";
    case XML_ERROR_EMPTY_DOCUMENT:
        return "the file holds no element";
    case XML_ERROR_MISMATCHED_ELEMENT:
        what = "an element is closed by the end tag of another";
        break;
    case XML_ERROR_PARSING_ELEMENT:
        what = "an element is not closed or its tag is malformed";
        break;
    case XML_ERROR_PARSING_ATTRIBUTE:
        what = "an attribute is malformed";
        break;
    case XML_ERROR_PARSING_TEXT:
        what = "text that is not well-formed XML";
        break;
    case XML_ERROR_PARSING_CDATA:
    case XML_ERROR_PARSING_COMMENT:
    case XML_ERROR_PARSING_DECLARATION:
    case XML_ERROR_PARSING_UNKNOWN:
        what = "a comment, declaration or CDATA section is not closed";
        break;
    case XML_ELEMENT_DEPTH_EXCEEDED:
        what = "elements are nested too deep";
        break;
    default:
        what = document.ErrorName();
        break;
    }
    return "line " + std::to_string(document.ErrorLineNum()) + ": " + what;
}

} // namespace

std::string ParseXmlText(tinyxml2::XMLDocument& document, std::string_view text)
{
    // Needed for the early return below, which never reaches Parse: the document must not go on
    // holding its former content. Pointers to its earlier elements are invalid from here on.
    document.Clear();
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
        return "line " + std::to_string(line) + ": a NUL byte (what a crash can leave in a file)";
    }
    document.Parse(text.data(), text.size());
    return XmlFaultText(document);
}

std::string PrintDocument(const tinyxml2::XMLDocument& document)
{
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the terminating NUL, which does not belong in the string.
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

} // namespace parlavox
