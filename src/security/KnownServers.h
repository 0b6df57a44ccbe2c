#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace parlavox {

// The client's pins, as ssh's known_hosts: for each server (host name as typed, port) the
// fingerprint of the key it showed first, and whether it offered encryption the last time it
// was used, kept in "known-servers" in the data folder. One server a line:
//   HOST PORT FINGERPRINT encrypted|plain
// "plain" marks a server whose user chose to go on after it stopped offering encryption.
// Lines starting with '#' and lines not understood are kept as they are.
inline constexpr const char* kKnownServersFileName = "known-servers";

struct KnownServer {
    std::string fingerprint;       // "AB:CD:..." (Fingerprint.h)
    bool offeredEncryption = true; // false: the user took it in plain after a downgrade

    bool operator==(const KnownServer&) const = default;
};

// Thread contract: one thread at a time. Two programs of the same user (the window and
// parlavox-cli) may share the file; each change reads it again right before it writes
// (RememberServer), so only a change made in the same instant can be lost.
class CKnownServers {
public:
    explicit CKnownServers(std::filesystem::path file) : m_file(std::move(file)) {}

    // Reads the file (a missing file is an empty store); when it cannot be read the store is
    // empty and the Failure says why.
    Result<void> Load();

    std::optional<KnownServer> Find(std::string_view host, uint16_t port) const;
    // False, keeping nothing, for a server that no line can hold (a host empty, starting with
    // '#' or with white space or control characters in it; port 0) or a fingerprint not in the
    // written form.
    bool Remember(std::string_view host, uint16_t port, const KnownServer& server);
    // Writes the store atomically with mode 0600 (which servers a user visits is his own).
    Result<void> Save() const;

    const std::filesystem::path& File() const { return m_file; }

private:
    struct Line {
        std::string host; // lower case; empty for a line kept as it is
        uint16_t port = 0;
        KnownServer server;
        std::string text; // comments and lines not understood in a row, joined by '\n'
    };

    std::filesystem::path m_file;
    std::vector<Line> m_lines;
};

// Loads the store at `file`, sets one server and saves it.
Result<void> RememberServer(const std::filesystem::path& file, std::string_view host, uint16_t port,
                            const KnownServer& server);

} // namespace parlavox
