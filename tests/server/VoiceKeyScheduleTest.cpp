// Who learns which voice key when users enter and leave an encrypted channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "server/VoiceKeySchedule.h"

namespace parlavox {
namespace {

using Delivery = CVoiceKeySchedule::Delivery;

// (recipient, sender) in the order sent.
std::vector<std::pair<int32_t, int32_t>> Order(const std::vector<Delivery>& deliveries)
{
    std::vector<std::pair<int32_t, int32_t>> order;
    for (const Delivery& d : deliveries)
        order.emplace_back(d.recipient, d.grant.senderId);
    return order;
}

std::vector<Delivery> Take(Result<std::vector<Delivery>> result)
{
    EXPECT_TRUE(result) << (result ? "" : result.GetFailure().message);
    return result ? *result : std::vector<Delivery>{};
}

// What one user holds: per sender, the grant it was handed last.
struct Holder {
    std::map<int32_t, VoiceKeyGrant> keys;
    void Take(const std::vector<Delivery>& deliveries, int32_t me)
    {
        for (const Delivery& d : deliveries)
            if (d.recipient == me)
                keys[d.grant.senderId] = d.grant;
    }
};

TEST(VoiceKeyScheduleTest, AJoinerIsHandedTheKeysAndItsOwnGoesToTheMembersFirst)
{
    CVoiceKeySchedule schedule;
    EXPECT_EQ(Order(Take(schedule.Entered(1, {}))), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    const std::vector<int32_t> one{1};
    EXPECT_EQ(Order(Take(schedule.Entered(2, one))),
              (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {2, 2}, {2, 1}}));
    const std::vector<int32_t> two{1, 2};
    const std::vector<Delivery> third = Take(schedule.Entered(3, two));
    EXPECT_EQ(Order(third),
              (std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 3}, {3, 3}, {3, 1}, {3, 2}}));
    // The members keep their keys on a join; the one handed over is the one they seal with.
    EXPECT_EQ(schedule.GenerationOf(1), 1);
    EXPECT_EQ(third[3].grant.generation, 1);
    // Entering again (another channel) gives the joiner a new generation of its own.
    const std::vector<Delivery> again = Take(schedule.Entered(3, {}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].grant.generation, 2);
    EXPECT_NE(again[0].grant.key, third[2].grant.key);
}

// After a leave only those who stay learn the new keys: the keys the leaver holds are of
// generations nobody seals with any more.
TEST(VoiceKeyScheduleTest, WhoeverLeftHoldsOnlyKeysNobodySealsWithAfterwards)
{
    CVoiceKeySchedule schedule;
    std::map<int32_t, Holder> holders;
    std::vector<int32_t> channel;
    for (int32_t id : {4, 5, 6, 7}) {
        const std::vector<Delivery> deliveries = Take(schedule.Entered(id, channel));
        channel.push_back(id);
        for (int32_t member : channel)
            holders[member].Take(deliveries, member);
    }
    for (int32_t member : channel)
        EXPECT_EQ(holders[member].keys.size(), 4u) << member;

    const int32_t leaver = 5;
    const Holder left = holders[leaver];
    std::erase(channel, leaver);
    const std::vector<Delivery> rekey = Take(schedule.Rekey(channel));
    // Each sender's new key goes to the others first, to itself last.
    EXPECT_EQ(Order(rekey), (std::vector<std::pair<int32_t, int32_t>>{
                                {6, 4}, {7, 4}, {4, 4}, {4, 6}, {7, 6}, {6, 6}, {4, 7}, {6, 7}, {7, 7}}));
    for (const Delivery& d : rekey)
        EXPECT_NE(d.recipient, leaver);
    for (int32_t member : channel)
        holders[member].Take(rekey, member);
    for (int32_t member : channel) {
        const VoiceKeyGrant& sealing = holders[member].keys.at(member);
        EXPECT_EQ(sealing.generation, schedule.GenerationOf(member));
        const VoiceKeyGrant& held = left.keys.at(member);
        EXPECT_NE(held.generation, sealing.generation);
        EXPECT_NE(held.key, sealing.key);
        for (int32_t other : channel)
            EXPECT_EQ(holders[other].keys.at(member).key, sealing.key) << other << " about " << member;
    }
    schedule.Forget(leaver);
    EXPECT_EQ(schedule.GenerationOf(leaver), 0);
}

TEST(VoiceKeyScheduleTest, NoKeyIsHandedOutWhenNoneCanBeMade)
{
    CVoiceKeySchedule schedule([]() -> Result<VoiceKey> { return Failure{"no keys"}; });
    EXPECT_FALSE(schedule.Entered(1, {}));
    const std::vector<int32_t> members{1, 2};
    EXPECT_FALSE(schedule.Rekey(members));
    EXPECT_EQ(schedule.GenerationOf(1), 0);
}

} // namespace
} // namespace parlavox
