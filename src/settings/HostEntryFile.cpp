/*
 * Reads one server entry from an XML file in two steps: Load parses the text into the document
 * that the object owns, and ReadHostEntry looks up the first `host` in it and checks its values.
 * Load has to come first, since an empty document makes ReadHostEntry report that there is no
 * element. Failures come back as text for the user, with line numbers where an element can be
 * pointed at.
 */
#include "settings/HostEntryFile.h"

#include "common/NamedFile.h"
#include "settings/XmlValues.h"

#include <optional>
#include <tinyxml2.h>
#include <utility>

namespace parlavox {

using tinyxml2::XMLElement;

namespace {

// The fault of the first value of `host` that is out of its bound; empty when none is.
std::string CheckBounds(const XMLElement& host, const HostEntry& entry)
{
    const auto longer = [](const std::string& what, int line, std::size_t bound) {
        return "the " + what + " on line " + std::to_string(line) + " is longer than " +
               std::to_string(bound) + " bytes";
    };
    // The child is used without a null check, so it must exist; CheckBounds is called only after
    // ReadHostChildren has succeeded.
    const auto lineOf = [&host](const char* child) { return host.FirstChildElement(child)->GetLineNum(); };
    // size() counts bytes, so a name of 128 two-byte UTF-8 letters (256 bytes) is already too
    // long.
    if (entry.name.size() > kMaxHostEntryNameLength) {
        return longer("name of the <host>", host.GetLineNum(), kMaxHostEntryNameLength);
    }
    if (entry.address.size() > kMaxHostAddressLength) {
        return longer("<address>", lineOf("address"), kMaxHostAddressLength);
    }
    if (entry.password.size() > kMaxHostPasswordLength) {
        return longer("<password>", lineOf("password"), kMaxHostPasswordLength);
    }
    for (const auto& [child, port] :
         {std::pair{"port", entry.port}, std::pair{"soundport", entry.soundport}}) {
        if (port < 0 || port > kMaxHostEntryPort) {
            return "the <" + std::string(child) + "> on line " + std::to_string(lineOf(child)) +
                   " is not a port number from 0 to " + std::to_string(kMaxHostEntryPort);
        }
    }
    return "";
}

} // namespace

CHostEntryFile::CHostEntryFile() : m_document(std::make_unique<tinyxml2::XMLDocument>()) {}

// Defined here, where XMLDocument is a complete type, because the unique_ptr has to delete it; the
// header only declares that class.
CHostEntryFile::~CHostEntryFile() = default;

Result<void> CHostEntryFile::Load(const std::filesystem::path& fileName)
{
    // The previous content is dropped and the flag raised first, so that the early returns below
    // leave HasError() true.
    m_document->Clear();
    m_loadFailed = true;
    const Result<std::string> text = ReadNamedFile(fileName.string(), kMaxHostFileBytes);
    if (!text) {
        // The window's message names the file already; the cause alone does not.
        return Failure{text.GetFailure().cause};
    }
    const std::string fault = ParseXmlText(*m_document, *text);
    if (!fault.empty()) {
        return Failure{"not an XML file: " + fault};
    }
    m_loadFailed = false;
    return {};
}

Result<void> CHostEntryFile::ReadHostEntry(HostEntry& entry) const
{
    const XMLElement* first = m_document->FirstChildElement();
    if (first == nullptr) {
        return Failure{"not a host entry: the file holds no element"};
    }
    const XMLElement* host = first->FirstChildElement("host");
    if (host == nullptr) {
        return Failure{"not a host entry: <" + std::string(first->Name()) + "> on line " +
                       std::to_string(first->GetLineNum()) + " holds no <host> element"};
    }
    entry.name = HostName(host);
    // A working copy takes the values. When ReadHostChildren fails, the caller gets the address
    // and password but keeps its own ports; when a bound is exceeded, only the name has changed.
    HostEntry read = entry;
    if (!ReadHostChildren(host, read)) {
        entry.address = read.address;
        entry.password = read.password;
        for (const char* child : {"address", "password", "port", "soundport"}) {
            if (host->FirstChildElement(child) == nullptr) {
                return Failure{"not a host entry: the <host> on line " + std::to_string(host->GetLineNum()) +
                               " has no <" + child + "> element"};
            }
        }
        return Failure{"not a host entry"};
    }
    if (std::string fault = CheckBounds(*host, read); !fault.empty()) {
        return Failure{std::move(fault)};
    }
    entry = read;
    return {};
}

} // namespace parlavox
