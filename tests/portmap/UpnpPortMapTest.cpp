// The port mapper against a UPnP Internet gateway device on 127.0.0.1, reached by its
// description's address (no search of the network).

#include <gtest/gtest.h>

#include <memory>

#include "portmap/FakeIgd.h"
#include "portmap/PortMapper.h"
#include "portmap/RecordingListener.h"
#include "server/ServerThread.h"
#include "support/ShortTiming.h"

namespace parlavox::test {
namespace {

// Gives each test a fake router and a listener of its own. The mapper is a local of the test body,
// so it is destroyed while both still exist: its destructor removes mappings at the router and may
// report to the listener.
class UpnpPortMapTest : public ::testing::Test {
protected:
    // The mapper gets the router's description address directly. Tests that need another lease
    // pass their own timing.
    std::unique_ptr<CPortMapper> MakeMapper(Timing timing = ShortPortMapTiming())
    {
        PortMapOptions options;
        options.listener = &m_listener;
        options.timing = timing;
        options.igdUrl = m_router.DescriptionUrl();
        return std::make_unique<CPortMapper>(options);
    }

    static bool TableIsEmpty(const CFakeIgd& router) { return router.Mappings().empty(); }

    CFakeIgd m_router;
    CRecordingListener m_listener;
};

TEST_F(UpnpPortMapTest, MapsBothPortsWithALeaseAndReportsTheOutsideAddress)
{
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    const auto mapped = m_listener.WaitFor(PortMapState::Mapped);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->StatusText(), "Reachable at 203.0.113.7:10300");
    EXPECT_EQ(mapped->method, "UPnP");
    EXPECT_EQ(mapped->externalAddress, "203.0.113.7");
    EXPECT_EQ(mapped->sound.externalPort, 10301);
    EXPECT_EQ(mapped->host.leaseSeconds, 3600u);
    EXPECT_EQ(mapper->GetReport().StatusText(), "Reachable at 203.0.113.7:10300");

    // Mappings returns a copy, kept in a variable here because `host` below refers into it.
    const auto table = m_router.Mappings();
    ASSERT_EQ(table.size(), 2u);
    const CFakeIgd::Mapping& host = table.at({"TCP", 10300});
    EXPECT_EQ(host.client, "127.0.0.1"); // the address the router sees this machine at
    EXPECT_EQ(host.internalPort, 10300);
    EXPECT_EQ(host.lease, 3600u);
    EXPECT_EQ(host.description, "Parlavox");
    EXPECT_EQ(table.at({"UDP", 10301}).internalPort, 10301);

    // The copy cannot be empty, since a Mapped report has already come in. Opening has to be the
    // very first report, so that a user sees something while the router is being asked.
    const auto first = m_listener.Reports().front();
    EXPECT_EQ(first.state, PortMapState::Opening);
    EXPECT_EQ(first.StatusText(), "Opening ports 10300 (TCP) and 10301 (UDP) on the router...");
}

TEST_F(UpnpPortMapTest, RenewsBothMappingsBeforeTheLeaseEnds)
{
    Timing timing = ShortPortMapTiming();
    // The timing is in milliseconds and the router's lease in seconds, so 1000 appears as "lease
    // 1" in the calls below.
    timing.portMapLease = 1000; // one second, renewed every half second
    auto mapper = MakeMapper(timing);
    mapper->Start(10300, 10301);
    // Three calls for each port are the first mapping and at least two renewals.
    ASSERT_TRUE(m_router.WaitFor([](const CFakeIgd& router) {
        return router.CountCalls("AddPortMapping TCP 10300 lease 1") >= 3 &&
               router.CountCalls("AddPortMapping UDP 10301 lease 1") >= 3;
    }));
    EXPECT_EQ(mapper->GetReport().state, PortMapState::Mapped);
    // A renewal adds the mapping again over the old one. Deleting it first would leave a moment in
    // which nobody could connect.
    EXPECT_EQ(m_router.CountCalls("DeletePortMapping TCP 10300"), 0);
}

TEST_F(UpnpPortMapTest, StoppingRemovesBothMappings)
{
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Mapped));
    mapper->Stop();
    // Waiting for the report comes before looking at the table, so the removals have been answered
    // by then.
    const auto closed = m_listener.WaitFor(PortMapState::Closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->StatusText(), "Ports closed on the router");
    EXPECT_TRUE(m_router.Mappings().empty());
    // Exactly one removal for each port, without repeats.
    EXPECT_EQ(m_router.CountCalls("DeletePortMapping TCP 10300"), 1);
    EXPECT_EQ(m_router.CountCalls("DeletePortMapping UDP 10301"), 1);
}

