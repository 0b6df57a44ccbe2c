/*
 * Keeps one current key per sender id in m_keys and turns each change of a channel's members into
 * a list of grants. Entered and Rekey both get a new key through Renew, then copy it into
 * deliveries with Grant. The caller has to send these in list order.
 */
#include "server/VoiceKeySchedule.h"

#include <sodium.h>

namespace parlavox {

CVoiceKeySchedule::SenderKey::~SenderKey()
{
    sodium_memzero(key.data(), key.size());
}

Result<const CVoiceKeySchedule::SenderKey*> CVoiceKeySchedule::Renew(int32_t id)
{
    // Made before m_keys is touched, so a failure leaves the sender's old key and generation in
    // place.
    Result<VoiceKey> key = m_makeKey();
    if (!key) {
        return key.GetFailure();
    }
    // An id seen first gets an entry with generation 0, which the count below turns into 1. The
    // returned pointer stays good while other ids are added, until Forget erases this one.
    SenderKey& sender = m_keys[id];
    // Generation 0 means "no key" on the wire, so the count goes from 65535 back to 1.
    sender.generation = sender.generation == UINT16_MAX ? 1 : static_cast<uint16_t>(sender.generation + 1);
    sender.key = *key;
    sodium_memzero(key->data(), key->size());
    return &sender;
}

void CVoiceKeySchedule::Grant(std::vector<Delivery>& out, int32_t recipient, int32_t sender,
                              const SenderKey& key)
{
    out.push_back(Delivery{recipient, VoiceKeyGrant{sender, key.generation, key.key}});
}

Result<std::vector<CVoiceKeySchedule::Delivery>> CVoiceKeySchedule::Entered(int32_t id,
                                                                            std::span<const int32_t> members)
{
    const Result<const SenderKey*> own = Renew(id);
    if (!own) {
        return own.GetFailure();
    }
    std::vector<Delivery> out;
    // With 3 members: 3 grants of the new key to them, 1 to the joiner itself, and at most 3 of
    // theirs to it, 7 in all.
    out.reserve(2 * members.size() + 1);
    for (const int32_t member : members) {
        Grant(out, member, id, **own);
    }
    Grant(out, id, id, **own);
    for (const int32_t member : members) {
        const auto it = m_keys.find(member);
        // A member without a key yet has nothing to hand over and is skipped.
        if (it != m_keys.end()) {
            Grant(out, id, member, it->second);
        }
    }
    return out;
}

Result<std::vector<CVoiceKeySchedule::Delivery>> CVoiceKeySchedule::Rekey(std::span<const int32_t> members)
{
    std::vector<Delivery> out;
    // Each sender's key goes to every member, itself included: 3 members make 9 grants.
    out.reserve(members.size() * members.size());
    for (const int32_t sender : members) {
        const Result<const SenderKey*> key = Renew(sender);
        if (!key) {
            return key.GetFailure();
        }
        for (const int32_t member : members) {
            if (member != sender) {
                Grant(out, member, sender, **key);
            }
        }
        Grant(out, sender, sender, **key);
    }
    return out;
}

void CVoiceKeySchedule::Forget(int32_t id)
{
    // Erasing runs ~SenderKey, which wipes the key; should the id return, its generations start
    // from 1 again.
    m_keys.erase(id);
}

uint16_t CVoiceKeySchedule::GenerationOf(int32_t id) const
{
    const auto it = m_keys.find(id);
    return it != m_keys.end() ? it->second.generation : 0;
}

} // namespace parlavox
