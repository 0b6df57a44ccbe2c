#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace parlavox::test {

// A home router's UDP mapping between one client and a server on 127.0.0.1: the client sends
// to the inside port, the router sends it on to the server from an outside port of its own,
// and what the server sends to that outside port goes back to the client from the inside port.
// Remap gives the mapping a new outside port, as a router does when the old mapping expired
// while the client was silent: what the server still sends to the old one is lost. It keeps
// what passes either way, as one who captures on the path would.
// Threads: forwards on a thread of its own; the calls come from the test's thread.
class CUdpNat {
public:
    explicit CUdpNat(uint16_t serverPort);
    ~CUdpNat();
    CUdpNat(const CUdpNat&) = delete;
    CUdpNat& operator=(const CUdpNat&) = delete;

    bool IsOpen() const { return m_inside >= 0 && m_outside >= 0; }
    uint16_t InsidePort() const;
    uint16_t OutsidePort() const;
    void Remap();
    // Every datagram that passed so far, either way (the first kMaxCaptured).
    std::vector<std::vector<uint8_t>> Captured() const;
    static constexpr std::size_t kMaxCaptured = 20000;

private:
    void Run();
    void Capture(const uint8_t* bytes, std::size_t size);

    const uint16_t m_serverPort;
    int m_inside = -1;
    std::atomic<int> m_outside{-1};
    // Old outside sockets, closed with the router: the forwarding thread may still poll one.
    std::vector<int> m_expired;
    std::atomic<bool> m_running{true};
    mutable std::mutex m_captureLock;
    std::vector<std::vector<uint8_t>> m_captured;
    std::thread m_thread;
};

} // namespace parlavox::test
