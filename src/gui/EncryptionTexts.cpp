/*
 * Turns the state of a connection's encryption into three wordings of growing detail, the longest
 * built on the middle one.
 */
#include "gui/EncryptionTexts.h"

namespace parlavox {

std::string EncryptionStateText(const ConnectionSecurity& security)
{
    return security.encrypted ? "Encrypted" : "Not encrypted";
}

std::string EncryptionLineText(const ConnectionSecurity& security)
{
    if (!security.encrypted) {
        return "Not encrypted";
    }
    // An empty description drops the brackets too, so "Encrypted ()" cannot appear.
    return security.description.empty() ? "Encrypted" : "Encrypted (" + security.description + ")";
}

std::string EncryptionDetailsText(const ConnectionSecurity& security)
{
    if (!security.encrypted) {
        return "The connection to the server is not encrypted: passwords, messages and voice can be read "
               "on the way.";
    }
    std::string details = EncryptionLineText(security);
    // Without a fingerprint the text ends after the first line.
    if (!security.fingerprint.empty()) {
        details += "\nServer key: " + security.fingerprint;
    }
    return details;
}

} // namespace parlavox
