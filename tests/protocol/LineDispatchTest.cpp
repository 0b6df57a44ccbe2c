/*
 * Checks the first steps taken with a received line: cutting its terminator, finding its command
 * word and comparing that word with a known command. Server and client cut differently, so the
 * table gives both results for the same line. CommandWord expects the terminator to be gone
 * already, which is why the bare CR LF passes through StripServerTerminator first.
 */
#include "protocol/LineDispatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Commands.h"

namespace parlavox {
namespace {

TEST(LineDispatch, StripsTheTerminatorAsEachSideDoes)
{
    struct Case {
        std::string line, server, client;
    };
    // On the server side a CR goes only together with the LF after it, so "a\r" stays whole.
    const std::vector<Case> cases = {
        {"ping\r\n", "ping", "ping"},
        {"ping\n", "ping", "pin"}, // the client always drops two characters
        {"\r\n", "", ""},
        {"\n", "", ""},
        {"x", "x", ""},
        {"", "", ""},
        {"a\r", "a\r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(StripServerTerminator(c.line), c.server);
        EXPECT_EQ(StripClientTerminator(c.line), c.client);
    }
}

TEST(LineDispatch, TheCommandWordEndsAtTheFirstSpace)
{
    EXPECT_EQ(CommandWord("message to=3 message=\"hi\""), "message");
    EXPECT_EQ(CommandWord("ping"), "ping");
    EXPECT_EQ(CommandWord(""), "");
    EXPECT_EQ(CommandWord(" id=3"), "");
    // A bare CR LF is long enough to be dispatched, with an empty command word.
    EXPECT_GE(std::string_view("\r\n").size(), kMinLineLength);
    EXPECT_EQ(CommandWord(StripServerTerminator("\r\n")), "");
}

TEST(LineDispatch, CommandWordsIgnoreCase)
{
    struct Case {
        std::string word;
        std::string_view command;
        bool matches;
    };
    // The whole word has to match: neither the shorter "pin" nor the longer "pings" passes for
    // Ping.
    const std::vector<Case> cases = {
        {"ping", cmd::Ping, true},       {"PING", cmd::Ping, true},   {"PiNg", cmd::Ping, true},
        {"pin", cmd::Ping, false},       {"pings", cmd::Ping, false}, {"", cmd::Ping, false},
        {"AddUser", cmd::AddUser, true}, {"pwc", cmd::Pwc, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(IsCommand(c.word, c.command), c.matches);
    }
}

} // namespace
} // namespace parlavox
