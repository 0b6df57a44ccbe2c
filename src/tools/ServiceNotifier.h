#pragma once

#include <string>

#include "server/RelayFigures.h"

namespace parlavox {

// Tells systemd's service manager how parlavox-server stands (sd_notify), when it started the
// program as a Type=notify service ($NOTIFY_SOCKET); does nothing otherwise.
// Thread contract: the program's main thread only.
class CServiceNotifier {
public:
    CServiceNotifier();

    // True when a service manager listens.
    bool Active() const { return m_active; }
    // The ports are bound and the server serves.
    void Ready(const std::string& status);
    // SIGHUP came: the configuration is being read again. Ready follows when it is done.
    void Reloading();
    // The server stops on a signal.
    void Stopping() { Send("STOPPING=1"); }
    // What `systemctl status` shows; sent when it differs from the last.
    void Status(const std::string& status);

private:
    void Send(const std::string& state);

    bool m_active = false;
    std::string m_status; // the last STATUS sent
};

// "2 users logged in (TCP port 10300, UDP port 10301); relay: 2 users, 2 relayed streams, 100
// datagrams/s in, ...": the service's status line, with the relay's figures of the last sample.
std::string ServiceStatus(int loggedIn, unsigned hostPort, unsigned soundPort, const RelayFigures& relay);

} // namespace parlavox
