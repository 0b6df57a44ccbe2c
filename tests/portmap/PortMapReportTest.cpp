// What the window's status bar and the server's log say for each state of the port mapping.

#include <gtest/gtest.h>

#include "portmap/PortMapReport.h"

namespace parlavox::test {
namespace {

// A report with everything filled in, as after a success by UPnP: both ports mapped for 3600 s,
// outside ports equal to inside ones. Tests change only the fields their case is about. For states
// such as Closed or NoRouter the port results stay filled in as well, so the texts have to go by
// the state.
PortMapReport Report(PortMapState state)
{
    PortMapReport report;
    report.state = state;
    report.method = "UPnP";
    report.externalAddress = "203.0.113.7";
    report.host = {MapProtocol::Tcp, 10300, 10300, 3600, MappingResult::Mapped, ""};
    report.sound = {MapProtocol::Udp, 10301, 10301, 3600, MappingResult::Mapped, ""};
    return report;
}

TEST(PortMapReportTest, StatusTextSaysWhereOthersReachTheServerOrWhyNot)
{
    // The host port was not asked for and the sound port was refused, so the text has to pick the
    // port that failed and not simply the first.
    PortMapReport refused = Report(PortMapState::Refused);
    refused.host.result = MappingResult::NotAsked;
    refused.sound.result = MappingResult::Refused;
    refused.sound.reason = "718 ConflictInMappingEntry";
    PortMapReport withoutAddress = Report(PortMapState::Mapped);
    withoutAddress.externalAddress.clear();
    // A private address on the outside means that a second router does the translation to the
    // internet.
    PortMapReport doubleNat = Report(PortMapState::Mapped);
    doubleNat.externalAddress = "192.168.1.1";
    PortMapReport sharedNat = Report(PortMapState::Mapped);
    sharedNat.externalAddress = "100.64.12.34";

    const struct {
        PortMapReport report;
        const char* text;
    } cases[] = {
        {Report(PortMapState::Opening), "Opening ports 10300 (TCP) and 10301 (UDP) on the router..."},
        {Report(PortMapState::Mapped), "Reachable at 203.0.113.7:10300"},
        {withoutAddress, "Ports open on the router, but it does not tell its outside address"},
        {doubleNat,
         "Not reachable from the internet: the router's outside address 192.168.1.1 is private (another "
         "router stands in front of it)"},
        {sharedNat,
         "Not reachable from the internet: the router's outside address 100.64.12.34 is private (another "
         "router stands in front of it)"},
        {refused,
         "Not reachable from the internet: the router refused UDP port 10301 (718 ConflictInMappingEntry)"},
        {Report(PortMapState::NoAnswer), "Not reachable from the internet: the router did not answer"},
        {Report(PortMapState::NoRouter),
         "Not reachable from the internet: no router that opens ports (UPnP / NAT-PMP) was found"},
        {Report(PortMapState::Closed), "Ports closed on the router"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.report.StatusText(), c.text);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: a report counts as reachable exactly when its text says so. Of the nine rows that
        // holds for one.
        EXPECT_EQ(c.report.IsReachable(), std::string(c.text).rfind("Reachable at ", 0) == 0);
        // IsMapped goes by the state alone, so it is also true for the rows without an address or
        // with a private one, where IsReachable is false.
        EXPECT_EQ(c.report.IsMapped(), c.report.state == PortMapState::Mapped);
    }
}

// The log line is the status text with the method in front and, for the states where ports were
// asked for, each port's own result behind it.
TEST(PortMapReportTest, LogLineNamesTheMethodAndEachPortsResult)
{
    // The reason appears twice in the line, in the status text and in the UDP port's result, while
    // a port that was not asked for reads "not mapped".
    PortMapReport refused = Report(PortMapState::Refused);
    refused.host.result = MappingResult::NotAsked;
    refused.sound.result = MappingResult::Refused;
    refused.sound.reason = "718 ConflictInMappingEntry";
    EXPECT_EQ(refused.LogLine(),
              "port mapping (UPnP): Not reachable from the internet: the router refused UDP port 10301 "
              "(718 ConflictInMappingEntry); TCP 10300: not mapped; UDP 10301: refused (718 "
              "ConflictInMappingEntry)");
    PortMapReport permanent = Report(PortMapState::Mapped);
    // A lease of 0 is a mapping without an end, so the text must not say "for 0 s".
    permanent.host.leaseSeconds = 0;
    EXPECT_EQ(permanent.host.Describe(), "TCP 10300: mapped as port 10300 until removed");
    // The port results still say Mapped here, but the ports are closed, so the line leaves them
    // out.
    EXPECT_EQ(Report(PortMapState::Closed).LogLine(), "port mapping (UPnP): Ports closed on the router");
    PortMapReport none = Report(PortMapState::NoRouter);
    // No router means no method, and the brackets have to go with it.
    none.method.clear();
    EXPECT_EQ(none.LogLine(), "port mapping: Not reachable from the internet: no router that opens ports "
                              "(UPnP / NAT-PMP) was found");
}

TEST(PortMapReportTest, AdviceSaysWhereOthersReachTheServerOrWhatToOpenByHand)
{
    // The reverse of the refusals above: the host port was refused, so the sound port was never
    // asked for. The advice names only the refused port as the cause.
    PortMapReport refused = Report(PortMapState::Refused);
    refused.host.result = MappingResult::Refused;
    refused.host.reason = "718 ConflictInMappingEntry";
    refused.sound.result = MappingResult::NotAsked;
    PortMapReport doubleNat = Report(PortMapState::Mapped);
    doubleNat.externalAddress = "10.0.0.5";
    // Begins with a space because it follows a finished sentence, and names both ports even when
    // only one was refused, since both have to be opened. The blank line at the end sets the
    // advice off from what follows it.
    const std::string byHand =
        " To be reachable from the internet, open TCP port 10300 and UDP port 10301 on the "
        "router by hand (see the section on Routers and proxies in the manual).\r\n\r\n";
    // `text` is a std::string here, as several rows are joined with byHand when the table is
    // built.
    const struct {
        PortMapReport report;
        std::string text;
    } cases[] = {
        {Report(PortMapState::Mapped),
         "Your router opens TCP port 10300 and UDP port 10301 for Parlavox (UPnP) while "
         "you host: others on the internet reach your server at the IP-address "
         "203.0.113.7, port 10300.\r\n\r\n"},
        {doubleNat,
         "Your router opens TCP port 10300 and UDP port 10301 for Parlavox (UPnP), but the router's outside "
         "address 10.0.0.5 is private (another router stands in front of it)." +
             byHand},
        {refused, "Parlavox could not open the ports on your router: the router refused TCP port 10300 (718 "
                  "ConflictInMappingEntry)." +
                      byHand},
        {Report(PortMapState::NoRouter), "Parlavox could not open the ports on your router: no router that "
                                         "opens ports (UPnP / NAT-PMP) was found." +
                                             byHand},
        {Report(PortMapState::Opening),
         "Parlavox is asking your router to open TCP port 10300 and UDP port 10301...\r\n\r\n"},
        {Report(PortMapState::Closed), ""},
    };
    // Closed gives no advice at all, not even the blank line that ends the other texts.
    for (const auto& c : cases)
        EXPECT_EQ(c.report.AdviceText(), c.text);
}

} // namespace
} // namespace parlavox::test
