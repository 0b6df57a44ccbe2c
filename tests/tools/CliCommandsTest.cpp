#include <gtest/gtest.h>

#include <string>

#include "tools/CliCommands.h"

namespace parlavox {
namespace {

template <typename T> T As(std::string_view line)
{
    const CliCommand command = ParseCliCommand(line);
    const T* parsed = std::get_if<T>(&command);
    if (parsed == nullptr) {
        const auto* bad = std::get_if<clicmd::Bad>(&command);
        ADD_FAILURE() << "\"" << line << "\" gave " << (bad != nullptr ? bad->reason : "another command");
        return T{};
    }
    return *parsed;
}

TEST(CliCommands, JoinNormalisesThePath)
{
    EXPECT_EQ(As<clicmd::Join>("join /Lobby/").path, "/Lobby/");
    EXPECT_EQ(As<clicmd::Join>("join Lobby/Games").path, "/Lobby/Games/");
    EXPECT_EQ(As<clicmd::Join>("join /Lobby").path, "/Lobby/");
    EXPECT_EQ(As<clicmd::Join>("join /").path, "/");
    EXPECT_EQ(As<clicmd::Join>("JOIN \"/Living room/\" \"pass word\"").path, "/Living room/");
    EXPECT_EQ(As<clicmd::Join>("join \"/Living room/\" \"pass word\"").password, "pass word");
    EXPECT_EQ(As<clicmd::Join>("join /A/ \"\"").password, "");
    EXPECT_EQ(As<clicmd::Join>("join /A/ p\r").password, "p");
}

TEST(CliCommands, CreateTakesTheRestAsTopic)
{
    const auto create = As<clicmd::Create>("create Games secret  Board games on Friday");
    EXPECT_EQ(create.name, "Games");
    EXPECT_EQ(create.password, "secret");
    EXPECT_EQ(create.topic, "Board games on Friday");
    const auto bare = As<clicmd::Create>("create \"Tea room\"");
    EXPECT_EQ(bare.name, "Tea room");
    EXPECT_EQ(bare.password, "");
    EXPECT_EQ(bare.topic, "");
}

TEST(CliCommands, TextArgumentsKeepTheLineAsWritten)
{
    const auto message = As<clicmd::Message>("msg 12 hello \"you\"  there \xe9");
    EXPECT_EQ(message.id, 12);
    EXPECT_EQ(message.text, "hello \"you\"  there \xe9");
    EXPECT_EQ(As<clicmd::Nick>("nick  Mary Ann").nick, "Mary Ann");
    const auto away = As<clicmd::Status>("status away back at 5");
    EXPECT_EQ(away.mode, 1);
    EXPECT_EQ(away.message, "back at 5");
    EXPECT_EQ(As<clicmd::Status>("status Online").mode, 0);
    EXPECT_EQ(As<clicmd::Status>("status online").message, "");
}

TEST(CliCommands, SwitchesAndNumbers)
{
    EXPECT_EQ(As<clicmd::Kick>("kick 32766").id, 32766);
    EXPECT_EQ(As<clicmd::Kick>("kick 3").banMinutes, 0);
    EXPECT_EQ(As<clicmd::Kick>("kick 3 60").banMinutes, 60);
    EXPECT_EQ(As<clicmd::Admin>("admin secret words").password, "secret words");
    EXPECT_EQ(As<clicmd::DeleteChannel>("deletechannel Lobby/Games").path, "/Lobby/Games/");
    EXPECT_TRUE(As<clicmd::Talk>("talk on").on);
    EXPECT_FALSE(As<clicmd::Talk>("talk OFF").on);
    const auto mute = As<clicmd::Mute>("mute 3 on");
    EXPECT_EQ(mute.id, 3);
    EXPECT_TRUE(mute.on);
    const auto volume = As<clicmd::Volume>("volume 4 255");
    EXPECT_EQ(volume.id, 4);
    EXPECT_EQ(volume.volume, 255);
    EXPECT_EQ(As<clicmd::Volume>("volume 4 0").volume, 0);
    EXPECT_FALSE(As<clicmd::Forward>("forward 9 off").on);
    EXPECT_TRUE(As<clicmd::MuteAll>("muteall on").on);
    As<clicmd::Users>("users");
    As<clicmd::Quit>(" quit ");
    As<clicmd::Empty>("");
    As<clicmd::Empty>("   \r");
}

TEST(CliCommands, BadLinesSayWhyInOneLine)
{
    const char* const bad[] = {
        "dance",            // unknown
        "join",             // no path
        "join /A/ p extra", // too much
        "join \"/A/",       // unclosed quote
        "join \"/A/\"x",    // quote not followed by a blank
        "create",           // no name
        "create A/B",       // a path, not a name
        "msg",              // no id
        "msg 0 hi",         // id out of range
        "msg 32767 hi",     // id out of range
        "msg x hi",         // id not a number
        "msg 3",            // no text
        "msg 3   ",         // no text
        "nick",             // no nickname
        "status busy",      // neither online nor away
        "status",           // no mode
        "kick",             // no id
        "kick 3 4 5",       // too much
        "kick 3 0",         // a ban of no minutes
        "kick 3 525601",    // a ban of more than a year
        "admin",            // no password
        "deletechannel",    // no channel
        "kick -1",          // out of range
        "talk",             // no switch
        "talk maybe",       // not on/off
        "mute 3",           // no switch
        "mute on",          // no id
        "volume 3 256",     // out of range
        "volume 3 -1",      // out of range
        "volume 3 loud",    // not a number
        "volume 3",         // no volume
        "forward 3 yes",    // not on/off
        "muteall",          // no switch
        "users all",        // too much
        "quit now",         // too much
    };
    for (const char* line : bad) {
        const CliCommand command = ParseCliCommand(line);
        const auto* parsed = std::get_if<clicmd::Bad>(&command);
        ASSERT_NE(parsed, nullptr) << line;
        EXPECT_FALSE(parsed->reason.empty()) << line;
        EXPECT_EQ(parsed->reason.find('\n'), std::string::npos) << line;
    }
}

} // namespace
} // namespace parlavox
