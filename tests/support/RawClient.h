#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Datagram.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace parlavox::test {

// How long a test waits for something that should arrive; generous for loaded machines.
inline constexpr int kWaitMs = 15000;

// A datagram as a raw client received it.
struct ReceivedDatagram {
    std::vector<uint8_t> bytes;
    uint16_t fromPort = 0;
    std::string fromAddress; // dotted IPv4
};

// A test peer that speaks the control protocol as raw lines over TCP and sends and receives raw
// sound datagrams over UDP, on 127.0.0.1. Every wait is bounded by a deadline; nothing throws.
// Not thread-safe: one test thread uses it.
class CRawClient {
public:
    CRawClient() = default;
    ~CRawClient();
    CRawClient(const CRawClient&) = delete;
    CRawClient& operator=(const CRawClient&) = delete;

    // ---- control connection
    // `source`, when given, is the local address the connection comes from (127.0.0.2 ...).
    bool Connect(uint16_t port, const char* address = "127.0.0.1", const char* source = nullptr);
    bool IsConnected() const { return m_control >= 0; }
    // Sends the bytes exactly as given (builders include CR LF).
    bool Send(std::string_view bytes);
    // The next line without its CR LF (or LF); nothing when the time ran out or the connection
    // ended first.
    std::optional<std::string> ReadLine(int timeoutMs = kWaitMs);
    // Reads until a line whose command word is `word` and returns it; lines before it are added
    // to `skipped` when given.
    std::optional<std::string> ReadUntil(std::string_view word, std::vector<std::string>* skipped = nullptr,
                                         int timeoutMs = kWaitMs);
    // True when the server closes the connection within the time (this side then closes too);
    // lines before the end are added to `remaining` when given.
    bool WaitForClose(std::vector<std::string>* remaining = nullptr, int timeoutMs = kWaitMs);
    void Close();
    // Closes with a reset instead of an orderly end of the stream.
    void Abort();
    uint16_t LocalControlPort() const;

    // ---- the tls extension
    // After the welcome: sends starttls with `voice`, reads the answer (kept in `answer` when
    // given; false unless it is a starttls line) and makes the TLS handshake on the connection;
    // from then on every line goes inside TLS.
    bool StartTls(std::string_view voice = kVoiceCipherChaCha20, std::string* answer = nullptr);
    bool IsEncrypted() const { return m_ssl != nullptr; }
    // Prepare (and so Login) switches to TLS right after the welcome.
    void UseTls() { m_useTls = true; }
    // The fingerprint of the key the server showed (Fingerprint.h form); empty without TLS.
    std::string ServerFingerprint() const;

    // ---- sound socket
    // Binds a UDP socket to `address` with a port the system picks.
    bool OpenSound(const char* address = "127.0.0.1");
    uint16_t SoundPort() const;
    bool SendDatagram(std::span<const uint8_t> bytes, uint16_t port, const char* address = "127.0.0.1");
    std::optional<ReceivedDatagram> ReceiveDatagram(int timeoutMs = kWaitMs);
    // Receives datagrams until one of `type` arrives; others are dropped.
    std::optional<ReceivedDatagram> ReceiveDatagramOfType(uint8_t type, int timeoutMs = kWaitMs);

    // ---- protocol steps
    // Reads the welcome line and keeps the id from it; 0 when none came.
    int32_t ReadWelcome();
    int32_t Id() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    // Sends SOUND_REGISTER with the own id to the server's sound port, at the address of the
    // last Connect, until it is acknowledged from there (opening the sound socket first when
    // needed).
    bool Register(uint16_t serverSoundPort);
    // Connect (to `serverAddress`), welcome, protocol line and registration: everything a
    // connect line needs.
    bool Prepare(uint16_t hostPort, uint16_t soundPort, const char* serverAddress = "127.0.0.1");
    // Prepare, then the connect line; true once `accepted` came. The lines after it
    // (addchannel, adduser) are left to read.
    bool Login(uint16_t hostPort, uint16_t soundPort, std::string_view nick, std::string_view password = "",
               const char* serverAddress = "127.0.0.1");
    const std::string& ServerAddress() const { return m_serverAddress; }
    // A barrier: sends a message to the own id and reads up to its delivery. Every step the
    // server had queued for this user before runs first; the lines read on the way are returned.
    std::optional<std::vector<std::string>> Sync();

private:
    bool FillBuffer(int timeoutMs);
    void EndTls();

    int m_control = -1;
    SSL_CTX* m_sslContext = nullptr; // owned, with m_ssl
    SSL* m_ssl = nullptr;
    bool m_useTls = false;
    int m_sound = -1;
    std::string m_buffer;
    bool m_ended = false;
    int32_t m_id = 0;
    int m_syncCount = 0;
    std::string m_serverAddress = "127.0.0.1"; // of the last Connect
};

// The command word of a line received by a client.
std::string_view WordOf(std::string_view line);

} // namespace parlavox::test
