/*
 * Passes the server's state to the service manager as lines of NAME=value. Whether a manager
 * listens is settled once, at construction, and Send drops each message when none does. Ready and
 * Status share the last status text, so Status can skip one that has not changed.
 */
#include "tools/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <ctime>

namespace parlavox {

CServiceNotifier::CServiceNotifier() : m_active(std::getenv("NOTIFY_SOCKET") != nullptr) {}

void CServiceNotifier::Send(const std::string& state)
{
    // The 0 keeps NOTIFY_SOCKET in the environment, so later calls still find the socket.
    if (m_active)
        sd_notify(0, state.c_str());
}

void CServiceNotifier::Ready(const std::string& status)
{
    m_status = status;
    // Sent without comparing, since READY=1 must also end a reload that leaves the status as it
    // was.
    Send("READY=1\nSTATUS=" + status);
}

void CServiceNotifier::Reloading()
{
    // The manager takes the time of the reload's start with it (systemd.service(5)).
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole microseconds: 5 s and 2500 ns give 5000002.
    const unsigned long long micros = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(micros));
}

void CServiceNotifier::Status(const std::string& status)
{
    if (status == m_status)
        return;
    m_status = status;
    Send("STATUS=" + status);
}

std::string ServiceStatus(int loggedIn, unsigned hostPort, unsigned soundPort, const RelayFigures& relay)
{
    return std::to_string(loggedIn) + (loggedIn == 1 ? " user" : " users") + " logged in (TCP port " +
           std::to_string(hostPort) + ", UDP port " + std::to_string(soundPort) +
           "); relay: " + RelayFiguresText(relay);
}

} // namespace parlavox
