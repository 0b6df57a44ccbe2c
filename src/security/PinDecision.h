#pragma once

#include <optional>
#include <string>

#include "security/KnownServers.h"

namespace parlavox {

// What a client does with the server it reached, by what it knew of it (its pin, or the
// fingerprint a host file carries for a server never used) and what the server offers now.
enum class PinVerdict {
    FirstUse,        // never seen, encryption offered: pin its key and go on
    Same,            // the pinned key: go on
    TrustedBySystem, // another key, but its certificate verifies for the host name: re-pin, go on
    Changed,         // another key: stop before anything is sent; the user may trust the new key
    Downgrade,       // encrypted before, no offer now: stop; the user may go on in plain
    Plain,           // never encrypted (or the user took it in plain before), no offer: go on
};

struct PinDecision {
    PinVerdict verdict = PinVerdict::Plain;
    std::string pinned;  // the key known before; empty when none
    std::string offered; // the key shown now; empty without an offer
    // What the store keeps once the connection goes on (for Changed and Downgrade: once the
    // user chose to); nothing when it stays as it is.
    std::optional<KnownServer> remember;

    // Whether the connection goes on without asking the user.
    bool GoesOn() const { return verdict != PinVerdict::Changed && verdict != PinVerdict::Downgrade; }
};

// `known`: the store's entry or, for a server not in it, the host file's fingerprint (as
// encrypted); `offered`: the fingerprint of the key the server showed in the handshake, nothing
// when it offered no encryption; `verifiedBySystem`: its certificate verifies against the
// system's trust store for the host name.
PinDecision DecidePin(const std::optional<KnownServer>& known, const std::optional<std::string>& offered,
                      bool verifiedBySystem);

// The warning for the user for Changed and Downgrade, with both fingerprints; empty otherwise.
std::string PinWarning(const PinDecision& decision);

} // namespace parlavox
