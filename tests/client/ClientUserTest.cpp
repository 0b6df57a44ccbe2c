// The client's user record on its own: the bounded conversation.

#include <gtest/gtest.h>

#include "client/ClientUser.h"

namespace parlavox::test {
namespace {

// AddMessage returns the index it gave, counted from 0. An index equal to the count, or a negative
// one, reads as no value.
TEST(ClientUser, ConversationIndexesCountEveryMessage)
{
    CClientUser user(4);
    EXPECT_EQ(user.GetMessageCount(), 0);
    EXPECT_EQ(user.AddMessage({4, 1, "a"}), 0);
    EXPECT_EQ(user.AddMessage({1, 4, "b"}), 1);
    EXPECT_EQ(user.GetMessage(1)->text, "b");
    EXPECT_FALSE(user.GetMessage(2).has_value());
    EXPECT_FALSE(user.GetMessage(-1).has_value());
}

TEST(ClientUser, ConversationKeepsTheNewestOnly)
{
    CClientUser user(4);
    // Five messages over the limit push out indexes 0 to 4, so the first one held is 5, while the
    // count still includes the dropped ones.
    const int total = static_cast<int>(CClientUser::kMaxMessages) + 5;
    for (int i = 0; i < total; ++i) {
        EXPECT_EQ(user.AddMessage({4, 1, std::to_string(i)}), i);
    }
    EXPECT_EQ(user.GetMessageCount(), total);
    EXPECT_EQ(user.GetFirstMessageIndex(), 5);
    EXPECT_FALSE(user.GetMessage(4).has_value());
    // An index keeps naming its own record.
    EXPECT_EQ(user.GetMessage(5)->text, "5");
    EXPECT_EQ(user.GetMessage(total - 1)->text, std::to_string(total - 1));
}

TEST(ClientUser, ConversationTextIsBounded)
{
    CClientUser user(4);
    const std::string text(4000, 'm'); // about the longest a line carries
    const int total = 200;
    for (int i = 0; i < total; ++i) {
        user.AddMessage({4, 1, text + std::to_string(i)});
    }
    // The count includes dropped messages, so only the difference is what is held.
    const int held = user.GetMessageCount() - user.GetFirstMessageIndex();
    EXPECT_LE(static_cast<std::size_t>(held) * text.size(), CClientUser::kMaxMessageBytes);
    // The numbers up to 199 add at most three characters, so no text exceeds 4003 bytes. One more
    // message of that size would reach the bound, which shows that nothing was dropped too early.
    EXPECT_GE(static_cast<std::size_t>(held + 1) * (text.size() + 3), CClientUser::kMaxMessageBytes);
    EXPECT_EQ(user.GetMessage(total - 1)->text, text + std::to_string(total - 1));
    EXPECT_FALSE(user.GetMessage(user.GetFirstMessageIndex() - 1).has_value());
    // One message longer than the bound is still kept, alone.
    user.AddMessage({4, 1, std::string(CClientUser::kMaxMessageBytes + 1, 'x')});
    // The long message got index 200, so a first index of 200 means every earlier message has
    // gone.
    EXPECT_EQ(user.GetFirstMessageIndex(), total);
    EXPECT_EQ(user.GetMessage(total)->text.size(), CClientUser::kMaxMessageBytes + 1);
}

} // namespace
} // namespace parlavox::test
