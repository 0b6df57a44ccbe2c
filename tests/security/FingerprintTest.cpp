// Fingerprints as people write them, read into the one form the pins and host files keep.

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "security/Fingerprint.h"

namespace parlavox {
namespace {

TEST(FingerprintTest, WrittenFormsReadAsUpperCaseHexPairsWithColons)
{
    // 32 pairs, 64 digits; the other spellings below are derived from this one.
    const std::string canonical =
        "3F:A0:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:01:23:45:67:89:AB:CD:EF:10:20:30:40:50:60";
    std::string bare;
    for (char c : canonical)
        if (c != ':')
            bare += c;
    std::string lower;
    // The inner cast is needed because tolower is undefined for negative char values.
    for (char c : canonical)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> read;
    };
    // The misplaced colon gives "3FA:0:00:...", which still has 64 digits and 31 colons, so
    // counting alone would not refuse it.
    const std::vector<Case> cases = {
        {"as written", canonical, canonical},
        {"lower case", lower, canonical},
        {"without colons", bare, canonical},
        {"spaces around", "  " + canonical + "\n", canonical},
        {"one pair short", canonical.substr(3), std::nullopt},
        {"one digit more", bare + "0", std::nullopt},
        {"not hex", "G" + canonical.substr(1), std::nullopt},
        {"colon misplaced", canonical.substr(0, 2) + canonical.substr(3, 1) + ":" + canonical.substr(4),
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ParseFingerprint(test.text), test.read);
    }
}

TEST(FingerprintTest, AKeyThatCannotBeReadGivesNoFingerprintAndLeavesNoErrorBehind)
{
    // OpenSSL's error queue belongs to the thread and outlives single calls; an entry left by
    // earlier code would make the last check fail.
    ERR_clear_error();
    EVP_PKEY* empty = EVP_PKEY_new(); // an EC key without its points: no public part to encode
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(EVP_PKEY_set_type(empty, EVP_PKEY_EC), 1);
    EXPECT_EQ(KeyFingerprint(empty), "");
    EVP_PKEY_free(empty);
    // Peeking returns the oldest entry, or 0 for an empty queue, so KeyFingerprint has to clear up
    // whatever its failed attempt put there.
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

} // namespace
} // namespace parlavox
