#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace parlavox::test {

// A TCP forwarder on 127.0.0.1 (port 0: the system picks) to a server on 127.0.0.1, for one
// connection at a time: it records every byte of both directions, as somebody on the path would
// capture them, and may add bytes of its own once a given line has passed towards the client.
// Its thread forwards; the recordings are read from the test's thread. Stops (and closes both
// sides) when dropped.
class CCaptureProxy {
public:
    explicit CCaptureProxy(uint16_t serverPort);
    ~CCaptureProxy();
    CCaptureProxy(const CCaptureProxy&) = delete;
    CCaptureProxy& operator=(const CCaptureProxy&) = delete;

    uint16_t Port() const { return m_port; }
    // Once a line starting with `word` has come from the server, `bytes` follow it to the client
    // in the same write (set before the client connects).
    void InjectToClientAfter(std::string word, std::string bytes);

    std::string FromClient() const;
    std::string FromServer() const;

private:
    void Run();
    // Forwards what `from` has; false once either side has ended.
    bool Forward(int from, int to, bool fromServer);

    uint16_t m_serverPort;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // written to stop the thread
    std::string m_injectAfter;
    std::string m_injected;
    bool m_injectedSent = false; // thread only
    std::string m_lineStart;     // thread only: the line from the server read so far
    mutable std::mutex m_lock;   // guards the recordings
    std::string m_fromClient;
    std::string m_fromServer;
    std::thread m_thread;
};

} // namespace parlavox::test
