#include "server/ServerSoundSocket.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

namespace parlavox {

namespace {
// The kernel's receive queue of each socket; relay bursts of many users fit in it.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// How long a relay thread waits in one receive before it looks whether it is to stop; Close
// wakes it at once (shutdown), this only bounds a wake-up the system would miss.
constexpr long kReceiveWaitMicroseconds = 200000;

// Room for one IP_PKTINFO control message, aligned as the system wants it.
struct PacketInfoBuffer {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

// Puts `from` (host order; 0: let the system choose) into `header` as the source of the send.
void SetSourceAddress(msghdr& header, PacketInfoBuffer& buffer, uint32_t from)
{
    if (from == 0) {
        header.msg_control = nullptr;
        header.msg_controllen = 0;
        return;
    }
    header.msg_control = buffer.bytes;
    header.msg_controllen = sizeof buffer.bytes;
    cmsghdr* message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = IPPROTO_IP;
    message->cmsg_type = IP_PKTINFO;
    message->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(message), &info, sizeof info);
}

// The local address (host order) a received datagram was sent to; 0 when not given.
uint32_t ReceivedAt(msghdr& header)
{
    if (header.msg_control == nullptr || (header.msg_flags & MSG_CTRUNC) != 0)
        return 0;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
         message = CMSG_NXTHDR(&header, message)) {
        if (message->cmsg_level != IPPROTO_IP || message->cmsg_type != IP_PKTINFO)
            continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(message), sizeof info);
        // The local address the datagram reached; the header's own destination could be a
        // broadcast address, which no answer may leave from.
        return ntohl(info.ipi_spec_dst.s_addr);
    }
    return 0;
}

uint16_t ReadId(std::span<const uint8_t> datagram, std::size_t at)
{
    return static_cast<uint16_t>(datagram[at] | (datagram[at + 1] << 8));
}

// Room for the longest datagram of the port; a longer one arrives truncated and is dropped.
constexpr std::size_t kReceiveBufferSize = std::max(MAX_SOUND_DATAGRAM, MAX_SEALED_DATAGRAM_SIZE);
} // namespace

// One relay thread and its socket.
// Threads: constructed, started and stopped on the owner's thread; Run is the relay thread;
// Send may be called from any thread (the system serialises sends on one socket).
class CServerSoundSocket::CRelay {
public:
    CRelay(CServerSoundSocket& owner, int index, int fd) : m_owner(owner), m_index(index), m_fd(fd)
    {
        for (std::size_t i = 0; i < kBatchSize; ++i) {
            m_receiveVectors[i].iov_base = m_buffers[i].data();
            m_receiveVectors[i].iov_len = m_buffers[i].size();
        }
    }
    ~CRelay()
    {
        RequestStop();
        Join();
        ::close(m_fd);
    }
    CRelay(const CRelay&) = delete;
    CRelay& operator=(const CRelay&) = delete;

    int Fd() const { return m_fd; }
    void Start()
    {
        m_running.store(true);
        m_thread = std::thread([this] { Run(); });
        pthread_setname_np(m_thread.native_handle(), "parlavox-relay"); // as top -H and perf show it
    }
    // Stopping takes two steps, so that no thread is joined while the gatherer may still serve
    // the socket of another.
    void RequestStop()
    {
        m_running.store(false);
        // Wakes the receive; an unconnected socket says ENOTCONN and wakes it all the same.
        ::shutdown(m_fd, SHUT_RD);
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Run()
    {
        // The gathering waits end when due, not up to the default 50 µs later.
        ::prctl(PR_SET_TIMERSLACK, 1000UL);
        int64_t gather = 0; // > 0: this thread serves every socket, after sleeping so long
        while (m_running.load(std::memory_order_relaxed)) {
            std::size_t count = 0;
            uint32_t now = 0;
            if (gather > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(gather));
                now = m_owner.m_clock.GetTickCount();
                const auto table = m_owner.m_routes.Current();
                for (const auto& relay : m_owner.m_relays)
                    count += relay->ServeIfFree(*table, now);
                m_owner.m_gatherRounds.fetch_add(1, std::memory_order_relaxed);
            } else {
                if (!m_owner.m_shift.WaitForOwnTurn(m_index))
                    break;
                const std::lock_guard serving(m_serving);
                count = ReceiveBatch(true);
                now = m_owner.m_clock.GetTickCount();
                if (count > 0)
                    Relay(count, *m_owner.m_routes.Current(), now);
            }
            gather = m_owner.m_shift.AfterReceive(m_index, count, now);
        }
    }

