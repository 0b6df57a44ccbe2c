#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace parlavox::test {

// A client's router between it and a server on 127.0.0.1: the client sends to Port(); the proxy
// sends on to the server from a socket of its own (the address the server and the other users
// see), and passes back what reaches that socket. Every datagram waits `delayMs` each way;
// every `dropEvery`-th voice or probe datagram the client sends is dropped (0: none); with
// `blockDirect`, whatever reaches the outside socket from anyone but the server is dropped, as a
// router that lets in only the server's answers.
// Thread contract: constructed, queried and destroyed on the test's thread; the relay runs on a
// thread of its own; the counters are atomics.
class CUdpPathProxy {
public:
    CUdpPathProxy(uint16_t serverPort, int dropEvery, int delayMs, bool blockDirect);
    ~CUdpPathProxy();
    CUdpPathProxy(const CUdpPathProxy&) = delete;
    CUdpPathProxy& operator=(const CUdpPathProxy&) = delete;

    // The port the client sends to; 0 when the sockets could not be opened.
    uint16_t Port() const { return m_port; }
    int DroppedVoice() const { return m_droppedVoice.load(); }
    int BlockedDirect() const { return m_blocked.load(); }

private:
    void Run();

    const uint16_t m_serverPort;
    const int m_dropEvery;
    const int m_delayMs;
    const bool m_blockDirect;
    int m_inside = -1;
    int m_outside = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_droppedVoice{0};
    std::atomic<int> m_blocked{0};
    std::thread m_thread;
};

} // namespace parlavox::test
