/*
 * Decides whether a connection may go on with the server it reached. WeighServerIdentity applies
 * the encryption rule first, then loads the pins, lets the host's fingerprint stand in for a pin
 * where it may, and leaves the comparison to DecidePin. It stores nothing itself: the pin to keep
 * travels in the decision until KeepServerIdentity is called with it. The remaining functions word
 * a refusal and recognise one by its reason.
 */
#include "client/ServerIdentityCheck.h"

#include "common/FingerprintText.h"
#include "security/KnownServers.h"

namespace parlavox {

ServerIdentityStep WeighServerIdentity(const ServerIdentityRules& rules, const std::string& host,
                                       uint16_t port, const std::optional<ServerKeyShown>& shown)
{
    ServerIdentityStep step;
    if (!shown && rules.requireEncryption) {
        step.kind = ServerIdentityStep::Kind::Refuse;
        step.text =
            "The server " + host + " offers no encryption, and only encrypted connections are allowed.";
        step.reason = "not-encrypted";
        return step;
    }
    std::optional<KnownServer> known;
    if (!rules.knownServersFile.empty()) {
        CKnownServers store(rules.knownServersFile);
        if (const Result<void> loaded = store.Load(); !loaded) {
            // Without the pins a changed key or a removed encryption would pass unseen.
            step.kind = ServerIdentityStep::Kind::Refuse;
            step.text = "Cannot check the server's key: " + loaded.GetFailure().message;
            step.reason = "known-servers";
            return step;
        }
        known = store.Find(host, port);
    }
    const std::optional<std::string> handed = ParseFingerprint(rules.hostFingerprint);
    // The host's fingerprint replaces the pin in two cases: there is no pin, or the key shown
    // equals it while the pin names another. With pin A and host fingerprint B, a shown key B is
    // weighed against B, but a shown key C is still weighed against A.
    const bool fromHost =
        handed && (!known || (shown && shown->fingerprint == *handed && known->fingerprint != *handed));
    if (fromHost) {
        known = KnownServer{*handed, true};
    }
    const std::optional<std::string> offered =
        shown ? std::optional<std::string>(shown->fingerprint) : std::nullopt;
    step.decision = DecidePin(known, offered, shown && shown->verifiedBySystem);
    if (!step.decision.GoesOn()) {
        step.kind = ServerIdentityStep::Kind::Ask;
        step.text = PinWarning(step.decision);
    } else if (fromHost && step.decision.verdict == PinVerdict::Same) {
        // The host's fingerprint stood in for the pin: the store keeps the key from now on.
        step.decision.remember = KnownServer{*handed, true};
    }
    return step;
}

Result<void> KeepServerIdentity(const ServerIdentityRules& rules, const std::string& host, uint16_t port,
                                const PinDecision& decision)
{
    if (!decision.remember || rules.knownServersFile.empty()) {
        return {};
    }
    return RememberServer(rules.knownServersFile, host, port, *decision.remember);
}

std::string RefusedServerKeyText(const PinDecision& decision)
{
    return decision.verdict == PinVerdict::Downgrade
               ? "Not connected: the server offers no encryption any more."
               : "Not connected: the server's new key was not trusted.";
}

// WeighServerIdentity sets "not-encrypted" and "known-servers" as plain strings, so a reason
// renamed there must be renamed here too.
bool IsServerIdentityRefusal(const std::string& reason)
{
    return reason == "key-changed" || reason == "downgrade" || reason == "not-encrypted" ||
           reason == "known-servers";
}

} // namespace parlavox