    // What has queued on this socket, relayed, unless its own thread (or the gatherer) is
    // serving it: that one takes it. The count taken.
    std::size_t ServeIfFree(const CSoundRouteTable& table, uint32_t now)
    {
        const std::unique_lock serving(m_serving, std::try_to_lock);
        if (!serving.owns_lock())
            return 0;
        const std::size_t count = ReceiveBatch(false);
        if (count > 0)
            Relay(count, table, now);
        return count;
    }

    void Relay(std::size_t count, const CSoundRouteTable& table, uint32_t now)
    {
        uint64_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            bytes += m_receiveHeaders[i].msg_len;
            Handle(i, table, now);
        }
        m_owner.m_received.Add(count, bytes);
        FlushSends();
    }

    // With `wait`, waits for the first datagram, then takes what else is queued without
    // waiting; without it, takes only what is queued.
    std::size_t ReceiveBatch(bool wait)
    {
        for (std::size_t i = 0; i < kBatchSize; ++i) {
            msghdr& header = m_receiveHeaders[i].msg_hdr;
            header = msghdr{};
            header.msg_name = &m_senders[i];
            header.msg_namelen = sizeof(sockaddr_storage);
            header.msg_iov = &m_receiveVectors[i];
            header.msg_iovlen = 1;
            if (m_owner.m_packetInfo) {
                header.msg_control = m_receiveInfo[i].bytes;
                header.msg_controllen = sizeof m_receiveInfo[i].bytes;
            }
        }
        const int count = ::recvmmsg(m_fd, m_receiveHeaders.data(), kBatchSize,
                                     wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }

    void Handle(std::size_t i, const CSoundRouteTable& table, uint32_t now)
    {
        mmsghdr& received = m_receiveHeaders[i];
        if ((received.msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
            received.msg_hdr.msg_namelen != sizeof(sockaddr_in))
            return;
        sockaddr_in from{};
        std::memcpy(&from, &m_senders[i], sizeof from);
        if (from.sin_family != AF_INET)
            return;
        const std::span<uint8_t> datagram(m_buffers[i].data(), received.msg_len);
        if (!datagram.empty() && IsSealedType(datagram[0])) {
            HandleSealed(datagram, from, received, table, now);
            return;
        }
        // Exactly 150 bytes, or an Opus datagram of the length its field gives.
        const auto packet = ReadSoundDatagram(datagram);
        if (!packet)
            return;
        switch (packet->type) {
        case SOUND_REGISTER: {
            const SoundRoute* user = table.Find(packet->userId);
            // The server thread judges again, by the routes as they are then.
            if (user == nullptr)
                return;
            const uint32_t silentFor = now - m_owner.m_activity.LastHeard(user->id);
            if (JudgeRegistration(*user, from, silentFor, m_owner.m_moveSilence) ==
                RegistrationVerdict::Refused)
                return;
            if (user->IsEndpoint(from))
                m_owner.m_activity.Heard(user->id, now);
            m_owner.m_registrar.OnSoundRegister(packet->userId, packet->version, Endpoint(from),
                                                asio::ip::address_v4(ReceivedAt(received.msg_hdr)));
            break;
        }
        case SOUND_VOICE_FORWARD:
            RelayForward(datagram, from, table, now, nullptr);
            break;
        case SOUND_OPUS_FORWARD:
            RelayForward(datagram, from, table, now, &SoundRoute::opus);
            break;
        case SOUND_PATH_PROBE:
        case SOUND_PATH_ANSWER:
            // Relayed unchanged, and only between users who both use the probe: a plain client
            // never gets a type it does not know.
            RelayForward(datagram, from, table, now, &SoundRoute::probes);
            break;
        case SOUND_KEEPALIVE: {
            // Asks for nothing; it only says that the endpoint is still there.
            const SoundRoute* user = table.Find(packet->userId);
            if (user != nullptr && user->IsEndpoint(from))
                m_owner.m_activity.Heard(user->id, now);
            break;
        }
        default:
            // The other types are not for the server.
            break;
        }
    }

    // A sealed datagram: forwards are relayed unopened, a sealed registration goes to the server
    // thread, which holds the key that opens it.
    void HandleSealed(std::span<uint8_t> datagram, const sockaddr_in& from, mmsghdr& received,
                      const CSoundRouteTable& table, uint32_t now)
    {
        const std::optional<uint16_t> senderId = SealedDatagramSender(datagram);
        if (!senderId)
            return;
        switch (datagram[0]) {
        case SOUND_VOICE_SEALED_FORWARD:
            RelayForward(datagram, from, table, now, nullptr);
            break;
        case SOUND_VARIABLE_SEALED_FORWARD:
            RelayForward(datagram, from, table, now, &SoundRoute::opus);
            break;
        case SOUND_REGISTER_SEALED: {
            // Only a user who has its registration key can have sealed it; who that is the
            // server thread finds out. One waiting registration per user bounds what a flood
            // of forged ones costs it.
            const SoundRoute* user = table.Find(*senderId);
            if (user == nullptr || !user->connected || !user->loggedIn)
                return;
            SealedDatagram sealed{};
            std::copy(datagram.begin(), datagram.end(), sealed.begin());
            m_owner.m_registrar.OnSealedSoundRegister(*senderId, sealed, Endpoint(from),
                                                      asio::ip::address_v4(ReceivedAt(received.msg_hdr)));
            break;
        }
        default:
            // Voice to a client is not for the server.
            break;
        }
    }

    // Voice to be relayed (5, 7, 10, 12) and path probes (13, 14): from the sender's registered
    // endpoint, only to a user of the sender's own channel, as it goes without the relay, Opus
    // and probes only between users who use them (`needs`, may be null: what both routes must
    // say), and sealed voice only between encrypted users (a plain client knows no such
    // datagram). The sender and recipient lie at the same places in each header; byte 0 alone
    // changes (not at all for a probe).
    void RelayForward(std::span<uint8_t> datagram, const sockaddr_in& from, const CSoundRouteTable& table,
                      uint32_t now, bool SoundRoute::*needs)
    {
        const SoundRoute* sender = table.Find(ReadId(datagram, 2));
        if (sender == nullptr || !sender->IsEndpoint(from) || (needs != nullptr && !(sender->*needs)))
            return;
        m_owner.m_activity.Heard(sender->id, now);
        const SoundRoute* recipient = table.Find(ReadId(datagram, 4));
        const bool sealed = IsSealedType(datagram[0]);
        if (recipient == nullptr || !recipient->HasEndpoint() || (needs != nullptr && !(recipient->*needs)) ||
            (sealed && (!sender->encrypted || !recipient->encrypted)) || sender->channel == 0 ||
            recipient->channel != sender->channel)
            return;
        switch (datagram[0]) {
        case SOUND_VOICE_FORWARD:
            datagram[0] = SOUND_VOICE; // as MakeRelayedVoice
            break;
        case SOUND_OPUS_FORWARD:
            MakeRelayedOpus(datagram);
            break;
        case SOUND_PATH_PROBE:
        case SOUND_PATH_ANSWER:
            break; // the same datagram goes on
        default:
            MakeRelayedSealedVoice(datagram);
            break;
        }
        QueueSend(datagram, recipient->endpoint, recipient->serverAddress);
    }

    static asio::ip::udp::endpoint Endpoint(const sockaddr_in& from)
    {
        return asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)),
                                       ntohs(from.sin_port));
    }

    void QueueSend(std::span<const uint8_t> datagram, const sockaddr_in& to, uint32_t from)
    {
        const std::size_t i = m_pendingSends++; // at most one send per received datagram
        m_targets[i] = to;
        m_sendVectors[i].iov_base = const_cast<uint8_t*>(datagram.data());
        m_sendVectors[i].iov_len = datagram.size();
        msghdr& header = m_sendHeaders[i].msg_hdr;
        header = msghdr{};
        header.msg_name = &m_targets[i];
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_iov = &m_sendVectors[i];
        header.msg_iovlen = 1;
        SetSourceAddress(header, m_sendInfo[i], m_owner.m_packetInfo ? from : 0);
    }

    void FlushSends()
    {
        std::size_t next = 0;
        while (next < m_pendingSends) {
            const int sent = ::sendmmsg(m_fd, &m_sendHeaders[next],
                                        static_cast<unsigned int>(m_pendingSends - next), MSG_DONTWAIT);
            if (sent > 0) {
                uint64_t bytes = 0;
                for (std::size_t i = next; i < next + static_cast<std::size_t>(sent); ++i)
                    bytes += m_sendVectors[i].iov_len;
                next += static_cast<std::size_t>(sent);
                m_owner.m_sentRelays.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
                m_owner.m_sent.Add(static_cast<uint64_t>(sent), bytes);
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break; // the send queue is full: the rest of this batch is dropped, as UDP may
            } else {
                ++next; // this one failed; the others still go
            }
        }
        m_pendingSends = 0;
    }

    CServerSoundSocket& m_owner;
    const int m_index; // in the owner's relays
    const int m_fd;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::mutex m_serving; // held by the thread receiving from this socket and relaying what came

    std::array<std::array<uint8_t, kReceiveBufferSize>, kBatchSize> m_buffers{};
    std::array<sockaddr_storage, kBatchSize> m_senders{};
    std::array<iovec, kBatchSize> m_receiveVectors{};
    std::array<mmsghdr, kBatchSize> m_receiveHeaders{};
    std::array<PacketInfoBuffer, kBatchSize> m_receiveInfo{};

    std::array<sockaddr_in, kBatchSize> m_targets{};
    std::array<iovec, kBatchSize> m_sendVectors{};
    std::array<mmsghdr, kBatchSize> m_sendHeaders{};
    std::array<PacketInfoBuffer, kBatchSize> m_sendInfo{};
    std::size_t m_pendingSends = 0;
};