TEST_F(UpnpPortMapTest, ARemovalTheRouterRefusesIsNotReportedAsClosed)
{
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Mapped));
    // Set only once the ports are mapped, so that nothing but the removal meets the refusal.
    m_router.RefuseDeletesWith(606, "Action not authorized");
    mapper->Stop();
    // The state is Closed all the same, because the mapper has finished; only the text tells that
    // the ports may still be open until the lease runs out.
    const auto closed = m_listener.WaitFor(PortMapState::Closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->StatusText(),
              "The router did not confirm closing the ports; they close when their lease ends");
}

TEST_F(UpnpPortMapTest, AMappingTheRouterForgotCountsAsRemoved)
{
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Mapped));
    m_router.ForgetMappings(); // restarted: DeletePortMapping answers 714 NoSuchEntryInArray
    mapper->Stop();
    // What counts is that the mapping is gone, so the router's "no such entry" is as good as a
    // confirmed removal.
    const auto closed = m_listener.WaitFor(PortMapState::Closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->StatusText(), "Ports closed on the router");
}

TEST_F(UpnpPortMapTest, ClosingTheProgramRemovesBothMappings)
{
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Mapped));
    // No Stop and no waiting for a report: the destructor itself has to finish the removal before
    // it returns, as the program may end right after it.
    mapper.reset();
    EXPECT_TRUE(m_router.Mappings().empty());
}

TEST_F(UpnpPortMapTest, HostingAgainOnOtherPortsReplacesTheMappings)
{
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Mapped));
    // Started again without a Stop in between; the mapper has to take back the old pair by itself.
    mapper->Start(10400, 10401);
    // A size of 2 with both new ports in it means that the old pair is gone. Checking the new
    // ports alone would also pass with four entries.
    ASSERT_TRUE(m_router.WaitFor([](const CFakeIgd& router) {
        const auto table = router.Mappings();
        return table.size() == 2 && table.count({"TCP", 10400}) == 1 && table.count({"UDP", 10401}) == 1;
    }));
    EXPECT_EQ(m_router.CountCalls("DeletePortMapping TCP 10300"), 1);
}

// A conflict with another machine's mapping: the one port alone is of no use, so the mapping
// that did succeed is taken back and the router holds nothing of ours.
TEST_F(UpnpPortMapTest, ARefusedPortIsReportedWithTheRoutersReasonAndNothingStaysMapped)
{
    // The counts show how far the mapper got. With UDP refused, TCP was added once and deleted
    // once; with TCP refused, UDP was never asked for (0) and there was nothing to delete (0).
    const struct {
        const char* protocol;
        const char* text;
        int tcpAdds;
        int udpAdds;
        int tcpDeletes;
    } cases[] = {
        {"UDP",
         "Not reachable from the internet: the router refused UDP port 10301 (718 ConflictInMappingEntry)", 1,
         1, 1},
        {"TCP",
         "Not reachable from the internet: the router refused TCP port 10300 (718 ConflictInMappingEntry)", 1,
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        // A router and listener for each case instead of the fixture's, so that counts and reports
        // start from nothing.
        CFakeIgd router;
        router.RefuseWith(c.protocol, 718, "ConflictInMappingEntry");
        CRecordingListener listener;
        PortMapOptions options;
        options.listener = &listener;
        options.timing = ShortPortMapTiming();
        options.igdUrl = router.DescriptionUrl();
        auto mapper = std::make_unique<CPortMapper>(options);
        mapper->Start(10300, 10301);
        const auto refused = listener.WaitFor(PortMapState::Refused);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->StatusText(), c.text);
        EXPECT_FALSE(refused->IsReachable());
        // Checked right after the Refused report, so the mapping that succeeded has to be taken
        // back before the refusal is reported.
        EXPECT_TRUE(router.Mappings().empty());
        EXPECT_EQ(router.CountCalls("AddPortMapping TCP 10300 lease 3600"), c.tcpAdds);
        EXPECT_EQ(router.CountCalls("AddPortMapping UDP 10301 lease 3600"), c.udpAdds);
        EXPECT_EQ(router.CountCalls("DeletePortMapping TCP 10300"), c.tcpDeletes);
        // Nothing is open, so closing says nothing more: the refusal stays on show.
        mapper.reset();
        EXPECT_EQ(listener.Reports().back().state, PortMapState::Refused);
    }
}

