/*
 * Runs numbered datagrams through the relay between two loopback sockets and checks which of them
 * arrive, then sends one answer the other way. The client waits for each datagram's fate before it
 * sends the next, so the order and the counts are fixed.
 */
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <thread>

#include "e2e/UdpLossProxy.h"

namespace parlavox::e2e {
namespace {

using asio::ip::udp;

// Receives one datagram within the deadline; -1 when none came.
int ReceiveByte(udp::socket& socket, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::array<uint8_t, 256> buffer{};
    while (std::chrono::steady_clock::now() < deadline) {
        asio::error_code error;
        // Asking first whether data is there keeps the blocking receive from waiting past the
        // deadline.
        if (socket.available(error) > 0) {
            udp::endpoint from;
            const std::size_t bytes = socket.receive_from(asio::buffer(buffer), from, 0, error);
            if (!error && bytes > 0) {
                return buffer[0];
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

TEST(UdpLossProxy, DropsEveryTenthDatagramOfTheClientAndRelaysTheServersAnswers)
{
    asio::io_context io;
    const udp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    udp::socket server(io, loopback);
    udp::socket client(io, loopback);
    // The server socket is bound before this, so its port is known when the proxy is built.
    CUdpLossProxy proxy(server.local_endpoint().port(), 10);
    ASSERT_NE(proxy.Port(), 0);
    const udp::endpoint toProxy(asio::ip::make_address_v4("127.0.0.1"), proxy.Port());

    std::vector<int> arrived;
    for (int i = 1; i <= 30; ++i) {
        // The number is the payload, so the result shows which datagrams were lost and not just
        // how many.
        const std::array<uint8_t, 1> datagram{static_cast<uint8_t>(i)};
        client.send_to(asio::buffer(datagram), toProxy);
        // One at a time, so that a loaded machine cannot drop any on the way.
        const int received = ReceiveByte(server, i % 10 == 0 ? 200 : 10000);
        if (received >= 0) {
            arrived.push_back(received);
        }
    }
    std::vector<int> expected;
    for (int i = 1; i <= 30; ++i) {
        if (i % 10 != 0) {
            expected.push_back(i);
        }
    }
    EXPECT_EQ(arrived, expected);
    // The 30th datagram never arrives, so its 200 ms wait is also the time the relay thread has to
    // count it.
    EXPECT_EQ(proxy.ClientDatagrams(), 30);
    EXPECT_EQ(proxy.DroppedDatagrams(), 3);

    // The server answers the proxy's own socket; the answer reaches the client.
    udp::endpoint proxyUpstream;
    const std::array<uint8_t, 1> probe{42};
    // This is the 31st datagram, not a multiple of 10, so it passes and the blocking receive below
    // learns the address of the proxy's socket.
    client.send_to(asio::buffer(probe), toProxy);
    std::array<uint8_t, 16> buffer{};
    server.receive_from(asio::buffer(buffer), proxyUpstream);
    const std::array<uint8_t, 1> answer{77};
    server.send_to(asio::buffer(answer), proxyUpstream);
    EXPECT_EQ(ReceiveByte(client, 10000), 77);
}

} // namespace
} // namespace parlavox::e2e
