#pragma once

#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "protocol/Datagram.h"
#include "security/VoiceSeal.h"
#include "server/RelayPace.h"
#include "server/SoundActivity.h"
#include "server/SoundRoutes.h"

namespace parlavox {

// A registration a relay thread took from the sound port and hands to the server thread.
// Thread contract: called on a relay thread; the receiver passes it on to its own thread.
class ISoundRegistrar {
public:
    virtual ~ISoundRegistrar() = default;
    // SOUND_REGISTER of user `id` from `from`, sent to the local address `to` (unspecified when
    // the system did not say). Only those the published routes allow (JudgeRegistration) reach
    // here.
    virtual void OnSoundRegister(int32_t id, int version, const asio::ip::udp::endpoint& from,
                                 const asio::ip::address_v4& to) = 0;
    // SOUND_REGISTER_SEALED of user `id` (logged in, connected), as it arrived: the server thread
    // opens it under the user's registration key. Ignored unless a registrar takes it.
    virtual void OnSealedSoundRegister(int32_t /*id*/, const SealedDatagram& /*datagram*/,
                                       const asio::ip::udp::endpoint& /*from*/,
                                       const asio::ip::address_v4& /*to*/)
    {
    }
};

// The server's sound port, served by relay threads of their own: each has its own UDP socket
// on the port (SO_REUSEPORT), waits in recvmmsg for a batch, relays the voice of the batch by
// the published routes and sends it on together (sendmmsg). At moderate rates one thread serves
// every socket instead: it sleeps a little after a batch and takes what gathered meanwhile
// (CRelayShift), instead of waking for every datagram. The system spreads the senders over the
// sockets by their address, so one sender's datagrams stay on one socket and, served by one
// thread at a time, in order.
// Sealed voice (types 7 and 12) is relayed as plain voice is, by the sender and recipient of its
// header, without being opened (the server holds no key that could), and only between users
// whose connections are encrypted.
// No allocation and no lock of the server per datagram. Each datagram from a user's registered
// endpoint is noted in the activity (by the tick of `clock`), which decides when another port
// of the same address may take a silent endpoint over (after `moveSilence` ms).
// Bound to every address, each datagram says which local address it reached (IP_PKTINFO) and
// its answer leaves from that address: a client that sent to a second address of the machine
// drops answers that come from the first.
// Threads: Open, StartReceiving and Close on the owner's thread (the server thread); SendTo,
// GetSentRelays and GetGatherRounds on any thread.
class CServerSoundSocket {
public:
    static constexpr std::size_t kBatchSize = 64;

    CServerSoundSocket(const CSoundRoutes& routes, CSoundActivity& activity, const IClock& clock,
                       uint32_t moveSilence, ISoundRegistrar& registrar);
    ~CServerSoundSocket();
    CServerSoundSocket(const CServerSoundSocket&) = delete;
    CServerSoundSocket& operator=(const CServerSoundSocket&) = delete;

    // Binds `threads` sockets to `port` on `address` (any: every local IPv4 address; port 0:
    // the system picks, the same for all).
    bool Open(const asio::ip::address_v4& address, uint16_t port, int threads, std::error_code& error);
    uint16_t GetLocalPort() const;
    // Starts the relay threads.
    void StartReceiving();
    // Stops the relay threads, waits for them and closes the sockets.
    void Close();

    // Sends one datagram now, from the local address `from` (unspecified: the system chooses);
    // a send that fails is not retried.
    void SendTo(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to,
                const asio::ip::address_v4& from);

    // Relayed datagrams handed to the system so far.
    uint64_t GetSentRelays() const { return m_sentRelays.load(std::memory_order_relaxed); }
    // Datagrams (and their bytes) taken from the port, and sent from it (relays, keep-alives and
    // acknowledgements), so far.
    struct Traffic {
        std::atomic<uint64_t> datagrams{0};
        std::atomic<uint64_t> bytes{0};
        void Add(uint64_t count, uint64_t size)
        {
            datagrams.fetch_add(count, std::memory_order_relaxed);
            bytes.fetch_add(size, std::memory_order_relaxed);
        }
    };
    const Traffic& Received() const { return m_received; }
    const Traffic& Sent() const { return m_sent; }
    // Times one thread served every socket after gathering.
    uint64_t GetGatherRounds() const { return m_gatherRounds.load(std::memory_order_relaxed); }
    std::size_t GetThreadCount() const { return m_relays.size(); }

    // The relay threads a server runs when its configuration does not say: one per two cores,
    // one to four.
    static int DefaultThreadCount();

private:
    class CRelay;
    static uint16_t GetLocalPortOf(int fd);

    const CSoundRoutes& m_routes;
    CSoundActivity& m_activity;
    const IClock& m_clock;
    const uint32_t m_moveSilence;
    ISoundRegistrar& m_registrar;
    std::vector<std::unique_ptr<CRelay>> m_relays;
    bool m_packetInfo = false; // bound to every address: each datagram says where it went
    std::atomic<uint64_t> m_sentRelays{0};
    Traffic m_received;
    Traffic m_sent;
    CRelayShift m_shift;
    std::atomic<uint64_t> m_gatherRounds{0};
};

} // namespace parlavox
