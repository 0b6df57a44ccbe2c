/*
 * Checks how an event turns into output, from the escaping of one string up to whole lines on a
 * stream. An event is a name with fields added in order, and a field may hold a list of records.
 * The same Sample() event goes through the JSON and the readable format, which differ in quoting,
 * escapes and flags. The last test compares the printer's output with FormatJson, so it relies on
 * the format tests before it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tools/NoticePrinter.h"

namespace parlavox {
namespace {

TEST(NoticePrinter, JsonStringEscapesEveryByteThatNeedsIt)
{
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("say \"hi\" \\ o/"), "\"say \\\"hi\\\" \\\\ o/\"");
    EXPECT_EQ(JsonString("a\nb\rc\td\be\ff"), "\"a\\nb\\rc\\td\\be\\ff\"");
    // 0x7f is escaped too, although JSON would allow it as it is.
    EXPECT_EQ(JsonString(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\\u007f\"");
    // The explicit length keeps the zero byte; built from the bare literal, the string would be
    // empty.
    EXPECT_EQ(JsonString(std::string("\0", 1)), "\"\\u0000\"");
    // 8-bit text: each byte from 0x80 up becomes the code point of its value.
    EXPECT_EQ(JsonString("caf\xe9 \x80\xff"), "\"caf\\u00e9 \\u0080\\u00ff\"");
}

CliEvent Sample()
{
    CliEvent event("message");
    // One field for each case: a number, a text with a space, and a text with quotes and a line
    // break.
    event.Add("from", 3).Add("nick", "Ann Lee").Add("text", "hi \"there\"\n");
    return event;
}

TEST(NoticePrinter, JsonObjectOnOneLine)
{
    EXPECT_EQ(
        FormatJson(Sample()),
        "{\"event\": \"message\", \"from\": 3, \"nick\": \"Ann Lee\", \"text\": \"hi \\\"there\\\"\\n\"}");
    EXPECT_EQ(FormatJson(CliEvent("connected")), "{\"event\": \"connected\"}");

    CliEvent stats("stats");
    std::vector<CliRecord> users(2);
    users[0].Add("id", 2).Add("received", 10).Add("lost", 1);
    users[1].Add("id", 5).Add("received", 0).Add("lost", 0);
    stats.Add("rx", 1500).Add("users", users).Add("forward", true);
    EXPECT_EQ(FormatJson(stats),
              "{\"event\": \"stats\", \"rx\": 1500, \"users\": [{\"id\": 2, \"received\": 10, "
              "\"lost\": 1}, {\"id\": 5, \"received\": 0, \"lost\": 0}], \"forward\": true}");
    // An empty list keeps its key and prints as [], so a reader finds the field either way.
    EXPECT_EQ(FormatJson(CliEvent("stats").Add("users", std::vector<CliRecord>{})),
              "{\"event\": \"stats\", \"users\": []}");
}

TEST(NoticePrinter, ReadableLineQuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(FormatText(Sample()), "message from=3 nick=\"Ann Lee\" text=\"hi \\\"there\\\"\\n\"");
    EXPECT_EQ(FormatText(CliEvent("joined").Add("channel", "/Lobby/")), "joined channel=/Lobby/");
    EXPECT_EQ(
        FormatText(CliEvent("e").Add("empty", "").Add("flag", false).Add("ctl", std::string("\x02", 1))),
        "e empty=\"\" flag=0 ctl=\"\\x02\"");
    // Bytes from 0x80 up pass through unchanged and call for no quotes, unlike in JSON.
    EXPECT_EQ(FormatText(CliEvent("e").Add("t", "caf\xe9")), "e t=caf\xe9");

    std::vector<CliRecord> users(2);
    users[0].Add("id", 2).Add("nick", "a b");
    users[1].Add("id", 5);
    EXPECT_EQ(FormatText(CliEvent("stats").Add("users", users)), "stats users=[id=2 nick=\"a b\"; id=5]");
}

TEST(NoticePrinter, PrintsOneLinePerEvent)
{
    std::ostringstream out;
    CNoticePrinter json(out, true);
    json.Print(Sample());
    // JSON mode drops the block's lines and prints the event; readable mode below does the
    // reverse.
    json.PrintBlock({"tree line 1", "tree line 2"}, CliEvent("users"));
    EXPECT_EQ(out.str(), FormatJson(Sample()) + "\n{\"event\": \"users\"}\n");

    std::ostringstream text;
    CNoticePrinter readable(text, false);
    readable.Print(CliEvent("kicked"));
    readable.PrintBlock({"tree line 1", "tree line 2"}, CliEvent("users"));
    EXPECT_EQ(text.str(), "kicked\ntree line 1\ntree line 2\n");
}

} // namespace
} // namespace parlavox
