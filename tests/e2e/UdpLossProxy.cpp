/*
 * Relays datagrams with one pending receive per direction, whose handler passes the datagram on
 * and then starts the next receive. All handlers run on the one relay thread, so the client's
 * address needs no lock, while the counters are atomic because another thread reads them. The
 * constructor has to bind both sockets and start both receives before it starts the thread.
 */
#include "e2e/UdpLossProxy.h"

namespace parlavox::e2e {

CUdpLossProxy::CUdpLossProxy(uint16_t serverPort, int dropEvery)
    : m_clientSide(m_io), m_serverSide(m_io), m_server(asio::ip::make_address_v4("127.0.0.1"), serverPort),
      m_dropEvery(dropEvery)
{
    asio::error_code error;
    // Port 0 lets the system choose a free port for each socket.
    const asio::ip::udp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
    m_clientSide.open(asio::ip::udp::v4(), error);
    if (!error) {
        m_clientSide.bind(any, error);
    }
    if (!error) {
        m_serverSide.open(asio::ip::udp::v4(), error);
    }
    if (!error) {
        m_serverSide.bind(any, error);
    }
    // After a failure the port stays 0 and no thread is started, which is why the destructor asks
    // whether it can be joined.
    if (error) {
        return;
    }
    m_port = m_clientSide.local_endpoint(error).port();
    // Both receives are pending before run() is called, because run() returns at once when it has
    // no work.
    ReceiveFromClient();
    ReceiveFromServer();
    m_thread = std::thread([this] { m_io.run(); });
}

CUdpLossProxy::~CUdpLossProxy()
{
    // Stopping ends run() without waiting for another datagram. The join must follow before the
    // sockets and buffers the handlers use are destroyed.
    m_io.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CUdpLossProxy::ReceiveFromClient()
{
    m_clientSide.async_receive_from(
        asio::buffer(m_clientBuffer), m_clientSender,
        [this](const asio::error_code& error, std::size_t bytes) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            if (!error) {
                // The address is copied because the next receive overwrites `m_clientSender`. It
                // is renewed with each datagram, so answers go to the latest sender.
                m_client = m_clientSender;
                m_haveClient = true;
                const int count = ++m_fromClient;
                // The count starts at 1, so 10 drops the 10th, 20th and 30th. 0 or less drops
                // nothing, and is tested first to keep the modulo from dividing by zero.
                if (m_dropEvery > 0 && count % m_dropEvery == 0) {
                    ++m_dropped;
                    // Plain (4, 5), sealed (6, 7), Opus (9, 10) and sealed variable (11, 12) voice.
                    const uint8_t type = bytes > 0 ? m_clientBuffer[0] : 0;
                    if ((type >= 4 && type <= 7) || (type >= 9 && type <= 12)) {
                        ++m_droppedVoice;
                    }
                } else {
                    asio::error_code ignored;
                    m_serverSide.send_to(asio::buffer(m_clientBuffer.data(), bytes), m_server, 0, ignored);
                }
            }
            // The next receive reuses the buffer, so it starts only after the blocking send is
            // done with it.
            ReceiveFromClient();
        });
}

void CUdpLossProxy::ReceiveFromServer()
{
    m_serverSide.async_receive_from(asio::buffer(m_serverBuffer), m_serverSender,
                                    [this](const asio::error_code& error, std::size_t bytes) {
                                        if (error == asio::error::operation_aborted) {
                                            return;
                                        }
                                        // Until a client has sent something there is no address to
                                        // answer to, and the datagram is neither passed on nor
                                        // counted.
                                        if (!error && m_haveClient) {
                                            ++m_fromServer;
                                            asio::error_code ignored;
                                            m_clientSide.send_to(asio::buffer(m_serverBuffer.data(), bytes),
                                                                 m_client, 0, ignored);
                                        }
                                        ReceiveFromServer();
                                    });
}

} // namespace parlavox::e2e
