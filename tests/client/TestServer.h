#pragma once

#include <memory>
#include <string>

#include "client/ClientTestSupport.h"
#include "server/ServerThread.h"

namespace parlavox::test {

// The real server, on 127.0.0.1 with ports the system picks and the tests' shrunk periods.
// Null when it did not start.
inline std::unique_ptr<CServerThread> StartTestServer(const std::string& name,
                                                      const Timing& timing = ShortTiming())
{
    ServerOptions options;
    options.timing = timing;
    auto server = std::make_unique<CServerThread>(options);
    if (!server->Core().Start(name, "", 0, 0)) {
        return nullptr;
    }
    return server;
}

} // namespace parlavox::test
