#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace parlavox {

class CServerThread;

// Ends hosted servers off the window's thread: a server handed to Stop is dropped on a thread
// of its own (dropping waits for the server thread at most its end wait), and `stopped` then
// runs on the window's thread through the event loop. Dropping the stopper waits for the
// servers still ending (the program's end).
//
// Thread contract: Stop, IsStopping and the destructor on the user-interface thread; the
// ending threads only drop their server and post back.
class CServerStopper final : public QObject {
    Q_OBJECT
public:
    CServerStopper() = default;
    ~CServerStopper() override;
    CServerStopper(const CServerStopper&) = delete;
    CServerStopper& operator=(const CServerStopper&) = delete;

    // The server should no longer post to the window (DetachWindow) before it is handed over.
    void Stop(std::unique_ptr<CServerThread> server, std::function<void()> stopped);
    // A server handed over has not ended yet.
    bool IsStopping() const { return !m_ending.empty(); }

private:
    struct Ending {
        uint64_t id = 0;
        std::thread thread;
    };
    // On the window's thread, once the ending thread `id` has dropped its server.
    void Finished(uint64_t id);

    std::vector<Ending> m_ending;
    uint64_t m_lastId = 0;
};

} // namespace parlavox
