/*
 * Joins a user's record to its control connection and to the lines that describe it to others.
 * Calls that need the socket do nothing once its pointer is released, so callers need not check
 * first. The cached adduser lines are checked by comparison when asked for, so setters never have
 * to invalidate them.
 */
#include "server/ServerUser.h"

#include "protocol/Commands.h"
#include "protocol/Forwarding.h"

namespace parlavox {

CServerUser::CServerUser(int32_t id, std::shared_ptr<CUserSocket> socket)
    : CUserRecord(id), m_socket(std::move(socket))
{
    if (m_socket) {
        m_controlAddress = m_socket->GetRemoteAddress();
        m_socket->Attach(this);
    }
}

CServerUser::~CServerUser()
{
    DropConnection();
}

void CServerUser::SendLine(std::string_view line)
{
    if (m_socket)
        m_socket->SendLine(line);
}

void CServerUser::SendLine(const SharedLine& line)
{
    if (m_socket)
        m_socket->SendLine(line);
}

bool CServerUser::UsesExtension(std::string_view name) const
{
    return HasExtensionName(m_usedExtensions, name);
}

void CServerUser::StartTls(std::string_view answer, std::shared_ptr<asio::ssl::context> context)
{
    if (m_socket)
        m_socket->StartTls(answer, std::move(context));
}

void CServerUser::DropConnection()
{
    if (!m_socket)
        return;
    // The socket's pending handlers hold shared pointers to it, so it can outlive this user; its
    // pointer back is cleared before anything else.
    m_socket->Detach();
    m_socket->Close();
    m_socket.reset();
}

void CServerUser::CloseConnectionWhenSent()
{
    if (!m_socket)
        return;
    m_socket->CloseWhenSent();
    // With the pointer gone, the destructor's DropConnection finds nothing to close, so the last
    // lines are not cut off. The socket lives on through its own handlers and linger timer.
    m_socket.reset();
}

void CServerUser::SetSoundEndpoint(const asio::ip::udp::endpoint& endpoint,
                                   const asio::ip::address_v4& serverAddress)
{
    m_soundEndpoint = endpoint;
    m_soundServerAddress = serverAddress;
    m_hasSoundEndpoint = true;
    SetAddress(endpoint.address().to_string());
    SetSoundPort(endpoint.port());
}

CUserRecord CServerUser::AnnouncedRecord() const
{
    CUserRecord record = *this;
    if (m_addressHidden) {
        record.SetAddress(std::string(kHiddenAddress));
        record.SetSoundPort(0);
    }
    return record;
}

const SharedLine& CServerUser::AddUserLine(std::string_view channel, int32_t forward, bool toEncrypted,
                                           bool probes)
{
    const bool flagged = toEncrypted && SealsVoice();
    // One slot for each combination: forward 1 to a flagged recipient without probes is 1 + 2 + 0
    // = 3, and all three give 7, the last of the eight.
    DescribedAs& described = m_addUserLines[(forward != 0 ? 1 : 0) + (flagged ? 2 : 0) + (probes ? 4 : 0)];
    const CUserRecord record = AnnouncedRecord();
    // A null line marks a slot not built yet. The encrypted and probe choices need no comparison,
    // as they already picked the slot. The reference returned stays bound to the slot, whose line
    // a later rebuild replaces.
    if (!described.line || described.channel != channel || !(described.record == record)) {
        described.record = record;
        described.channel = channel;
        std::string line = BuildAddUser(record, channel, forward != 0 ? 1 : 0, probes);
        described.line = ShareLine(flagged ? WithEncryptedField(std::move(line)) : std::move(line));
    }
    return described.line;
}

void CServerUser::SetRegistrationKey(const VoiceKey& key)
{
    // Replaces an earlier opener whole, so nothing of its state carries over to the new key.
    m_registrationOpener.emplace(static_cast<uint16_t>(GetUserID()));
    m_registrationOpener->SetKey(1, key);
}

// Needs a line of at least two characters, or the insert position wraps below zero and insert
// throws.
std::string WithEncryptedField(std::string line)
{
    // Before the CR LF every built line ends with.
    line.insert(line.size() - 2, " encrypted=1");
    return line;
}

} // namespace parlavox
