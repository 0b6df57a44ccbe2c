#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/ServerOptions.h"

namespace parlavox {

class CServerCore;

// One hosted server, as its owner (the window, the server program, a test) holds it: its
// listening and sound sockets, its users and its channel tree, run on a thread of its own.
//
// Threads: the public operations may be called from any one thread, never from the server
// thread itself. Dropping the server waits at most ServerOptions::endWait for its thread; a
// thread that has not ended by then is left to end alone and frees the server when it does,
// so the owner never waits for good and nothing the thread uses is freed under it.
class CServerThread final {
public:
    // Starts the server thread. When the system cannot create it, Start fails with "Failed to
    // create new thread".
    explicit CServerThread(ServerOptions options = {});
    // Stops the server if it is running and ends the thread (EndThread).
    ~CServerThread();
    CServerThread(const CServerThread&) = delete;
    CServerThread& operator=(const CServerThread&) = delete;

    // Opens both sockets (port 0: the system picks) and starts the timers. On failure it shows
    // "Error creating socket on port %d" or "Error creating socket for audio on port %d"
    // through the prompt, posts ServerStartFailed to the window, and returns false.
    bool Start(const std::string& name, const std::string& password, int hostPort, int soundPort);
    // The text of the last failed Start.
    std::string GetStartError() const;
    // Why that start failed, with the address: "Address already in use (TCP 0.0.0.0:10300)".
    std::string GetStartErrorCause() const;
    // The ports the sockets are bound to; 0 before a successful Start.
    uint16_t GetHostPort() const;
    uint16_t GetSoundPort() const;

    // Stores both and sends serverupdate to every connected user.
    void SetServerInfo(const std::string& name, const std::string& password);
    // Takes the welcome text, the bound on users and the permanent channels: before Start they
    // apply from the start, afterwards at once. A channel no longer permanent is removed when
    // it is empty; a permanent one that exists gets the topic and password given here.
    void SetSettings(ServerSettings settings);
    // No notice is posted to the window after this.
    void DetachWindow();
    // Closes the sockets, stops the timers, sends quit to every user and removes them all
    // without announcements. Returns when that is done or the end wait has passed (false).
    bool Stop();
    // Stops the server if still running and ends the thread; returns once it
    // has ended (connections closing after quit are given a moment to deliver it), true, or
    // when the end wait has passed, false: the thread then goes on alone until it ends.
    bool EndThread();

    ServerStats GetStats() const;
    // The generation of this server's run, stamped on its notices (any thread).
    uint64_t GetGeneration() const;

private:
    std::shared_ptr<CServerCore> m_core; // shared with the server thread while it runs
};

} // namespace parlavox
