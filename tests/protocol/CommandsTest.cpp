/*
 * Checks the text lines of the protocol in both directions. Lines from the Build functions are
 * compared byte for byte with the expected text, and several are then stripped of their terminator
 * and read back key by key. The read-back tests put quotes, line breaks and text that looks like
 * fields into values, to show that a value stays a value. FillUser supplies a record without
 * default values for this, and AddUserFields reads an adduser line as its receiver would. Record
 * defaults and the matching of extension names are checked as well.
 */
#include "protocol/Commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ErrorNumbers.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"

namespace parlavox {
namespace {

// A user with every field set to a value that differs from the defaults.
void FillUser(CUserRecord& user)
{
    // The quotes here and the line break in the status message are there to need escaping; sent
    // raw, the first would end the value early and the second would end the line.
    user.SetNickname("Ann \"the\" voice");
    user.SetAddress("192.168.0.5");
    user.SetSoundPort(40001);
    user.SetBandMode(1);
    user.SetFrameSize(320);
    user.SetEncodedFrameSize(28);
    user.SetFramesPerPacket(4);
    user.SetStatusMode(1);
    user.SetStatusMessage("back\r\nsoon");
}

TEST(Commands, BuildExactlyTheBytesOfEachFormat)
{
    CUserRecord user(7);
    FillUser(user);

    // Pairs of a built line and its exact bytes, closed by CR LF. Numbers stand bare and text
    // stands in quotes. A quote inside a value goes out as a backslash and a quote, a line break
    // as the four characters \r\n, so that one command stays one line. Operator ids come out
    // ascending: {12, 3} is written as [3,12]. The forward=1 of adduser comes from the argument,
    // since FillUser leaves that field of the record alone, and updateuser has no such field.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {BuildProtocol(), "protocol version=\"2.0\"\r\n"},
        {BuildConnect("Ann", "pw", 2, 640, 60, 2),
         "connect nick=\"Ann\" password=\"pw\" bandmode=2 framesize=640 encodedframesize=60 fpp=2\r\n"},
        {BuildJoin("/A/", "", "t"), "join channel=\"/A/\" password=\"\" topic=\"t\"\r\n"},
        {BuildChangeNick("Bo"), "changenick nick=\"Bo\"\r\n"},
        {BuildChangeStatus(1, "out"), "changestatus statusmode=1 statusmessage=\"out\"\r\n"},
        {BuildMessage(12, "a \"b\""), "message to=12 message=\"a \\\"b\\\"\"\r\n"},
        {BuildKick("/A/", 9), "kick channel=\"/A/\" id=9\r\n"},
        {BuildPing(), "ping\r\n"},
        {BuildQuit(), "quit\r\n"},
        {BuildWhoAmI(), "whoami\r\n"},
        {BuildPwcRequest(), "pwc\r\n"},
        {BuildWelcome(7, "Srv"), "welcome id=7 servername=\"Srv\"\r\n"},
        {BuildAccepted(user), "accepted id=7 nick=\"Ann \\\"the\\\" voice\" address=\"192.168.0.5\" "
                              "soundport=40001 bandmode=1 framesize=320 encodedframesize=28 fpp=4\r\n"},
        {BuildAddUser(user, "/My room/", 1),
         "adduser id=7 nick=\"Ann \\\"the\\\" voice\" address=\"192.168.0.5\" soundport=40001 "
         "channel=\"/My room/\" bandmode=1 framesize=320 encodedframesize=28 fpp=4 forward=1 statusmode=1 "
         "statusmessage=\"back\\r\\nsoon\"\r\n"},
        {BuildUpdateUser(user, "/"),
         "updateuser id=7 nick=\"Ann \\\"the\\\" voice\" address=\"192.168.0.5\" soundport=40001 "
         "channel=\"/\" bandmode=1 framesize=320 encodedframesize=28 fpp=4 statusmode=1 "
         "statusmessage=\"back\\r\\nsoon\"\r\n"},
        {BuildRemoveUser(7, "/A/"), "removeuser id=7 channel=\"/A/\"\r\n"},
        {BuildUpdateChannel("/My room/", 1, "say \"hi\"", {12, 3}),
         "updatechannel channel=\"/My room/\" protected=1 topic=\"say \\\"hi\\\"\" operators=[3,12]\r\n"},
        {BuildRemoveChannel("/A/"), "removechannel channel=\"/A/\"\r\n"},
        {BuildJoined("/A/"), "joined channel=\"/A/\"\r\n"},
        {BuildYouAre(user), "youare id=7 nick=\"Ann \\\"the\\\" voice\" address=\"192.168.0.5\" "
                            "soundport=40001 bandmode=1 framesize=320 encodedframesize=28\r\n"},
        {BuildPong(), "pong\r\n"},
        {BuildMessageDeliver(3, "hi"), "messagedeliver from=3 message=\"hi\"\r\n"},
        {BuildKicked(), "kicked\r\n"},
        {BuildServerUpdate("New"), "serverupdate servername=\"New\"\r\n"},
        {BuildPwc(""), "pwc channel=\"\"\r\n"},
        {BuildError(ERR_UNKNOWN_COMMAND), "error number=204\r\n"},
    };
    for (const auto& [built, expected] : cases) {
        EXPECT_EQ(built, expected);
    }
}

TEST(Commands, AFreshUserIsDescribedWithItsDefaults)
{
    // The -1 defaults are sent as they are and no field is left out, so a receiver finds the same
    // keys for a fresh user as for a complete one.
    const CUserRecord user(5);
    EXPECT_EQ(BuildAddUser(user, "/", 0),
              "adduser id=5 nick=\"\" address=\"\" soundport=-1 channel=\"/\" bandmode=-1 framesize=-1 "
              "encodedframesize=-1 fpp=-1 forward=0 statusmode=0 statusmessage=\"\"\r\n");
}

// Every field of an adduser line as a receiver reads it.
struct AddUserFields {
    int32_t id = 0, soundport = 0, bandmode = 0, framesize = 0, encodedframesize = 0, fpp = 0, forward = 0,
            statusmode = 0;
    std::string nick, address, channel, statusmessage;
    // Turns false at the first field that can't be read and stays false, so one check after
    // construction covers the twelve reads.
    bool complete = true;