TEST_F(UpnpPortMapTest, ARouterWithPermanentLeasesOnlyGetsThemAndTheyAreRemovedOnStop)
{
    // This router turns down a lease with an end, so the mapper has to ask again with lease 0.
    m_router.RequirePermanentLeases();
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    const auto mapped = m_listener.WaitFor(PortMapState::Mapped);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->host.Describe(), "TCP 10300: mapped as port 10300 until removed");
    // The table shows 0, which for UPnP is a mapping without an end. Such a mapping does not run
    // out, so removing it on Stop matters more than elsewhere.
    EXPECT_EQ(m_router.Mappings().at({"UDP", 10301}).lease, 0u);
    mapper->Stop();
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Closed));
    EXPECT_TRUE(m_router.Mappings().empty());
    // One permanent request only; a mapping that does not end needs no renewal.
    EXPECT_EQ(m_router.CountCalls("AddPortMapping TCP 10300 lease 0"), 1);
}

TEST_F(UpnpPortMapTest, ARouterThatNeverAnswersIsReportedAndHostingStillStarts)
{
    m_router.SetSilent(true);
    auto mapper = MakeMapper();
    CServerThread server;
    // Port 0 lets the system choose, so the real ports are read back for the mapper on the next
    // line.
    ASSERT_TRUE(server.Core().Start("portmap", "", 0, 0));
    mapper->Start(server.Core().GetHostPort(), server.Core().GetSoundPort());
    const auto silent = m_listener.WaitFor(PortMapState::NoAnswer);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->StatusText(), "Not reachable from the internet: the router did not answer");
    // The router still holds the request; the server serves all the while.
    EXPECT_NE(server.Core().GetHostPort(), 0);
    EXPECT_EQ(server.Core().GetStats().users, 0);
    // The held request is let go before the mapper is destroyed, and the mapper goes before the
    // server whose ports it was to map.
    m_router.DropHeldConnections();
    mapper.reset();
    server.Core().Stop();
    server.Core().EndThread();
    EXPECT_TRUE(m_router.Mappings().empty());
}

// A plain TEST without the fixture, as the router must not exist any more when the mapper asks.
TEST(UpnpPortMapNoRouterTest, ADescriptionThatCannotBeReadMeansNoRouter)
{
    CRecordingListener listener;
    PortMapOptions options;
    options.listener = &listener;
    options.timing = ShortPortMapTiming();
    {
        CFakeIgd router; // gone before the mapper asks: its port is closed
        // The options keep the address as text, so it outlives the router, which closes its port
        // at the end of this block.
        options.igdUrl = router.DescriptionUrl();
    }
    CPortMapper mapper(options);
    mapper.Start(10300, 10301);
    // A description that cannot be fetched ends in NoRouter and not in NoAnswer, which is for a
    // router that takes the request and stays silent.
    const auto none = listener.WaitFor(PortMapState::NoRouter);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->StatusText(),
              "Not reachable from the internet: no router that opens ports (UPnP / NAT-PMP) was found");
}

} // namespace
} // namespace parlavox::test
