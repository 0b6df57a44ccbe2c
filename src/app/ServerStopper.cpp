#include "app/ServerStopper.h"

#include <algorithm>
#include <system_error>

#include "server/ServerThread.h"

namespace parlavox {

CServerStopper::~CServerStopper()
{
    for (Ending& ending : m_ending) {
        ending.thread.join();
    }
}

void CServerStopper::Stop(std::unique_ptr<CServerThread> server, std::function<void()> stopped)
{
    if (!server) {
        return;
    }
    const uint64_t id = ++m_lastId;
    // Owned by the ending thread once it runs; still here if it cannot be started.
    auto handed = std::make_shared<std::unique_ptr<CServerThread>>(std::move(server));
    auto done = std::make_shared<std::function<void()>>(std::move(stopped));
    try {
        std::thread thread([this, id, handed, done] {
            handed->reset();
            // The queued call is dropped when the stopper goes first; its destructor joins
            // this thread, so `this` is alive while the call is posted.
            QMetaObject::invokeMethod(
                this,
                [this, id, done] {
                    Finished(id);
                    if (*done) {
                        (*done)();
                    }
                },
                Qt::QueuedConnection);
        });
        m_ending.push_back(Ending{id, std::move(thread)});
    } catch (const std::system_error&) {
        handed->reset(); // no thread to spare: the window waits this once
        if (*done) {
            (*done)();
        }
    }
}

void CServerStopper::Finished(uint64_t id)
{
    const auto found =
        std::find_if(m_ending.begin(), m_ending.end(), [id](const Ending& e) { return e.id == id; });
    if (found != m_ending.end()) {
        found->thread.join(); // it has posted its last step
        m_ending.erase(found);
    }
}

} // namespace parlavox
