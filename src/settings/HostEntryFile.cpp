#include "settings/HostEntryFile.h"

#include "settings/XmlValues.h"

#include <cstdio>
#include <tinyxml2.h>

namespace parlavox {

using tinyxml2::XMLElement;

CHostEntryFile::CHostEntryFile() : m_document(std::make_unique<tinyxml2::XMLDocument>()) {}

CHostEntryFile::~CHostEntryFile() = default;

bool CHostEntryFile::Load(const std::filesystem::path& fileName)
{
    return m_document->LoadFile(fileName.c_str()) == tinyxml2::XML_SUCCESS;
}

bool CHostEntryFile::HasError() const
{
    return m_document->Error();
}

std::string CHostEntryFile::GetErrorText() const
{
    const char* description = m_document->Error() ? m_document->ErrorStr() : "";
    const int row = m_document->Error() ? m_document->ErrorLineNum() : 0;
    const int column = 0;
    const int size = std::snprintf(nullptr, 0, "%s Row: %d, Column: %d", description, row, column);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%s Row: %d, Column: %d", description, row, column);
    return text;
}

bool CHostEntryFile::ReadHostEntry(HostEntry& entry) const
{
    const XMLElement* first = m_document->FirstChildElement();
    const XMLElement* host = first != nullptr ? first->FirstChildElement("host") : nullptr;
    if (host == nullptr) {
        return false;
    }
    entry.name = HostName(host);
    return ReadHostChildren(host, entry);
}

} // namespace parlavox
