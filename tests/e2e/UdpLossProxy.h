#pragma once

#include <asio.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace parlavox::e2e {

// A UDP relay between one client and a server on 127.0.0.1 that drops every n-th datagram the
// client sends. The client is whoever sends the first datagram to Port(); the proxy sends on to
// the server from a socket of its own and passes the server's answers back to the client.
// Thread contract: constructed, queried and destroyed on the test's thread; the relay runs on
// a thread of its own; the counters are atomics.
class CUdpLossProxy {
public:
    CUdpLossProxy(uint16_t serverPort, int dropEvery);
    ~CUdpLossProxy();
    CUdpLossProxy(const CUdpLossProxy&) = delete;
    CUdpLossProxy& operator=(const CUdpLossProxy&) = delete;

    // The port the client sends to; 0 when the sockets could not be opened.
    uint16_t Port() const { return m_port; }

    // Datagrams from the client: seen, and of those dropped; and the voice datagrams (plain,
    // sealed or Opus) among the dropped ones.
    int ClientDatagrams() const { return m_fromClient.load(); }
    int DroppedDatagrams() const { return m_dropped.load(); }
    int DroppedVoice() const { return m_droppedVoice.load(); }
    int ServerDatagrams() const { return m_fromServer.load(); }

private:
    void ReceiveFromClient();
    void ReceiveFromServer();

    asio::io_context m_io;
    asio::ip::udp::socket m_clientSide;
    asio::ip::udp::socket m_serverSide;
    asio::ip::udp::endpoint m_server;
    asio::ip::udp::endpoint m_client;       // set by the first datagram; relay thread only
    asio::ip::udp::endpoint m_clientSender; // of the datagram being received
    asio::ip::udp::endpoint m_serverSender;
    std::array<uint8_t, 2048> m_clientBuffer{};
    std::array<uint8_t, 2048> m_serverBuffer{};
    bool m_haveClient = false;
    const int m_dropEvery;
    uint16_t m_port = 0;
    std::atomic<int> m_fromClient{0};
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_droppedVoice{0};
    std::atomic<int> m_fromServer{0};
    std::thread m_thread;
};

} // namespace parlavox::e2e
