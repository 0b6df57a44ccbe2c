#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/Result.h"
#include "security/PinDecision.h"

namespace parlavox {

// What a client checks the server it reached against. The window (or parlavox-cli) sets it
// before the connect.
struct ServerIdentityRules {
    // The pins ("known-servers" in the data folder). Empty: none are kept, so every key is met
    // for the first time (the host's fingerprint still counts).
    std::filesystem::path knownServersFile;
    // The fingerprint the host entry or host file carries; empty when it carries none.
    std::string hostFingerprint;
    // A server that offers no encryption is refused.
    bool requireEncryption = false;
};

// The server's key as the handshake showed it.
struct ServerKeyShown {
    std::string fingerprint;
    bool verifiedBySystem = false; // its certificate verifies for the host name
};

// What the client does with the server once it knows whether the server encrypts and with
// which key: go on, ask the user (the key changed, or encryption is gone) or refuse.
struct ServerIdentityStep {
    enum class Kind { GoOn, Ask, Refuse };
    Kind kind = Kind::GoOn;
    PinDecision decision; // what the pins say; its `remember` is kept once the connection goes on
    std::string text;     // Ask: the warning with both fingerprints; Refuse: why, for the user
    std::string reason;   // Refuse: "not-encrypted" or "known-servers" (the pins cannot be read)
};

// Weighs the server at `host` (as typed) and `port` (its control port) by the rules: its pin,
// else the host's fingerprint. A host fingerprint that names the key shown is the user's own
// word for it and takes the key without asking. `shown` is nothing when the server offered no
// encryption. Reads the pins; touches nothing. Thread contract: any one thread.
ServerIdentityStep WeighServerIdentity(const ServerIdentityRules& rules, const std::string& host,
                                       uint16_t port, const std::optional<ServerKeyShown>& shown);

// Keeps what the decision says (its `remember`) among the pins; nothing to do when it says
// nothing or no pins are kept.
Result<void> KeepServerIdentity(const ServerIdentityRules& rules, const std::string& host, uint16_t port,
                                const PinDecision& decision);

// The sentence a refused question ends the connection with.
std::string RefusedServerKeyText(const PinDecision& decision);

// Whether a ConnectFailed reason is a refusal of the server's identity ("key-changed" or
// "downgrade" refused by the user, "not-encrypted", "known-servers"): trying again meets the
// same server.
bool IsServerIdentityRefusal(const std::string& reason);

} // namespace parlavox
