#include "protocol/LineFields.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parlavox {
namespace {

struct IntCase {
    std::string line;
    std::string key;
    std::optional<int32_t> expected; // nothing: not found
};

TEST(GetIntField, ReadsTheValueWhereTheFieldStarts)
{
    const std::vector<IntCase> cases = {
        {"welcome id=7 servername=\"x\"", "id", 7},
        {"adduser id=1 soundport=-1", "soundport", -1},
        {"error number=204", "number", 204},
        {"x id= 5", "id", 0},    // a space after "=" gives an empty value
        {"x id=5x", "id", 5},    // digits up to the first other character
        {"x id=", "id", 0},      // key at the very end, empty value
        {"x id=abc", "id", 0},   // no digits
        {"x id=+12", "id", 12},  // a sign
        {"x id=\t-3", "id", -3}, // leading white space of atoi
        {"x id=99999999999", "id", INT32_MAX},
        {"x id=-99999999999", "id", INT32_MIN},
        {"x id=2147483647", "id", INT32_MAX},
        {"x id=-2147483648", "id", INT32_MIN},
        {"x id", "id", std::nullopt},       // key at the end without "="
        {"x ID=4", "id", std::nullopt},     // keys are compared with case
        {"x userid=4", "id", std::nullopt}, // a key must start the field
        {"x id =4", "id", std::nullopt},    // "=" right after the key
        {"id=4", "id", std::nullopt},       // the command word is no field
        {"x a=\"q id=4\" id=9", "id", 9},   // text inside a quoted value is no field
        {"kick channel=\"/id=4/\" id=9", "id", 9},
        {"x a=\"\\\" id=4\" id=6", "id", 6},     // an escaped quote does not close
        {"x a=\"open id=4", "id", std::nullopt}, // an unterminated quote hides the rest
        {"", "id", std::nullopt},
        {"x id=1 id=2", "id", 1}, // the first field wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t value = -12345;
        const bool found = GetIntField(c.line, c.key, value);
        ASSERT_EQ(found, c.expected.has_value());
        EXPECT_EQ(value, c.expected.value_or(-12345)); // untouched when not found
    }
}

struct StringCase {
    std::string line;
    std::string key;
    std::optional<std::string> expected;
};

TEST(GetStringField, ReadsTheQuotedValue)
{
    const std::vector<StringCase> cases = {
        {"join channel=\"/A/\" password=\"\" topic=\"t\"", "channel", "/A/"},
        {"join channel=\"/A/\" password=\"\" topic=\"t\"", "password", ""},
        {"join channel=\"/A/\" password=\"\" topic=\"t\"", "topic", "t"},
        {"message to=3 message=\"hi\"", "message", "hi"},          // not the command word
        {"x message=\"say \\\"hi\\\"\"", "message", "say \"hi\""}, // escaped quotes
        {"x message=\"a\\r\\nb\"", "message", "a\r\nb"},
        {"x message=\"\\\\\"\"", "message", "\\\""},         // a backslash before a quote
        {"x message=\"back\\\\\"", "message", std::nullopt}, // \\" does not close either
        // A value ending in a backslash runs on to the next quote...
        {"x nick=\"ab\\\" status=\"s\"", "nick", "ab\" status="},
        // ...or is not found when none follows.
        {"x nick=\"ab\\\"", "nick", std::nullopt},
        {"x nick=\"unterminated", "nick", std::nullopt},
        {"x nick=\"", "nick", std::nullopt},
        {"x nick=", "nick", std::nullopt},
        {"x nick=\\", "nick", std::nullopt}, // a backslash as the last byte
        {"x nick=plain", "nick", std::nullopt},
        {"x a=\"nick=\\\"evil\\\"\" nick=\"good\"", "nick", "good"},
        {std::string("x nick=\"a\0b\"", 12), "nick", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string value = "untouched";
        const bool found = GetStringField(c.line, c.key, value);
        ASSERT_EQ(found, c.expected.has_value());
        EXPECT_EQ(value, c.expected.value_or("untouched"));
    }
}

struct IdListCase {
    std::string line;
    std::optional<std::set<int32_t>> expected;
};

TEST(GetIdListField, ReadsTheListedIds)
{
    const std::vector<IdListCase> cases = {
        {"x operators=[3,12]", std::set<int32_t>{3, 12}},
        {"x operators=[]", std::set<int32_t>{}},
        {"x operators=[3,12,]", std::set<int32_t>{3, 12}},
        {"x operators=[12,3,3]", std::set<int32_t>{3, 12}},
        {"x operators=[3,,12]", std::set<int32_t>{0, 3, 12}},
        {"x operators=[,3]", std::set<int32_t>{0, 3}},
        {"x operators=[7]", std::set<int32_t>{7}},
        {"x operators=[x]", std::set<int32_t>{0}},
        {"x operators=[3", std::nullopt},
        {"x operators=3]", std::nullopt},
        {"x operators=", std::nullopt},
        {"x topic=\"operators=[5]\" operators=[6]", std::set<int32_t>{6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::set<int32_t> ids;
        const bool found = GetIdListField(c.line, "operators", ids);
        ASSERT_EQ(found, c.expected.has_value());
        if (found) {
            EXPECT_EQ(ids, *c.expected);
        }
    }
}

TEST(GetIdListField, AddsToTheGivenSet)
{
    std::set<int32_t> ids = {1};
    ASSERT_TRUE(GetIdListField("x operators=[2]", "operators", ids));
    EXPECT_EQ(ids, (std::set<int32_t>{1, 2}));
}

TEST(FormatIdList, WritesAscendingIdsWithoutSpaces)
{
    EXPECT_EQ(FormatIdList({}), "[]");
    EXPECT_EQ(FormatIdList({7}), "[7]");
    EXPECT_EQ(FormatIdList({12, 3, -1}), "[-1,3,12]");
}

TEST(EscapeText, EscapesQuotesAndCrLfOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\r\nb", "a\\r\\nb"},
        {"lone\rcr and lone\nlf", "lone\rcr and lone\nlf"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [text, escaped] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(EscapeText(text), escaped);
        EXPECT_EQ(UnescapeText(escaped), text);
    }
    // Four characters backslash r backslash n arrive as CR LF.
    EXPECT_EQ(UnescapeText("\\r\\n"), "\r\n");
}

TEST(AtoiSaturated, ConvertsLikeAtoiWithinRange)
{
    EXPECT_EQ(AtoiSaturated(""), 0);
    EXPECT_EQ(AtoiSaturated("  42abc"), 42);
    EXPECT_EQ(AtoiSaturated("-"), 0);
    EXPECT_EQ(AtoiSaturated("- 4"), 0);
    EXPECT_EQ(AtoiSaturated("000000000000000000000017"), 17);
    EXPECT_EQ(AtoiSaturated("2147483648"), INT32_MAX);
    EXPECT_EQ(AtoiSaturated("-2147483649"), INT32_MIN);
}

} // namespace
} // namespace parlavox
