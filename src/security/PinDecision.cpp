/*
 * Compares what a client remembers of a server with what the server offers now, and words the
 * outcome for the user. DecidePin splits first on whether there is an offer, then on what was
 * known; it stores nothing itself but returns the entry to keep in `remember`. PinWarning works
 * from that decision alone.
 */
#include "security/PinDecision.h"

namespace parlavox {

PinDecision DecidePin(const std::optional<KnownServer>& known, const std::optional<std::string>& offered,
                      bool verifiedBySystem)
{
    PinDecision decision;
    decision.pinned = known ? known->fingerprint : std::string();
    decision.offered = offered.value_or(std::string());
    if (!offered) {
        if (known && known->offeredEncryption) {
            decision.verdict = PinVerdict::Downgrade;
            // The fingerprint stays and only the flag drops: once this is stored, the next
            // connection without an offer is Plain, while the old key shown again is still Same.
            decision.remember = KnownServer{known->fingerprint, false};
        } else {
            decision.verdict = PinVerdict::Plain;
        }
        return decision;
    }
    const KnownServer now{*offered, true};
    if (!known) {
        decision.verdict = PinVerdict::FirstUse;
        decision.remember = now;
    } else if (known->fingerprint == *offered) {
        decision.verdict = PinVerdict::Same;
        // Sets the flag again after a time in plain, so that a later loss of the offer counts as
        // Downgrade.
        if (!known->offeredEncryption) {
            decision.remember = now;
        }
    } else {
        // The system's verification matters only for a changed key.
        decision.verdict = verifiedBySystem ? PinVerdict::TrustedBySystem : PinVerdict::Changed;
        decision.remember = now;
    }
    return decision;
}

std::string PinWarning(const PinDecision& decision)
{
    switch (decision.verdict) {
    case PinVerdict::Changed:
        return "The server's key has changed: it was " + decision.pinned + ", it is now " + decision.offered +
               ". Somebody between you and the server may be listening; trust the new key only if the "
               "server's "
               "owner says it changed.";
    case PinVerdict::Downgrade:
        return "The server offered encryption before (key " + decision.pinned +
               ") and offers none now. Somebody between you and the server may have removed it; go on only "
               "if "
               "the server's owner says encryption was switched off.";
    case PinVerdict::FirstUse:
    case PinVerdict::Same:
    case PinVerdict::TrustedBySystem:
    case PinVerdict::Plain:
        break;
    }
    return {};
}

} // namespace parlavox
