#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "security/VoiceKeyLines.h"

namespace parlavox {

// Which voice key each encrypted sender seals with, and who is to learn it. Each sender has a
// key of its own (generations counted from 1); only the encrypted members of its channel hold
// it. When anybody leaves a channel, every sender who stays takes a new generation, handed only
// to those who stay, so that whoever left holds keys that open nothing said afterwards. A
// joiner takes a new key of its own (the members of the channel it left hold the old one) and
// is handed the current keys of the channel's senders; the others keep theirs (a rekey on every
// join would cost each join a line per pair of members).
//
// The schedule sends nothing itself: each call gives the grants in the order they are to be
// sent, each to its recipient; the members get a sender's new key first and the sender last,
// so that the voice it seals under the new key finds its receivers ready.
// Not thread-safe: the server thread's.
class CVoiceKeySchedule {
public:
    struct Delivery {
        int32_t recipient = 0;
        VoiceKeyGrant grant;
    };
    using KeyMaker = Result<VoiceKey> (*)();

    explicit CVoiceKeySchedule(KeyMaker makeKey = &NewVoiceKey) : m_makeKey(makeKey) {}

    // Encrypted user `id` entered a channel whose other encrypted members are `members`.
    Result<std::vector<Delivery>> Entered(int32_t id, std::span<const int32_t> members);
    // Somebody left a channel; `members` are the encrypted users who stay in it.
    Result<std::vector<Delivery>> Rekey(std::span<const int32_t> members);
    // The user is gone; its key is wiped.
    void Forget(int32_t id);

    // The generation user `id` seals with now; 0 when it has no key.
    uint16_t GenerationOf(int32_t id) const;

private:
    struct SenderKey {
        uint16_t generation = 0;
        VoiceKey key{};
        ~SenderKey();
    };

    // A new generation of the sender's key; the Failure when no key could be made.
    Result<const SenderKey*> Renew(int32_t id);
    static void Grant(std::vector<Delivery>& out, int32_t recipient, int32_t sender, const SenderKey& key);

    KeyMaker m_makeKey;
    std::map<int32_t, SenderKey> m_keys;
};

} // namespace parlavox
