#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Commands.h"
#include "protocol/UserRecord.h"
#include "security/VoiceSeal.h"
#include "server/AnnouncementBudget.h"
#include "server/PresenceFeed.h"
#include "server/UserSocket.h"

namespace parlavox {

class CServerChannel;

// One connected user of the server: the shared record plus the state of its login, its
// control connection, its channel and its sound endpoint. The server's users map owns it.
// Not thread-safe: created, used and deleted on the server thread only.
class CServerUser final : public CUserRecord {
public:
    CServerUser(int32_t id, std::shared_ptr<CUserSocket> socket);
    // Closes the control connection, unless it is still delivering its last lines.
    ~CServerUser();
    CServerUser(const CServerUser&) = delete;
    CServerUser& operator=(const CServerUser&) = delete;

    // Every reply and announcement to this user; nothing once its connection is gone.
    void SendLine(std::string_view line);
    // The same, for a line built once for many users.
    void SendLine(const SharedLine& line);
    bool HasConnection() const { return m_socket != nullptr && m_socket->IsOpen(); }
    // Lines given and not yet taken by the connection.
    std::size_t QueuedBytes() const { return m_socket ? m_socket->QueuedBytes() : 0; }
    // Detaches and closes the connection at once (quit, inactivity).
    void DropConnection();
    // Detaches the connection and closes it after the lines given so far have gone (kicked,
    // server stopping).
    void CloseConnectionWhenSent();

    // The address the control connection comes from; a registration must come from it too.
    const asio::ip::address& GetControlAddress() const { return m_controlAddress; }

    // The channel the user is in (set by the channel); null before login and while leaving.
    CServerChannel* GetChannel() const { return m_channel; }
    void SetChannel(CServerChannel* channel) { m_channel = channel; }

    // The tls extension: the switch to TLS after `answer` (CUserSocket::StartTls), and once it is
    // done, the session's TLS version and cipher ("TLSv1.3", "TLS_AES_256_GCM_SHA384").
    void StartTls(std::string_view answer, std::shared_ptr<asio::ssl::context> context);
    std::string TlsVersion() const { return m_socket ? m_socket->TlsVersion() : std::string(); }
    std::string TlsCipher() const { return m_socket ? m_socket->TlsCipher() : std::string(); }
    // The voice cipher the starttls answer named; empty: the voice stays plain.
    const std::string& GetVoiceCipher() const { return m_voiceCipher; }
    // Inside TLS with the voice cipher agreed: its voice is sealed, and voice keys go to it.
    bool SealsVoice() const { return m_encrypted && m_voiceCipher == kVoiceCipherChaCha20; }
    void SetVoiceCipher(std::string cipher) { m_voiceCipher = std::move(cipher); }
    // Counts a line received; the first one after welcome is the only place for starttls.
    void CountLine() { ++m_linesReceived; }
    bool IsFirstLine() const { return m_linesReceived == 1; }
    // The line being handled is the first after a plain `protocol` (a client that waited in
    // vain for the welcome before it switches to TLS).
    bool FollowsOnlyProtocol() const { return m_linesReceived == 2 && !m_protocolVersion.empty(); }

    bool IsLoggedIn() const { return m_loggedIn; }
    // Gave the admin password (adminlogin) in this session.
    bool IsAdmin() const { return m_admin; }
    void SetAdmin() { m_admin = true; }
    void SetLoggedIn(bool loggedIn) { m_loggedIn = loggedIn; }
    // The control connection runs inside TLS.
    bool IsEncrypted() const { return m_encrypted; }
    void SetEncrypted() { m_encrypted = true; }
    // What welcome offered this connection ("admin,tls"), and of it what the client said it
    // uses (its `extensions` line).
    const std::string& GetOfferedExtensions() const { return m_offeredExtensions; }
    void SetOfferedExtensions(std::string offered) { m_offeredExtensions = std::move(offered); }
    void SetUsedExtensions(std::string used) { m_usedExtensions = std::move(used); }
    bool UsesExtension(std::string_view name) const;
    // The opus extension: what the user's client sends (its `opus` line); frame 0: Speex.
    struct OpusSent {
        int32_t frameMs = 0;
        int32_t bitrate = 0;
        std::string application;
    };
    const OpusSent& GetOpusSent() const { return m_opusSent; }
    void SetOpusSent(OpusSent sent) { m_opusSent = std::move(sent); }
    const std::string& GetProtocolVersion() const { return m_protocolVersion; }
    void SetProtocolVersion(std::string version) { m_protocolVersion = std::move(version); }

