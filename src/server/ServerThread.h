#pragma once

#include <memory>

#include "server/ServerCore.h"
#include "server/ServerOptions.h"

namespace parlavox {

// The owner of one hosted server (the window, the server program, a test holds it): it starts
// the server thread and ends it when dropped. What the server does is reached through Core(),
// the one interface of a hosted server (Start, Stop, SetSettings, GetStats …).
//
// Threads: the owner calls Core()'s operations from any one thread, never from the server
// thread itself. Dropping the owner ends the thread (CServerCore::EndThread): it waits at most
// ServerOptions::endWait, and a thread that has not ended by then is left to end alone and
// frees the server when it does, so the owner never waits for good and nothing the thread uses
// is freed under it.
class CServerThread final {
public:
    // Starts the server thread. When the system cannot create it, Start fails with "Failed to
    // create new thread".
    explicit CServerThread(ServerOptions options = {});
    ~CServerThread();
    CServerThread(const CServerThread&) = delete;
    CServerThread& operator=(const CServerThread&) = delete;

    // The server; valid as long as this owner.
    CServerCore& Core() { return *m_core; }
    const CServerCore& Core() const { return *m_core; }

private:
    std::shared_ptr<CServerCore> m_core; // shared with the server thread while it runs
};

} // namespace parlavox