CServerSoundSocket::CServerSoundSocket(const CSoundRoutes& routes, CSoundActivity& activity,
                                       const IClock& clock, uint32_t moveSilence, ISoundRegistrar& registrar)
    : m_routes(routes), m_activity(activity), m_clock(clock), m_moveSilence(moveSilence),
      m_registrar(registrar)
{
}

CServerSoundSocket::~CServerSoundSocket()
{
    Close();
}

int CServerSoundSocket::DefaultThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores / 2), 1, 4);
}

bool CServerSoundSocket::Open(const asio::ip::address_v4& address, uint16_t port, int threads,
                              std::error_code& error)
{
    Close();
    m_packetInfo = address.is_unspecified();
    const int count = std::max(threads, 1);
    const auto fail = [this, &error] {
        error = std::error_code(errno, std::system_category());
        m_relays.clear();
        return false;
    };
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address.to_uint());
    local.sin_port = htons(port);
    // SO_REUSEPORT would let a second server of the same user share a port in use; a plain bind
    // first finds it taken (and a later server finds ours taken the same way).
    if (port != 0) {
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return fail();
        const bool taken = ::bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0;
        const int bindError = errno;
        ::close(probe);
        if (taken) {
            errno = bindError;
            return fail();
        }
    }
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail();
        auto relay = std::make_unique<CRelay>(*this, i, fd); // owns fd from here
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
            return fail();
        if (i > 0)
            local.sin_port = htons(GetLocalPortOf(m_relays.front()->Fd()));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return fail();
        // A smaller buffer than asked for still works.
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
        const timeval wait{0, kReceiveWaitMicroseconds};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (m_packetInfo && ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
            return fail();
        m_relays.push_back(std::move(relay));
    }
    return true;
}

