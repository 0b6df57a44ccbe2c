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
    const auto lineOf = [&host](const char* child) { return host.FirstChildElement(child)->GetLineNum(); };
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

CHostEntryFile::~CHostEntryFile() = default;

bool CHostEntryFile::Load(const std::filesystem::path& fileName)
{
    m_document->Clear();
    m_loadFailed = true;
    const std::string path = fileName.string();
    const Result<std::string> text = ReadNamedFile(path, kMaxHostFileBytes);
    if (!text) {
        // The message names the file already; the cause alone does not.
        m_error = text.GetFailure().cause;
        return false;
    }
    const std::string fault = ParseXmlText(*m_document, *text);
    if (!fault.empty()) {
        m_error = "not an XML file: " + fault;
        return false;
    }
    m_loadFailed = false;
    m_error.clear();
    return true;
}

bool CHostEntryFile::ReadHostEntry(HostEntry& entry)
{
    const XMLElement* first = m_document->FirstChildElement();
    if (first == nullptr) {
        m_error = "not a host entry: the file holds no element";
        return false;
    }
    const XMLElement* host = first->FirstChildElement("host");
    if (host == nullptr) {
        m_error = "not a host entry: <" + std::string(first->Name()) + "> on line " +
                  std::to_string(first->GetLineNum()) + " holds no <host> element";
        return false;
    }
    entry.name = HostName(host);
    HostEntry read = entry;
    if (!ReadHostChildren(host, read)) {
        entry.address = read.address;
        entry.password = read.password;
        for (const char* child : {"address", "password", "port", "soundport"}) {
            if (host->FirstChildElement(child) == nullptr) {
                m_error = "not a host entry: the <host> on line " + std::to_string(host->GetLineNum()) +
                          " has no <" + child + "> element";
                break;
            }
        }
        return false;
    }
    m_error = CheckBounds(*host, read);
    if (!m_error.empty()) {
        return false;
    }
    entry = read;
    return true;
}

} // namespace parlavox
