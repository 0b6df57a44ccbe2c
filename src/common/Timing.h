#pragma once

#include <cstdint>

namespace parlavox {

// Every period and timeout of the program, in milliseconds. The defaults are the program's
// figures; tests hand a shrunk copy to the server or client so that nothing waits for minutes.
struct Timing {
    // Server (hosting)
    uint32_t serverTickPeriod = 30000;       // inactivity check
    uint32_t serverInactivityLimit = 180000; // a user silent longer than this is removed
    uint32_t serverKeepAlivePeriod = 30000;  // SOUND_KEEPALIVE to every registered user
    uint32_t serverLoginLimit = 30000;       // a connection not logged in by then is closed
    uint32_t serverLoginCheckPeriod = 1000;  // login limit and delayed password attempts
    // A logged-in user's registered sound endpoint silent this long may be taken over by a
    // registration from another port of the same address (a router's mapping that expired).
    uint32_t serverSoundMoveSilence = 20000;
    // The relay's figures: measured over this span (the service status shows the last), and
    // written to the log this often while users are connected.
    uint32_t serverFiguresSample = 10000;
    uint32_t serverFiguresLogPeriod = 600000;

    // Client (one connection)
    uint32_t pingPeriod = 30000;           // ping watchdog
    uint32_t pongTimeout = 180000;         // no pong for this long: connection lost
    uint32_t registrationPeriod = 2000;    // SOUND_REGISTER retry
    int registrationTries = 10;            // datagrams before the attempt fails
    uint32_t soundKeepAlivePeriod = 60000; // SOUND_KEEPALIVE to the server
    // Nothing from the server's sound port for this long (it sends a keep-alive every 30 s):
    // the keep-alive tick registers the sound socket again, as the way back may have changed.
    uint32_t soundServerSilence = 45000;
    // A path probe to each user of my channel who answers them, and the sampling of every
    // user's packet counts for the figures of the last seconds.
    uint32_t pathProbePeriod = 1000;
    // A client that would switch to TLS waits this long for the welcome before it sends its
    // protocol line anyway (a server may greet only once it has it).
    uint32_t greetingWait = 5000;
    uint32_t connectTimeout = 45000;    // the connect routine gives up after this
    uint32_t reconnectFirstWait = 1000; // after a lost session: the wait before the second try,
    uint32_t reconnectMaxWait = 30000;  // doubling after each failed try up to this

    // Router port mapping while hosting
    uint32_t portMapLease = 3600000;      // lease asked for; renewed at half of what is granted
    uint32_t portMapDiscovery = 2000;     // wait for UPnP devices to answer the search
    uint32_t portMapAnswerTimeout = 3000; // a router silent this long is reported as not answering

    // Waits for a worker thread to end on disconnect and close.
    uint32_t threadStopWait = 3000;

    static Timing Default() { return {}; }
};

} // namespace parlavox
