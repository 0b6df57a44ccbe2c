// The routing table the relay threads read: lookups across its chunks, states that never
// change once published, and changes that publish nothing when nothing changed.

#include <gtest/gtest.h>

#include "server/SoundRoutes.h"

namespace parlavox {
namespace {

SoundRoute Route(int32_t id, uintptr_t channel = 1)
{
    SoundRoute route;
    route.id = id;
    route.endpoint.sin_family = AF_INET;
    route.endpoint.sin_port = htons(static_cast<uint16_t>(20000 + id % 1000));
    route.endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    route.channel = channel;
    route.connected = true;
    route.loggedIn = true;
    return route;
}

TEST(SoundRoutesTest, FindsEveryPublishedUserAndNobodyElse)
{
    // Ids at the ends of chunks, far apart, and the largest a server gives.
    const std::vector<int32_t> ids{1, 63, 64, 65, 127, 128, 1000, 32766};
    CSoundRoutes routes;
    for (const int32_t id : ids)
        EXPECT_TRUE(routes.Set(Route(id)));
    EXPECT_EQ(routes.Current()->Find(1), nullptr); // nothing before Publish
    routes.Publish();
    const auto table = routes.Current();
    for (const int32_t id : ids) {
        const SoundRoute* found = table->Find(id);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(*found, Route(id));
    }
    for (const int32_t absent : {-1, 0, 2, 62, 66, 999, 32765, 32767, 65535, 1 << 30})
        EXPECT_EQ(table->Find(absent), nullptr) << absent;
}

TEST(SoundRoutesTest, APublishedStateNeverChangesAndLaterOnesSeeEveryChange)
{
    CSoundRoutes routes;
    routes.Set(Route(5, 1));
    routes.Set(Route(70, 1));
    routes.Publish();
    const auto first = routes.Current();

    routes.Set(Route(5, 2));  // moved
    routes.Remove(70);        // left
    routes.Set(Route(71, 1)); // joined, in the chunk of the one who left
    EXPECT_EQ(first->Find(5)->channel, 1u);
    routes.Publish();
    const auto second = routes.Current();

    EXPECT_EQ(first->Find(5)->channel, 1u);
    ASSERT_NE(first->Find(70), nullptr);
    EXPECT_EQ(first->Find(71), nullptr);
    EXPECT_EQ(second->Find(5)->channel, 2u);
    EXPECT_EQ(second->Find(70), nullptr);
    ASSERT_NE(second->Find(71), nullptr);

    routes.Clear();
    routes.Publish();
    EXPECT_EQ(routes.Current()->Find(5), nullptr);
    EXPECT_EQ(second->Find(5)->channel, 2u);
}

TEST(SoundRoutesTest, AnUnchangedRouteAsksForNoPublish)
{
    CSoundRoutes routes;
    EXPECT_TRUE(routes.Set(Route(9)));
    routes.Publish();
    EXPECT_FALSE(routes.Set(Route(9)));
    SoundRoute other = Route(9);
    other.endpoint.sin_port = htons(1);
    EXPECT_TRUE(routes.Set(other));
    EXPECT_FALSE(routes.Set(SoundRoute{})); // no user has id 0
    EXPECT_FALSE(routes.Set(Route(65536))); // nor one that a datagram cannot name
    EXPECT_FALSE(routes.Set(Route(1 << 30)));
    EXPECT_EQ(routes.GetUpdates(), 1u);
}

// A registration from another port of the endpoint's address, once the endpoint has been
// silent, moves a plain user's sound; an encrypted user's only moves by a sealed registration.
TEST(SoundRoutesTest, APlainRegistrationMovesOnlyAPlainUsersSilentEndpoint)
{
    constexpr uint32_t kMoveSilence = 20000;
    struct Case {
        const char* what;
        bool encrypted;
        bool loggedIn;
        uint16_t fromPort; // 0: the registered endpoint's own
        RegistrationVerdict verdict;
    };
    const Case cases[] = {
        {"plain, another port", false, true, 40000, RegistrationVerdict::Moved},
        {"encrypted, another port", true, true, 40000, RegistrationVerdict::Refused},
        {"encrypted, its own endpoint", true, true, 0, RegistrationVerdict::Taken},
        {"encrypted, before the login", true, false, 40000, RegistrationVerdict::Taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundRoute route = Route(7);
        route.encrypted = c.encrypted;
        route.loggedIn = c.loggedIn;
        route.controlAddress = INADDR_LOOPBACK;
        sockaddr_in from = route.endpoint;
        if (c.fromPort != 0)
            from.sin_port = htons(c.fromPort);
        EXPECT_EQ(JudgeRegistration(route, from, kMoveSilence, kMoveSilence), c.verdict);
    }
}

} // namespace
} // namespace parlavox
