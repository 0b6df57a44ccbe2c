#pragma once

#include "common/Result.h"
#include "settings/HostEntry.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

namespace parlavox {

// A host entry file: an XML file whose first element (of any name) holds a `host` element with
// the attribute `name` and the children `address`, `password`, `port` and `soundport`. Such
// files are handed between users, so the password in them is plain text. They come from paths
// someone else names (the command line, another start of the program, a drop): a file is read
// only when it is a regular file of at most kMaxHostFileBytes, opened without blocking, and an
// entry only when its values are within the bounds of HostEntry.h.
//
// Thread contract: one thread at a time (the user-interface thread).
class CHostEntryFile {
public:
    CHostEntryFile();
    virtual ~CHostEntryFile();
    CHostEntryFile(const CHostEntryFile&) = delete;
    CHostEntryFile& operator=(const CHostEntryFile&) = delete;

    static constexpr std::size_t kMaxHostFileBytes = 64 * 1024;

    // A failure says what is wrong with the file, for the user: "not a regular file (a FIFO)",
    // "not an XML file: line 3: ...".
    Result<void> Load(const std::filesystem::path& fileName);
    // The file could not be read or is not XML.
    bool HasError() const { return m_loadFailed; }
    // Works when the first element holds a `host` with all four children, each within its
    // bound; fills the name (empty when the attribute is missing), the address and the
    // password, and only when it works the ports. Only the first `host` counts. A failure says
    // why: "not a host entry: <parlavox> on line 1 holds no <host> element", "the <password> on
    // line 4 is longer than 1024 bytes".
    Result<void> ReadHostEntry(HostEntry& entry) const;

private:
    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    bool m_loadFailed = false;
};

} // namespace parlavox
