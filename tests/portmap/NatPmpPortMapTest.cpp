// The port mapper against a NAT-PMP gateway on a loop-back address, named as the gateway (no
// look-up of the default gateway).

#include <gtest/gtest.h>

#include <memory>

#include "portmap/FakeNatPmpGateway.h"
#include "portmap/PortMapper.h"
#include "portmap/RecordingListener.h"
#include "support/ShortTiming.h"

namespace parlavox::test {
namespace {

// Gives each test a gateway and a listener of its own. The mapper is a local of the test body and
// so is destroyed before both, which it needs: it reports to the listener and removes its mappings
// at the gateway.
class NatPmpPortMapTest : public ::testing::Test {
protected:
    std::unique_ptr<CPortMapper> MakeMapper()
    {
        PortMapOptions options;
        options.listener = &m_listener;
        options.timing = ShortPortMapTiming();
        options.natPmpGateway = m_gateway.Address();
        return std::make_unique<CPortMapper>(options);
    }

    CFakeNatPmpGateway m_gateway;
    CRecordingListener m_listener;
};

TEST_F(NatPmpPortMapTest, ReportsThePublicAddressAndTheOutsidePortsTheGatewayGave)
{
    // Outside ports then differ from inside ones (10300 becomes 11300, 10301 becomes 11301), which
    // shows that the report uses the gateway's answer and not the port asked for.
    m_gateway.SetPortOffset(1000);
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    const auto mapped = m_listener.WaitFor(PortMapState::Mapped);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->method, "NAT-PMP");
    EXPECT_EQ(mapped->StatusText(), "Reachable at 198.51.100.20:11300");
    EXPECT_EQ(mapped->sound.externalPort, 11301);
    EXPECT_EQ(mapped->LogLine(),
              "port mapping (NAT-PMP): Reachable at 198.51.100.20:11300; "
              "TCP 10300: mapped as port 11300 for 3600 s; UDP 10301: mapped as port 11301 for 3600 s");
    // The gateway's own table is checked too, so the report is not taken at its word.
    const auto table = m_gateway.Mappings();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at({"TCP", 10300}).lifetime, 3600u);
    EXPECT_EQ(table.at({"UDP", 10301}).publicPort, 11301);
}

TEST_F(NatPmpPortMapTest, RenewsAtHalfTheLifetimeTheGatewayGranted)
{
    // The gateway cuts the 3600 s asked for to 1 s, so renewals come about every half second.
    m_gateway.SetMaxLifetime(1);
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    // Renewals ask for the full 3600 s again, so they are logged with the same text as the first
    // request. Three of them mean the first mapping and at least two renewals.
    ASSERT_TRUE(m_gateway.WaitFor([](const CFakeNatPmpGateway& gateway) {
        return gateway.CountRequests("map TCP 10300 lifetime 3600") >= 3 &&
               gateway.CountRequests("map UDP 10301 lifetime 3600") >= 3;
    }));
    EXPECT_EQ(mapper->GetReport().state, PortMapState::Mapped);
}

TEST_F(NatPmpPortMapTest, StoppingRemovesBothMappingsWithLifetimeZero)
{
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Mapped));
    mapper->Stop();
    ASSERT_TRUE(m_listener.WaitFor(PortMapState::Closed));
    EXPECT_TRUE(m_gateway.Mappings().empty());
    // Exactly one removal for each port; the log still holds them although the table is empty.
    EXPECT_EQ(m_gateway.CountRequests("map TCP 10300 lifetime 0"), 1);
    EXPECT_EQ(m_gateway.CountRequests("map UDP 10301 lifetime 0"), 1);
}

TEST_F(NatPmpPortMapTest, ARefusalIsReportedWithTheGatewaysResultCode)
{
    // Only mapping requests are refused. The address request is still answered, which is why the
    // report below has an outside address.
    m_gateway.RefuseMappingsWith(2);
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    const auto refused = m_listener.WaitFor(PortMapState::Refused);
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        refused->StatusText(),
        "Not reachable from the internet: the router refused TCP port 10300 (2 Not Authorized/Refused)");
    EXPECT_EQ(refused->externalAddress, "198.51.100.20");
    EXPECT_TRUE(m_gateway.Mappings().empty());
    // Once the TCP port is refused the UDP port is not even asked for, as one port alone is of no
    // use.
    EXPECT_EQ(m_gateway.CountRequests("map UDP 10301 lifetime 3600"), 0);
}

TEST_F(NatPmpPortMapTest, AGatewayThatNeverAnswersIsReportedAsSilent)
{
    m_gateway.SetSilent(true);
    auto mapper = MakeMapper();
    mapper->Start(10300, 10301);
    const auto silent = m_listener.WaitFor(PortMapState::NoAnswer);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->StatusText(), "Not reachable from the internet: the router did not answer");
    // The silent gateway still logs what it hears. At least one, since an unanswered request may
    // be sent again.
    EXPECT_GE(m_gateway.CountRequests("address"), 1);
    // Without an answer to the address request, the mapper never gets as far as asking for a
    // mapping.
    EXPECT_EQ(m_gateway.CountRequests("map TCP 10300 lifetime 3600"), 0);
}

} // namespace
} // namespace parlavox::test
