// The keys of encrypted users: the registration key after the login, the voice keys of a
// channel's senders as users enter and leave it, and the sealed registrations they open.

#include "server/ServerCore.h"

#include <sodium.h>

#include "protocol/ChannelPath.h"

namespace parlavox {

namespace {

// The encrypted users of the channel but `except` (0: none), ascending by id.
std::vector<int32_t> EncryptedMembers(const CServerChannel& channel, int32_t except)
{
    std::vector<int32_t> members;
    for (const auto& [id, member] : channel.GetUsers()) {
        // User ids start at 1, so an `except` of 0 matches nobody and leaves the list whole.
        if (id != except && member->SealsVoice())
            members.push_back(id);
    }
    return members;
}

} // namespace

// Runs only for a user that seals its voice. When no key can be made, the login is not undone: a
// warning is logged and the user simply gets no registration key.
void CServerCore::HandRegistrationKey(CServerUser& user)
{
    if (!user.SealsVoice())
        return;
    Result<VoiceKey> key = NewVoiceKey();
    if (!key) {
        m_log.Warning("no registration key for id=" + std::to_string(user.GetUserID()) + ": " +
                      key.GetFailure().message);
        return;
    }
    user.SetRegistrationKey(*key);
    user.SendLine(BuildRegistrationKey(*key));
    // Wiped last, since both calls above read it. sodium_memzero is used because a compiler may
    // drop a plain memset of memory that is about to go away.
    sodium_memzero(key->data(), key->size());
}

// The newcomer is left out of the member list and named separately, so the result is the same
// whether or not the channel already lists it.
void CServerCore::HandVoiceKeysOnEntry(CServerUser& user, const CServerChannel& channel)
{
    if (!user.SealsVoice())
        return;
    const std::vector<int32_t> members = EncryptedMembers(channel, user.GetUserID());
    SendVoiceKeys(m_voiceKeys.Entered(user.GetUserID(), members));
}

// Only notes the path and posts one step, so a burst costs little: three users leaving the same
// channel before the step runs give one path in the set and one rekey. The path is kept rather
// than a pointer, which the channel's removal would leave dangling.
void CServerCore::RekeyChannel(const CServerChannel& channel)
{
    if (EncryptedMembers(channel, 0).empty())
        return;
    m_rekeyPaths.insert(channel.GetPath());
    if (!m_rekeyPosted) {
        m_rekeyPosted = true;
        Post([this] { RekeyStep(); });
    }
}

void CServerCore::RekeyStep()
{
    // The flag is cleared and the set emptied before any work, so a RekeyChannel call made from
    // here on posts a fresh step and cannot change the set being walked.
    m_rekeyPosted = false;
    std::set<std::string> paths;
    paths.swap(m_rekeyPaths);
    for (const std::string& path : paths) {
        // Looked up again: the channel may be gone meanwhile.
        const CServerChannel* channel = m_root ? m_root->FindPath(SplitChannelPath(path)) : nullptr;
        if (channel == nullptr)
            continue;
        // The members are read now, not when the rekey was asked for, so the keys go by who is in
        // the channel at this moment.
        const std::vector<int32_t> members = EncryptedMembers(*channel, 0);
        if (!members.empty())
            SendVoiceKeys(m_voiceKeys.Rekey(members));
    }
}

// On failure nobody is sent anything and the cause is logged.
void CServerCore::SendVoiceKeys(Result<std::vector<CVoiceKeySchedule::Delivery>> deliveries)
{
    if (!deliveries) {
        m_log.Warning("no new voice keys: " + deliveries.GetFailure().message);
        return;
    }
    for (CVoiceKeySchedule::Delivery& delivery : *deliveries) {
        if (CServerUser* recipient = FindUser(delivery.recipient))
            recipient->SendLine(BuildVoiceKey(delivery.grant));
        // Outside the if, so the key is wiped even when the recipient has gone and nothing was
        // sent.
        sodium_memzero(delivery.grant.key.data(), delivery.grant.key.size());
    }
}

void CServerCore::OnSealedSoundRegister(int32_t id, const SealedDatagram& datagram,
                                        const asio::ip::udp::endpoint& from, const asio::ip::address_v4& to)
{
    // As a plain registration: one waiting per user, so a flood of forged ones for a user's id
    // holds one place in the server thread's queue.
    if (!m_activity.HoldRegistration(id))
        return;
    // Everything is captured by value, because the references may be dead by the time the step
    // runs.
    Post([this, id, datagram, from, to] {
        // Given back before the step, so none of its early returns can leave the user's place
        // taken.
        m_activity.ReleaseRegistration(id);
        SealedSoundRegisterStep(id, datagram, from, to);
    });
}

void CServerCore::SealedSoundRegisterStep(int32_t id, const SealedDatagram& datagram,
                                          const asio::ip::udp::endpoint& from, const asio::ip::address_v4& to)
{
    CServerUser* user = FindUser(id);
    CVoiceOpener* opener = user != nullptr ? user->GetRegistrationOpener() : nullptr;
    // A null user gives a null opener, so the first test also guards the uses of `user` after it.
    if (opener == nullptr || !user->IsLoggedIn() || !user->HasConnection() || !from.address().is_v4())
        return;
    static constexpr std::array<uint8_t, 1> kRegistration{SOUND_REGISTER_SEALED};
    std::array<uint8_t, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD> plaintext{};
    std::size_t length = 0;
    uint64_t counter = 0;
    const OpenOutcome outcome = opener->OpenAs(kRegistration, datagram, plaintext, length, counter);
    if (outcome != OpenOutcome::Opened) {
        const std::string address = from.address().to_string();
        LogRepeated("sealed registration from " + address,
                    "refused sealed registration of id=" + std::to_string(id) + " from " + address + ":" +
                        std::to_string(from.port()) + " (" + OpenOutcomeName(outcome) + ")");
        return;
    }
    // Unsigned subtraction stays right when the tick count wraps: last heard at 4294967290 and now
    // at 10 gives 16.
    const uint32_t silentFor = m_clock.GetTickCount() - m_activity.LastHeard(id);
    // A first registration is not a move, as there is no earlier endpoint to differ from.
    const bool moved = user->HasSoundEndpoint() && user->GetSoundEndpoint() != from;
    TakeSoundEndpoint(*user, moved, silentFor, DATAGRAM_VERSION, from, to);
}

} // namespace parlavox
