#pragma once

#include "settings/HostEntry.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

namespace parlavox {

// A host entry file: an XML file whose first element (of any name) holds a `host` element with
// the attribute `name` and the children `address`, `password`, `port` and `soundport`. Such
// files are handed between users, so the password in them is plain text.
//
// Thread contract: one thread at a time (the user-interface thread).
class CHostEntryFile {
public:
    CHostEntryFile();
    virtual ~CHostEntryFile();
    CHostEntryFile(const CHostEntryFile&) = delete;
    CHostEntryFile& operator=(const CHostEntryFile&) = delete;

    bool Load(const std::filesystem::path& fileName);
    bool HasError() const;
    // "<description> Row: <line>, Column: 0". The parser reports the line of a fault but no
    // column, so the column is always 0 (columns count from 1, so 0 says "not known"). Without
    // a fault the description is empty and the row 0.
    std::string GetErrorText() const;
    // True when the first element holds a `host` with all four children; fills the name (empty
    // when the attribute is missing), the address and the password, and only when true the
    // ports. Only the first `host` counts.
    bool ReadHostEntry(HostEntry& entry) const;

private:
    std::unique_ptr<tinyxml2::XMLDocument> m_document;
};

} // namespace parlavox