    // The argument is a view, so the text behind it has to live until the constructor returns; a
    // temporary string from BuildAddUser does. The texts are copied into the members, which makes
    // the object usable after that string is gone.
    explicit AddUserFields(std::string_view received)
    {
        const std::string_view line = StripClientTerminator(received);
        const auto readInt = [&](std::string_view key, int32_t& value) {
            // The read stands left of && so that it runs even after an earlier field has failed.
            // The other way round, one missing field would leave the later ones unread.
            complete = GetIntField(line, key, value) && complete;
        };
        const auto readText = [&](std::string_view key, std::string& value) {
            complete = GetStringField(line, key, value) && complete;
        };
        readInt("id", id);
        readText("nick", nick);
        readText("address", address);
        readInt("soundport", soundport);
        readText("channel", channel);
        readInt("bandmode", bandmode);
        readInt("framesize", framesize);
        readInt("encodedframesize", encodedframesize);
        readInt("fpp", fpp);
        readInt("forward", forward);
        readInt("statusmode", statusmode);
        readText("statusmessage", statusmessage);
    }
};

TEST(Commands, AnAddUserLineReadsBackExactly)
{
    CUserRecord user(7);
    FillUser(user);
    // The nickname's quotes and the status message's line break have to come back unescaped, equal
    // to what FillUser set.
    const AddUserFields read(BuildAddUser(user, "/My room/", 1));
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(read.id, 7);
    EXPECT_EQ(read.nick, user.GetNickname());
    EXPECT_EQ(read.address, "192.168.0.5");
    EXPECT_EQ(read.soundport, 40001);
    EXPECT_EQ(read.channel, "/My room/");
    EXPECT_EQ(read.bandmode, 1);
    EXPECT_EQ(read.framesize, 320);
    EXPECT_EQ(read.encodedframesize, 28);
    EXPECT_EQ(read.fpp, 4);
    EXPECT_EQ(read.forward, 1);
    EXPECT_EQ(read.statusmode, 1);
    EXPECT_EQ(read.statusmessage, "back\r\nsoon");
}

TEST(Commands, TextPlantedInUserChosenValuesIsNeverReadAsAField)
{
    // Starts with a space and holds its own quotes, so it looks just like the fields that follow a
    // value. The numbers differ from the real ones: a reader fooled by it would report id 3
    // instead of 7, or port 9 instead of -1.
    const std::string planted = " address=\"1.2.3.4\" soundport=9 forward=1 channel=\"/other/\" id=3";
    // The two texts stand at opposite ends of the line. The nickname comes before the address,
    // port, channel and forward fields, so a search that took the first match would find the
    // planted ones; the status message comes last, which would mislead a search that took the last
    // match.
    const std::vector<std::string> fieldsOfText = {"nick", "statusmessage"};
    for (const auto& field : fieldsOfText) {
        SCOPED_TRACE(field);
        CUserRecord user(7);
        user.SetSoundPort(-1);
        if (field == "nick") {
            user.SetNickname(planted);
        } else {
            user.SetStatusMessage(planted);
        }
        const AddUserFields read(BuildAddUser(user, "/A/", 0));
        ASSERT_TRUE(read.complete);
        EXPECT_EQ(read.id, 7);
        EXPECT_EQ(read.address, "");
        EXPECT_EQ(read.soundport, -1);
        EXPECT_EQ(read.forward, 0);
        EXPECT_EQ(read.channel, "/A/");
        EXPECT_EQ(field == "nick" ? read.nick : read.statusmessage, planted);
    }
}

TEST(Commands, AKickOfAChannelNamedLikeAFieldReadsTheRealId)
{
    // The channel is written before the id, so the line reads kick channel="/id=4/" id=9 and a
    // plain search for id= would stop at 4.
    const std::string line = BuildKick("/id=4/", 9);
    int32_t id = 0;
    std::string channel;
    ASSERT_TRUE(GetIntField(StripServerTerminator(line), "id", id));
    ASSERT_TRUE(GetStringField(StripServerTerminator(line), "channel", channel));
    EXPECT_EQ(id, 9);
    EXPECT_EQ(channel, "/id=4/");
}

TEST(Commands, AMessageIsFoundAtItsFieldNotInTheCommandWord)
{
    // The key message is also the command word at the start of the line, and the text repeats both
    // keys. The reader has to pass over the word and give 3 for to, not 5.
    const std::string line = BuildMessage(3, "to=5 message=\"x\"");
    int32_t to = 0;
    std::string text;
    ASSERT_TRUE(GetIntField(StripServerTerminator(line), "to", to));
    ASSERT_TRUE(GetStringField(StripServerTerminator(line), "message", text));
    EXPECT_EQ(to, 3);
    EXPECT_EQ(text, "to=5 message=\"x\"");
}

// The addchannel line of each kind of channel, to the byte, and read back field by field.
TEST(Commands, AnAddChannelLineCarriesEachKindOfChannelExactly)
{
    struct Case {
        const char* kind;
        std::string path;
        int32_t isProtected;
        std::string topic;
        std::set<int32_t> operators;
        std::string expected;
    };
    // The rows go beyond plain paths. An escaped slash keeps its single backslash on the wire and
    // is not escaped again, and bytes above 127 pass unchanged, whereas quotes and line breaks are
    // escaped. In the row with names like fields, the quoted values claim protected=1 and
    // operators=[99], but the real fields say 0 and [4].
    const std::vector<Case> cases = {
        {"root", "/", 0, "", {}, "addchannel channel=\"/\" protected=0 topic=\"\" operators=[]\r\n"},
        {"sub-channel with operators",
         "/A/B/",
         0,
         "",
         {12, 3},
         "addchannel channel=\"/A/B/\" protected=0 topic=\"\" operators=[3,12]\r\n"},
        {"password",
         "/Private/",
         1,
         "",
         {},
         "addchannel channel=\"/Private/\" protected=1 topic=\"\" operators=[]\r\n"},
        {"permanent with its topic",
         "/Lobby/",
         1,
         "Meet here",
         {},
         "addchannel channel=\"/Lobby/\" protected=1 topic=\"Meet here\" operators=[]\r\n"},
        {"quotes",
         "/say \"hi\"/",
         0,
         "a \"b\"",
         {},
         "addchannel channel=\"/say \\\"hi\\\"/\" protected=0 topic=\"a \\\"b\\\"\" operators=[]\r\n"},
        {"escaped slash",
         "/A\\/B/",
         0,
         "",
         {},
         "addchannel channel=\"/A\\/B/\" protected=0 topic=\"\" operators=[]\r\n"},
        {"names like fields",
         "/protected=1 topic=\"x\"/",
         0,
         "operators=[99] protected=1",
         {4},
         "addchannel channel=\"/protected=1 topic=\\\"x\\\"/\" protected=0 "
         "topic=\"operators=[99] protected=1\" operators=[4]\r\n"},
        {"line break and 8-bit bytes",
         "/Caf\xc3\xa9/",
         0,
         "two\r\nlines",
         {},
         "addchannel channel=\"/Caf\xc3\xa9/\" protected=0 topic=\"two\\r\\nlines\" operators=[]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string built = BuildAddChannel(c.path, c.isProtected, c.topic, c.operators);
        EXPECT_EQ(built, c.expected);
        // A view into built, so built has to stay alive and unchanged while the fields are read.
        const std::string_view line = StripClientTerminator(built);
        std::string channel, topic;
        // No row expects -1, so a reader that reported success without storing a value would be
        // caught below.
        int32_t isProtected = -1;
        std::set<int32_t> operators;
        // A failed ASSERT leaves the whole test, so the remaining rows are not run; the
        // comparisons below would mean nothing without the values.
        ASSERT_TRUE(GetStringField(line, "channel", channel));
        ASSERT_TRUE(GetIntField(line, "protected", isProtected));
        ASSERT_TRUE(GetStringField(line, "topic", topic));
        ASSERT_TRUE(GetIdListField(line, "operators", operators));
        EXPECT_EQ(channel, c.path);
        EXPECT_EQ(isProtected, c.isProtected);
        EXPECT_EQ(topic, c.topic);
        EXPECT_EQ(operators, c.operators);
    }
}

TEST(UserRecord, ANewRecordHasTheDefaults)
{
    // The -1 and 0 defaults are what the Build functions write for a field that was not set, so a
    // change here also changes the lines sent.
    const CUserRecord user(3);
    EXPECT_EQ(user.GetUserID(), 3);
    EXPECT_EQ(user.GetBandMode(), -1);
    EXPECT_EQ(user.GetEncodedFrameSize(), -1);
    EXPECT_EQ(user.GetFrameSize(), -1);
    EXPECT_EQ(user.GetFramesPerPacket(), -1);
    EXPECT_EQ(user.GetSoundPort(), -1);
    EXPECT_EQ(user.GetForward(), 0);
    EXPECT_EQ(user.GetStatusMode(), 0);
    EXPECT_TRUE(user.GetNickname().empty());
    EXPECT_TRUE(user.GetAddress().empty());
    EXPECT_TRUE(user.GetStatusMessage().empty());
}

TEST(Commands, LinesWithoutFieldsCarryNone)
{
    // These lines are just the command word and CR LF; a space or an equals sign would be the
    // start of a field.
    for (const std::string& line : {BuildQuit(), BuildKicked(), BuildPong(), BuildPing()}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find(' '), std::string::npos);
        EXPECT_EQ(line.find('='), std::string::npos);
    }
}

TEST(Commands, ExtensionNamesAreMatchedWhole)
{
    struct Case {
        const char* offered;
        std::vector<std::string> wanted;
        const char* chosen;
    };
    // A name is chosen only if it is both offered and wanted. From "admin,tls,opus" with opus and
    // chat wanted, chat was not offered, so "opus" is left. An empty list on either side gives an
    // empty result.
    const Case cases[] = {
        {"", {"opus"}, ""},
        {"admin,tls,opus", {}, ""},
        {"admin,tls,opus", {"opus", "chat"}, "opus"},
        {"opus,chat", {"chat", "opus"}, "chat,opus"}, // in the order wanted
        {"opusx,xchat", {"opus", "chat"}, ""},        // never a part of a name
        {"opus,,chat", {"", "chat", "chat"}, "chat"}, // empty names and repeats left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(ChosenExtensions(c.offered, c.wanted), c.chosen);
    }
    // Commas at the start, at the end or doubled give no empty names. The extra parentheses keep
    // the macro from splitting the braced list at its comma.
    EXPECT_EQ(SplitExtensionNames(",opus,,chat,"), (std::vector<std::string>{"opus", "chat"}));
    EXPECT_EQ(BuildExtensions("opus,chat"), "extensions names=\"opus,chat\"\r\n");
}

} // namespace
} // namespace parlavox