uint16_t CServerSoundSocket::GetLocalPortOf(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

uint16_t CServerSoundSocket::GetLocalPort() const
{
    return m_relays.empty() ? 0 : GetLocalPortOf(m_relays.front()->Fd());
}

void CServerSoundSocket::StartReceiving()
{
    m_shift.Restart(static_cast<int>(m_relays.size()));
    for (auto& relay : m_relays)
        relay->Start();
}

void CServerSoundSocket::Close()
{
    for (auto& relay : m_relays)
        relay->RequestStop();
    m_shift.Stop();
    for (auto& relay : m_relays)
        relay->Join();
    m_relays.clear(); // each closes its socket
}

void CServerSoundSocket::SendTo(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to,
                                const asio::ip::address_v4& from)
{
    if (m_relays.empty() || !to.address().is_v4())
        return;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(to.port());
    target.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    iovec vector{const_cast<uint8_t*>(datagram.data()), datagram.size()};
    msghdr header{};
    header.msg_name = &target;
    header.msg_namelen = sizeof target;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    PacketInfoBuffer info{};
    SetSourceAddress(header, info, m_packetInfo ? from.to_uint() : 0);
    // UDP: a failed send is a lost datagram.
    if (::sendmsg(m_relays.front()->Fd(), &header, MSG_DONTWAIT) > 0)
        m_sent.Add(1, datagram.size());
}

} // namespace parlavox
