// parlavox-server --map-ports against the fake UPnP router on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/E2eFixture.h"
#include "portmap/FakeIgd.h"

namespace parlavox::test {
namespace {

using e2e::ReadAll;
using e2e::WaitForText;

// Runs the real program through its whole life: it starts, maps the ports it is bound to, gets
// SIGTERM and leaves the router's table empty.
TEST(PortMapProgramTest, MapsTheBoundPortsLogsWhereOthersReachItAndRemovesThemOnSigterm)
{
    CFakeIgd router;
    e2e::CTempFolder folder;
    e2e::CServerProcess server;
    ASSERT_TRUE(server.Start(folder, {"--map-ports", "--igd-url", router.DescriptionUrl()}));
    const std::string log = folder.File("server.err");
    // The ports are those the running server reports, so the expected line is built from them and
    // not from fixed numbers.
    const std::string host = std::to_string(server.HostPort());
    const std::string sound = std::to_string(server.SoundPort());
    // The text ends with the newline, so the wait is over only when the whole line is in the log.
    ASSERT_TRUE(WaitForText(log, "port mapping (UPnP): Reachable at 203.0.113.7:" + host + "; TCP " + host +
                                     ": mapped as port " + host + " for 3600 s; UDP " + sound +
                                     ": mapped as port " + sound + " for 3600 s\n"))
        << ReadAll(log);
    EXPECT_EQ(router.Mappings().size(), 2u);

    server.Process().Signal(SIGTERM);
    // Once the process has ended nothing more can be removed, so the empty table below shows that
    // the removal came before the exit.
    EXPECT_EQ(server.Process().WaitForExit(e2e::kWait), 0);
    EXPECT_TRUE(router.Mappings().empty());
    EXPECT_NE(ReadAll(log).find("port mapping (UPnP): Ports closed on the router"), std::string::npos);
}

TEST(PortMapProgramTest, AFailedStartAsksTheRouterNothing)
{
    CFakeIgd router;
    // A listening socket holds the host port.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname then tells which, to give the
    // server a port that is surely taken.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    e2e::CTempFolder folder;
    e2e::CProcess server;
    ASSERT_TRUE(server.Start(e2e::ProgramPath("parlavox-server"),
                             {"--map-ports", "--igd-url", router.DescriptionUrl(), "--host-port", port},
                             folder.File("server.err"), {"STATE_DIRECTORY=" + folder.File("state")}));
    // The holder is closed only after the server has ended, so the port is taken during the whole
    // start.
    EXPECT_EQ(server.WaitForExit(e2e::kWait), 1);
    ::close(holder);
    EXPECT_NE(ReadAll(folder.File("server.err")).find("Error creating socket on port " + port),
              std::string::npos);
    // No call at all, not even for the description: the mapper may only start once the server's
    // own ports are bound.
    EXPECT_TRUE(router.Calls().empty());
    EXPECT_TRUE(router.Mappings().empty());
}

} // namespace
} // namespace parlavox::test
