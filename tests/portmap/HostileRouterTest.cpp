// What a router on the local network says is not trusted: a huge description or SOAP answer is
// refused without being read whole, an answer that is not the action's response is not taken
// for a mapping, and an outside address the internet cannot reach is not reported reachable.

#include <gtest/gtest.h>

#include <memory>

#include "portmap/FakeIgd.h"
#include "portmap/FakeNatPmpGateway.h"
#include "portmap/PortMapper.h"
#include "portmap/RecordingListener.h"
#include "support/ShortTiming.h"

namespace parlavox::test {
namespace {

// 104857600 bytes, which is 0x6400000: the chunk size written in the chunked case below has to
// match it.
constexpr std::size_t kHuge = 100u << 20; // 100 MiB

// A mapper asking the UPnP router at `igdUrl` or else the NAT-PMP gateway at `gateway`.
std::unique_ptr<CPortMapper> StartMapper(CRecordingListener& listener, const std::string& igdUrl,
                                         const std::string& gateway = {})
{
    // The options hold a bare pointer to the listener, so callers declare the listener before the
    // mapper; it is then destroyed after it.
    PortMapOptions options;
    options.listener = &listener;
    options.timing = ShortPortMapTiming();
    options.igdUrl = igdUrl;
    options.natPmpGateway = gateway;
    auto mapper = std::make_unique<CPortMapper>(options);
    // The first port is the host's TCP port, the second the sound's UDP port. The texts expected
    // below depend on these numbers.
    mapper->Start(10300, 10301);
    return mapper;
}

// Names the TCP port because that one is asked for first, and its answer is already the unreadable
// one.
const std::string kUnreadable = "Not reachable from the internet: the router refused TCP port 10300 (the "
                                "router's answer could not be read)";

TEST(HostileRouterTest, AHugeAnswerIsRefusedWithoutReadingItWhole)
{
    // One way of sending too much: `head` goes out first, followed by kHuge bytes of filler,
    // either as the device description or as the answer to control calls. A description that fails
    // means no router was found; a control answer that fails means the router refused.
    struct Case {
        const char* name;
        bool description; // else every control call
        std::string head;
        PortMapState state;
    };
    // The announced length equals the filler, so these cases are refused for their size and not
    // for a length that does not fit.
    const std::string length = std::to_string(kHuge);
    const Case cases[] = {
        {"description with its length", true,
         "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n<root>", PortMapState::NoRouter},
        {"description up to the close", true, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<root>",
         PortMapState::NoRouter},
        {"SOAP answer with its length", false,
         "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n<s:Envelope>", PortMapState::Refused},
        {"SOAP answer in one huge chunk", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6400000\r\n", PortMapState::Refused},
        {"SOAP answer up to the close", false, "HTTP/1.1 200 OK\r\n\r\n<s:Envelope>", PortMapState::Refused},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new router for each case keeps the call and byte counts below free of earlier cases.
        CFakeIgd router;
        if (test.description) {
            router.AnswerDescriptionWith(test.head, kHuge);
        } else {
            router.AnswerControlWith(test.head, kHuge);
        }
        CRecordingListener listener;
        auto mapper = StartMapper(listener, router.DescriptionUrl());
        const auto report = listener.WaitFor(test.state);
        ASSERT_TRUE(report);
        // Only a refusal carries the unreadable-answer text; NoRouter has a status text of its
        // own.
        if (test.state == PortMapState::Refused) {
            EXPECT_EQ(report->StatusText(), kUnreadable);
        }
        // Destroying the mapper first ends its connections, so the counts read next are those of a
        // finished exchange.
        mapper.reset();
        // Each answer got as far as the system's socket buffers before the mapper let go.
        const int answers = router.CountCalls("override");
        // Also keeps the division below from dividing by zero.
        ASSERT_GT(answers, 0);
        // The average per answer has to stay under 10 MiB, a tenth of what was offered. That
        // leaves room for socket buffers but fails if the mapper reads to the end.
        EXPECT_LT(router.OverrideBytesSent() / static_cast<std::size_t>(answers), kHuge / 10);
    }
}

TEST(HostileRouterTest, AnAnswerThatIsNotTheActionsResponseIsNotTakenForAMapping)
{
    // The lengths given match the bodies (7 for "garbage", 68 for the envelope), so those answers
    // are whole and can only be turned down for what they say.
    const struct {
        const char* name;
        std::string response;
    } cases[] = {
        {"garbage with 200 OK", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ngarbage"},
        {"another action's response", "HTTP/1.1 200 OK\r\nContent-Length: 68\r\n\r\n"
                                      "<s:Envelope><s:Body><u:GetStatusInfoResponse/></s:Body></s:Envelope>"},
        {"not HTTP", "garbage\r\n\r\n"},
        {"empty 200 OK", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CFakeIgd router;
        router.AnswerControlWith(test.response);
        CRecordingListener listener;
        auto mapper = StartMapper(listener, router.DescriptionUrl());
        const auto refused = listener.WaitFor(PortMapState::Refused);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->StatusText(), kUnreadable);
        // A refusal at the end would not rule out an earlier false success, so every report so far
        // is looked at.
        for (const PortMapReport& report : listener.Reports()) {
            EXPECT_NE(report.state, PortMapState::Mapped) << report.LogLine();
        }
    }
}

TEST(HostileRouterTest, AnOutsideAddressTheInternetCannotReachIsNotReportedReachable)
{
    // `why` is the end of the status text, which differs with the kind of address.
    const struct {
        const char* address;
        const char* why;
    } cases[] = {
        {"0.0.0.0", "is no address on the internet (the router may not be connected)"},
        {"10.1.2.3", "is private (another router stands in front of it)"},
        {"127.0.0.1", "is a loop-back address"},
    };
    for (const auto& test : cases) {
        // Three addresses by two methods make six runs, since each protocol hands over the address
        // in its own way.
        for (const char* method : {"UPnP", "NAT-PMP"}) {
            SCOPED_TRACE(std::string(method) + " " + test.address);
            CFakeIgd router;
            router.SetExternalAddress(test.address);
            CFakeNatPmpGateway gateway;
            gateway.SetPublicAddress(test.address);
            CRecordingListener listener;
            // Both fakes give the same bad address, but the mapper is told of only one of them, so
            // the run tests the method it names.
            const bool upnp = std::string(method) == "UPnP";
            auto mapper =
                StartMapper(listener, upnp ? router.DescriptionUrl() : "", upnp ? "" : gateway.Address());
            // The mapping itself succeeds, so the state is Mapped; only IsReachable and the text
            // tell that the address is of no use.
            const auto mapped = listener.WaitFor(PortMapState::Mapped);
            ASSERT_TRUE(mapped);
            EXPECT_EQ(mapped->method, method);
            EXPECT_FALSE(mapped->IsReachable());
            EXPECT_EQ(mapped->StatusText(),
                      std::string("Not reachable from the internet: the router's outside address ") +
                          test.address + " " + test.why);
        }
    }
}

} // namespace
} // namespace parlavox::test