    bool IsSoundRegistered() const { return m_soundRegistered; }
    void SetSoundRegistered() { m_soundRegistered = true; }
    // The endpoint of the latest acceptable registration and the server's address it was sent
    // to (the sound sent to the user leaves from there); also sets the address text and port
    // of the record, which the lines describing the user carry.
    void SetSoundEndpoint(const asio::ip::udp::endpoint& endpoint, const asio::ip::address_v4& serverAddress);
    bool HasSoundEndpoint() const { return m_hasSoundEndpoint; }
    const asio::ip::udp::endpoint& GetSoundEndpoint() const { return m_soundEndpoint; }
    const asio::ip::address_v4& GetSoundServerAddress() const { return m_soundServerAddress; }

    uint32_t GetLastActivity() const { return m_lastActivity; }
    void SetLastActivity(uint32_t tick) { m_lastActivity = tick; }
    // When the connection was accepted; it must log in within the login limit from then.
    uint32_t GetAcceptedAt() const { return m_acceptedAt; }
    void SetAcceptedAt(uint32_t tick) { m_acceptedAt = tick; }
    // What this user may make the server announce to others.
    CAnnouncementBudget& AnnouncementBudget() { return m_announcementBudget; }
    // What this user may say in channel chats (the same kind of budget, of its own).
    CAnnouncementBudget& ChatBudget() { return m_chatBudget; }
    // A nickname or status change is waiting for the budget; the state announced then is the
    // latest.
    bool IsUpdatePending() const { return m_updatePending; }
    void SetUpdatePending(bool pending) { m_updatePending = pending; }

    // The key only this user and the server hold, which its sealed sound registrations are
    // opened with (their own counter and replay window); null before it is handed over.
    void SetRegistrationKey(const VoiceKey& key);
    CVoiceOpener* GetRegistrationOpener() { return m_registrationOpener ? &*m_registrationOpener : nullptr; }
    // Who this user, a client that sees everyone, is still to be told of; null for the others.
    CPresenceFeed* PresenceFeed() const { return m_presenceFeed.get(); }
    void StartPresenceFeed() { m_presenceFeed = std::make_unique<CPresenceFeed>(); }
    void StopPresenceFeed() { m_presenceFeed.reset(); }

    // Wrong server passwords on this connection; returns the count.
    int CountWrongPassword() { return ++m_wrongPasswords; }

    // The adduser line that tells another user of this one in `channel` with `forward` (0 or
    // 1), built again only when the record or the channel differs from the last time, so that
    // the members of a busy channel are not described anew to every newcomer. An encrypted
    // recipient (`toEncrypted`) also learns whether this user is encrypted; with `probes` the
    // line says that this user answers path probes (probe=1).
    const SharedLine& AddUserLine(std::string_view channel, int32_t forward, bool toEncrypted = false,
                                  bool probes = false);

    // The user's address is announced to nobody (the server's hide-addresses, or the user asked
    // with hideaddress): the lines describing it carry 0.0.0.0 and sound port 0, and voice to
    // and from it goes through the server.
    bool IsAddressHidden() const { return m_addressHidden; }
    void SetAddressHidden(bool hidden) { m_addressHidden = hidden; }
    // The user asked for it before its login.
    bool AskedToHideAddress() const { return m_askedToHide; }
    void SetAskedToHideAddress() { m_askedToHide = true; }
    // The record as others are told of it: the address and sound port masked when hidden.
    CUserRecord AnnouncedRecord() const;

private:
    struct DescribedAs {
        CUserRecord record; // as the line was built from it
        std::string channel;
        SharedLine line;
    };

    std::shared_ptr<CUserSocket> m_socket;
    asio::ip::address m_controlAddress;
    asio::ip::udp::endpoint m_soundEndpoint;
    CServerChannel* m_channel = nullptr; // not owned: a channel of the server's tree
    std::string m_protocolVersion;
    std::string m_offeredExtensions;
    std::string m_usedExtensions;
    OpusSent m_opusSent;
    std::string m_voiceCipher;
    uint64_t m_linesReceived = 0;
    uint32_t m_lastActivity = 0;
    uint32_t m_acceptedAt = 0;
    int m_wrongPasswords = 0;
    CAnnouncementBudget m_announcementBudget;
    std::unique_ptr<CPresenceFeed> m_presenceFeed;
    CAnnouncementBudget m_chatBudget;
    bool m_updatePending = false;
    bool m_loggedIn = false;
    bool m_admin = false;
    bool m_encrypted = false;
    bool m_soundRegistered = false;
    bool m_hasSoundEndpoint = false;
    bool m_addressHidden = false;
    bool m_askedToHide = false;
    asio::ip::address_v4 m_soundServerAddress; // unspecified: the system chooses
    // by forward value, + 2 for encrypted recipients, + 4 with the probe field
    std::array<DescribedAs, 8> m_addUserLines;
    std::optional<CVoiceOpener> m_registrationOpener;
};

// A built line describing an encrypted user, for an encrypted recipient: ` encrypted=1` added
// as its last field (a client that knows nothing of it skips it, as any unknown field).
std::string WithEncryptedField(std::string line);

} // namespace parlavox
