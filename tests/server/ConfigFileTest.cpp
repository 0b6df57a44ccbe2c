// The server's configuration file: what a valid file gives and what each fault says.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/ServerConfigFile.h"

namespace parlavox::test {
namespace {

// Feeds configuration texts to the parser and checks either the values it gives or the error it
// writes. Most tests go through this helper, whose fixed file name and folder make errors begin
// with "server.conf:" and put relative file names under /etc/parlavox. A faulty text gives an
// empty result with the reason in the error string, so a test prints that string when a parse
// fails unexpectedly. The last two tests read from disk instead, one for a missing file and one
// for names relative to a real folder.
std::optional<ServerConfig> Parse(const std::string& text, std::string& error)
{
    return ParseServerConfig(text, "server.conf", "/etc/parlavox", error);
}

TEST(ConfigFile, AFullFileGivesEveryValue)
{
    const std::string text = R"(# A group's server
name = "Evening group"
password-file = "password"
host-port = 10400
sound-port = 10401
bind-address = "192.0.2.10"
max-users = 40
relay-threads = 3
welcome = "Welcome! Rules: be kind."
log-file = "/var/log/parlavox.log"
certificate-file = "tls/chain.pem"
key-file = "/etc/ssl/private/parlavox.pem"
require-encryption = true

[[channel]]
path = "/Lobby/"
topic = "Say hello"

[[channel]]
path = "Lobby/Games"   # slashes are added
password-file = "/etc/parlavox/games"
)";
    std::string error;
    const auto config = Parse(text, error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->name, "Evening group");
    EXPECT_EQ(config->passwordFile, "/etc/parlavox/password"); // from the file's folder
    EXPECT_EQ(config->hostPort, 10400);
    EXPECT_EQ(config->soundPort, 10401);
    EXPECT_EQ(config->bindAddress, "192.0.2.10");
    EXPECT_EQ(config->maxUsers, 40);
    EXPECT_EQ(config->relayThreads, 3);
    EXPECT_EQ(config->welcome, "Welcome! Rules: be kind.");
    EXPECT_EQ(config->logFile, "/var/log/parlavox.log");
    EXPECT_EQ(config->certificateFile, "/etc/parlavox/tls/chain.pem");
    // An absolute name is kept as written; only relative ones get the folder in front.
    EXPECT_EQ(config->keyFile, "/etc/ssl/private/parlavox.pem");
    EXPECT_EQ(config->requireEncryption, true);
    ASSERT_EQ(config->channels.size(), 2u);
    EXPECT_EQ(config->channels[0].path, "/Lobby/");
    EXPECT_EQ(config->channels[0].topic, "Say hello");
    // A channel without a password file has an empty name here.
    EXPECT_EQ(config->channels[0].passwordFile, "");
    EXPECT_EQ(config->channels[1].path, "/Lobby/Games/");
    EXPECT_EQ(config->channels[1].passwordFile, "/etc/parlavox/games");
    EXPECT_EQ(config->channels[1].line, 19);
}

TEST(ConfigFile, AnEmptyFileLeavesEverythingToTheDefaults)
{
    std::string error;
    const auto config = Parse("# nothing set\n", error);
    ASSERT_TRUE(config) << error;
    // A key that is not written stays unset, so whoever uses the result can tell it from a value
    // that was given, such as a host-port of 0, which lies in the allowed range.
    EXPECT_FALSE(config->name);
    EXPECT_FALSE(config->hostPort);
    EXPECT_FALSE(config->maxUsers);
    EXPECT_TRUE(config->channels.empty());
}

TEST(ConfigFile, EachFaultNamesItsLineAndWhatIsWrong)
{
    struct Case {
        std::string text;
        // Only the beginning of the expected error; the rest, such as the full list of known keys,
        // may change without touching the test.
        const char* error;
    };
    const Case cases[] = {
        {"name = \n", "server.conf:1: Error while parsing key-value pair"},
        {"name = \"a\"\nname = \"b\"\n",
         "server.conf:2: Error while parsing key-value pair: cannot redefine"},
        {"\nname = 5\n", "server.conf:2: name must be a text in double quotes"},
        {"host-port = 70000\n", "server.conf:1: host-port must be a whole number from 0 to 65535"},
        {"sound-port = \"10301\"\n", "server.conf:1: sound-port must be a whole number from 0 to 65535"},
        {"host-port = 1.5\n", "server.conf:1: host-port must be a whole number from 0 to 65535"},
        {"max-users = 0\n", "server.conf:1: max-users must be a whole number from 1 to 32766"},
        {"relay-threads = 0\n", "server.conf:1: relay-threads must be a whole number from 1 to 64"},
        {"bind-address = \"example.org\"\n",
         "server.conf:1: bind-address \"example.org\" is not an IPv4 address"},
        {"welcome = \"two\\tcolumns\"\n",
         "server.conf:1: welcome may not hold line breaks or other control characters"},
        {"welcome = \"\"\"fine\n" + std::string(4080, 'w') + "\"\"\"\n",
         "server.conf:1: a line of welcome is too long for one message"},
        {"password-file = \"\"\n", "server.conf:1: password-file is empty"},
        {"require-encryption = \"yes\"\n", "server.conf:1: require-encryption must be true or false"},
        {"port = 10300\n", "server.conf:1: unknown key port (known: name,"},
        {"[channel]\npath = \"/a/\"\n", "server.conf:1: channel must be written as [[channel]] tables"},
        {"[[channel]]\ntopic = \"t\"\n", "server.conf:1: [[channel]] has no path"},
        {"[[channel]]\npath = \"/\"\n", "server.conf:1: channel path \"/\" names no channel"},
        {"[[channel]]\npath = \"/a/\"\n[[channel]]\npath = \"a\"\n",
         "server.conf:3: channel /a/ is written twice"},
        {"[[channel]]\npath = \"/a/\"\npassword = \"x\"\n",
         "server.conf:3: unknown key password in [[channel]] (known: path, topic, password-file)"},
        {"[[channel]]\npath = \"/a/\"\ntopic = \"" + std::string(300, 't') + "\"\n",
         "server.conf:3: topic is longer than 255 bytes"},
        {"[ban]\naddress = \"192.0.2.7\"\n", "server.conf:1: ban must be written as [[ban]] tables"},
        {"[[ban]]\nreason = \"spam\"\n", "server.conf:1: [[ban]] has no address"},
        {"[[ban]]\naddress = \"192.0.2.0/40\"\n", "server.conf:2: ban address \"192.0.2.0/40\" is not an IPv4"},
        {"[[ban]]\naddress = \"192.0.2.7\"\nuntil = 12:00:00\n", "server.conf:3: until must be a date"},
        {"[[ban]]\naddress = \"192.0.2.7\"\nuntil = 2027-01-31T18:00:00\n", "server.conf:3: until must be a date"},
        {"[[ban]]\naddress = \"192.0.2.7\"\nfor = 5\n",
         "server.conf:3: unknown key for in [[ban]] (known: address, reason, until)"},
    };
    for (const Case& test : cases) {
        // A fresh string for each case, so that the text of an earlier fault cannot pass for this
        // one.
        std::string error;
        EXPECT_FALSE(Parse(test.text, error)) << test.text;
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix check.
        EXPECT_EQ(error.rfind(test.error, 0), 0u) << test.text << "\n" << error;
    }
}

// A ban covers one address or a range, and may have a reason and an end. The texts checked here
// show that a single address is given back without a prefix length, while a range keeps its /24.
TEST(ConfigFile, BansAndTheAdminPassword)
{
    std::string error;
    const auto config = Parse(R"(admin-password-file = "admin"
[[ban]]
address = "192.0.2.7"
reason = "spam"

[[ban]]
address = "198.51.100.0/24"
until = 2027-01-31

[[ban]]
address = "203.0.113.9"
until = 2027-01-31T18:30:00+01:00
)",
                              error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->adminPasswordFile, "/etc/parlavox/admin");
    ASSERT_EQ(config->bans.size(), 3u);
    EXPECT_EQ(config->bans[0].AddressText(), "192.0.2.7");
    EXPECT_EQ(config->bans[0].reason, "spam");
    // Without until the end stays unset, which is different from an end that has passed.
    EXPECT_FALSE(config->bans[0].until);
    using namespace std::chrono;
    EXPECT_EQ(config->bans[1].AddressText(), "198.51.100.0/24");
    // A plain date means midnight UTC at the start of that day, so the day itself is no longer
    // covered by the ban.
    EXPECT_EQ(config->bans[1].until, sys_days(2027y / January / 31));
    // The offset is taken off to get UTC: 18:30 at +01:00 is 17:30.
    EXPECT_EQ(config->bans[2].until, sys_days(2027y / January / 31) + 17h + 30min);
}

TEST(ConfigFile, AMissingFileSaysWhy)
{
    std::string error;
    EXPECT_FALSE(ReadServerConfigFile("/nonexistent/parlavox/server.conf", error));
    // The system's own reason follows the path, so a wrong name can be told from, say, a lack of
    // permission.
    EXPECT_EQ(error, "cannot read the configuration file /nonexistent/parlavox/server.conf: No such file or directory");
}

TEST(ConfigFile, RelativeFileNamesAreTakenFromTheFilesFolder)
{
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / ("parlavox-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "server.conf";
    {
        // The inner block closes the stream, and so writes out its buffer, before the file is read
        // back.
        std::ofstream out(file);
        out << "password-file = \"secret/password\"\n[[channel]]\npath = \"/a/\"\npassword-file = \"../a\"\n";
    }
    std::string error;
    const auto config = ReadServerConfigFile(file.string(), error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->passwordFile, (folder / "secret/password").string());
    // The ".." is resolved in the result and not merely appended: the name loses the test's folder
    // and ends in its parent.
    EXPECT_EQ(config->channels.at(0).passwordFile, (folder.parent_path() / "a").string());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace parlavox::test
