#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/User.h"
#include "server/UserSocket.h"

namespace parlavox {

// A text message waiting on its sender for delivery.
struct QueuedMessage {
    int32_t from = 0;
    int32_t to = 0;
    std::string text;
};

// A join waiting on its user, carried out by the server thread.
struct JoinRequest {
    std::string channel;
    std::string password;
    std::string topic;
};

// A kick waiting on its kicker, carried out by the server thread.
struct KickRequest {
    std::string channel;
    int32_t id = 0;
};

// One connected user of the server: the shared record plus the state of its login, its
// control connection and its sound endpoint. The server's users map owns it.
// Not thread-safe: created, used and deleted on the server thread only.
class CServerUser final : public CUser {
public:
    CServerUser(int32_t id, std::shared_ptr<CUserSocket> socket);
    // Closes the control connection, unless it is still delivering its last lines.
    ~CServerUser() override;

    // Every reply and announcement to this user; nothing once its connection is gone.
    void SendLine(std::string_view line);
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

    bool IsLoggedIn() const { return m_loggedIn; }
    void SetLoggedIn(bool loggedIn) { m_loggedIn = loggedIn; }
    const std::string& GetProtocolVersion() const { return m_protocolVersion; }
    void SetProtocolVersion(std::string version) { m_protocolVersion = std::move(version); }
    const std::string& GetPassword() const { return m_password; }
    void SetPassword(std::string password) { m_password = std::move(password); }

    // Each queued request is taken by the one step its line posted, oldest first, so that lines
    // sent together are each carried out.
    void QueueJoin(JoinRequest request) { m_joins.push_back(std::move(request)); }
    std::optional<JoinRequest> TakeJoin() { return TakeOldest(m_joins); }
    void QueueKick(KickRequest request) { m_kicks.push_back(std::move(request)); }
    std::optional<KickRequest> TakeKick() { return TakeOldest(m_kicks); }

    bool IsSoundRegistered() const { return m_soundRegistered; }
    void SetSoundRegistered() { m_soundRegistered = true; }
    // The endpoint of the latest acceptable registration; also sets the address text and port
    // of the record, which the lines describing the user carry.
    void SetSoundEndpoint(const asio::ip::udp::endpoint& endpoint);
    bool HasSoundEndpoint() const { return m_hasSoundEndpoint; }
    const asio::ip::udp::endpoint& GetSoundEndpoint() const { return m_soundEndpoint; }

    uint32_t GetLastActivity() const { return m_lastActivity; }
    void SetLastActivity(uint32_t tick) { m_lastActivity = tick; }

    void QueueMessage(QueuedMessage message) { m_messages.push_back(std::move(message)); }
    std::optional<QueuedMessage> TakeMessage() { return TakeOldest(m_messages); }

private:
    template <typename T> static std::optional<T> TakeOldest(std::deque<T>& queue)
    {
        if (queue.empty())
            return std::nullopt;
        T oldest = std::move(queue.front());
        queue.pop_front();
        return oldest;
    }

    std::shared_ptr<CUserSocket> m_socket;
    asio::ip::address m_controlAddress;
    asio::ip::udp::endpoint m_soundEndpoint;
    std::string m_protocolVersion;
    std::string m_password;
    std::deque<JoinRequest> m_joins;
    std::deque<KickRequest> m_kicks;
    std::deque<QueuedMessage> m_messages;
    uint32_t m_lastActivity = 0;
    bool m_loggedIn = false;
    bool m_soundRegistered = false;
    bool m_hasSoundEndpoint = false;
};

// The users of a server channel are always server users.
inline CServerUser& AsServerUser(CUser& user)
{
    return static_cast<CServerUser&>(user);
}

} // namespace parlavox
