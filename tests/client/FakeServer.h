#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "protocol/Datagram.h"
#include "protocol/LineAssembler.h"

namespace parlavox::test {

// A scripted stand-in for the server, for the paths the real one never takes: a registration
// that is never answered, acknowledgements and voice from elsewhere, lines the server does not
// send. One TCP connection on 127.0.0.1, one UDP socket; everything it receives is recorded.
// Thread contract: its sockets run on a thread of its own; every public call is for the test's
// thread and is safe while that thread runs.
class CFakeServer {
public:
    struct Options {
        int userId = 5;
        std::string serverName = "Fake";
        bool welcome = true;          // greet a connection with welcome
        bool ackRegistration = true;  // answer SOUND_REGISTER with SOUND_REGISTER_ACK
        bool answerPing = true;       // answer `ping` with pong
        bool acceptLogin = true;      // answer `connect` with accepted
        bool greetOnProtocol = false; // welcome only once `protocol` came (in place of at once)
    };
    struct Datagram {
        std::vector<uint8_t> bytes;
        asio::ip::udp::endpoint from;
    };

    CFakeServer() : CFakeServer(Options{}) {}
    // `extensions`: what its welcome offers.
    explicit CFakeServer(Options options, std::string extensions = {});
    ~CFakeServer();

    uint16_t HostPort() const { return m_hostPort; }
    uint16_t SoundPort() const { return m_soundPort; }

    // Lines received, terminators removed.
    std::vector<std::string> Lines() const;
    int CountLines(const std::string& commandWord) const;
    std::vector<Datagram> Datagrams() const;
    int CountDatagrams(uint8_t type) const;
    // The endpoint of the first SOUND_REGISTER.
    std::optional<asio::ip::udp::endpoint> ClientSoundEndpoint() const;

    // Bytes as they are, to the connected client.
    void SendRaw(const std::string& bytes);
    void CloseConnection();
    // Ends the server's half of the connection and goes on reading: the client reads the end,
    // and PeerClosed tells when it has closed its socket in turn.
    void HangUp();
    bool PeerClosed() const;
    void SendDatagram(const asio::ip::udp::endpoint& to, std::span<const uint8_t> bytes);
    void SetAnswerPing(bool answer);

private:
    void Accept();
    void Read();
    void OnLine(const std::string& line);
    void Receive();
    void Write(const std::string& bytes); // server thread

    Options m_options;
    std::string m_extensions;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::optional<asio::ip::tcp::socket> m_connection;
    asio::ip::udp::socket m_udp;
    std::array<uint8_t, 512> m_receiveBuffer{};
    asio::ip::udp::endpoint m_sender;
    CLineAssembler m_assembler;
    uint16_t m_hostPort = 0;
    uint16_t m_soundPort = 0;

    mutable std::mutex m_lock; // guards what follows
    std::vector<std::string> m_lines;
    std::vector<Datagram> m_datagrams;
    bool m_answerPing;
    bool m_peerClosed = false;

    std::thread m_thread;
};

} // namespace parlavox::test
