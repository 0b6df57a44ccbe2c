// The lines that hand voice keys over: what they carry, and what a reader refuses.

#include <gtest/gtest.h>

#include <string>

#include "security/VoiceKeyLines.h"

namespace parlavox {
namespace {

// Writes key lines with the builders and reads them back with the parsers, then feeds the parsers
// lines with one field missing or out of range. A voice key line needs an id, a generation and a
// key; the registration parser asks only for the key.
TEST(VoiceKeyLinesTest, AGrantReadsBackAsItWasWritten)
{
    const Result<VoiceKey> key = NewVoiceKey();
    ASSERT_TRUE(key);
    // 65535 is the highest id a line may carry; 65536 is refused in the next test.
    const VoiceKeyGrant grant{65535, 7, *key};
    const std::string line = BuildVoiceKey(grant);
    EXPECT_EQ(line.rfind("voicekey id=65535 generation=7 key=\"", 0), 0u) << line;
    const auto read = ParseVoiceKey(line);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->senderId, 65535);
    EXPECT_EQ(read->generation, 7);
    EXPECT_EQ(read->key, *key);
    EXPECT_EQ(ParseRegistrationKey(BuildRegistrationKey(*key)), *key);
}

TEST(VoiceKeyLinesTest, ALineWithAMissingOrBadFieldIsRefused)
{
    const std::string key = "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\""; // 32 bytes
    // The unspoiled line must parse first, so that each refusal below comes from its one change.
    ASSERT_TRUE(ParseVoiceKey("voicekey id=1 generation=1 key=" + key));
    for (const std::string& line : {
             "voicekey generation=1 key=" + key,
             "voicekey id=0 generation=1 key=" + key,
             "voicekey id=65536 generation=1 key=" + key,
             "voicekey id=1 generation=0 key=" + key,
             "voicekey id=1 generation=65536 key=" + key,
             std::string("voicekey id=1 generation=1"),
             std::string(
                 "voicekey id=1 generation=1 key=\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==\""), // 31
             std::string(
                 "voicekey id=1 generation=1 key=\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ==\""),
             std::string("voicekey id=1 generation=1 key=\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=!\""),
             std::string("voicekey id=1 generation=1 key=\"\""),
         }) {
        EXPECT_FALSE(ParseVoiceKey(line)) << line;
        // ParseRegistrationKey ignores id and generation: it accepts the first five lines, whose
        // key is good, and refuses the last five, where the key is absent or bad.
        EXPECT_EQ(ParseRegistrationKey(line).has_value(), line.find("=" + key) != std::string::npos) << line;
    }
}

} // namespace
} // namespace parlavox
