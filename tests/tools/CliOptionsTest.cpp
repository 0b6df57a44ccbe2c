/*
 * Checks how the parlavox-cli command line is turned into options, by calling the parser directly
 * with no process or server started. Parse builds an argument array and hands it to
 * ParseCliOptions; the tests then look at the CliParseResult. An accepted line fills its options,
 * while a refused one leaves them empty and gives an exit code and an error text. Help and version
 * also leave the options empty, but with exit code zero and a text in output. Tests of password
 * files create them with TempFile and pass the path as an argument.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/EncoderThread.h"
#include "tools/CliOptions.h"

namespace parlavox {
namespace {

// Takes the arguments without the program name, and by value, so that it can add the name to its
// own copy. The password that would come from the environment is a plain parameter; nullptr stands
// for none.
CliParseResult Parse(std::vector<std::string> arguments, const char* environmentPassword = nullptr)
{
    // Must come before the pointers are collected: inserting moves the strings, and pointers taken
    // earlier could dangle.
    arguments.insert(arguments.begin(), "parlavox-cli");
    std::vector<const char*> argv;
    // By reference, because c_str() of a loop copy would be dead after each round. The strings
    // themselves live until ParseCliOptions has returned.
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    // The count includes the program name, so Parse({"--help"}) passes 2.
    return ParseCliOptions(static_cast<int>(argv.size()), argv.data(), environmentPassword);
}

// A file that exists as long as the object. The destructor removes whatever is at the path by
// then, so a test may put something else there.
class TempFile {
public:
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // files of one program apart: process 4711 names its first file parlavox-cli-test-4711-1.
    explicit TempFile(const std::string& content)
        : m_path(std::filesystem::temp_directory_path() /
                 ("parlavox-cli-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count)))
    {
        // Binary mode keeps line ends as given. The unnamed stream closes at the end of the
        // statement, so the content is in the file before the constructor returns.
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    std::string Path() const { return m_path.string(); }

private:
    static inline int s_count = 0;
    std::filesystem::path m_path;
};

TEST(CliOptions, DefaultsOfTheProgram)
{
    const CliParseResult result = Parse({"server.example", "--nick", "ann"});
    // ASSERT, since the next line dereferences the optional; the error text says why the parser
    // refused.
    ASSERT_TRUE(result.options) << result.errors;
    const CliOptions& o = *result.options;
    EXPECT_EQ(o.host, "server.example");
    EXPECT_EQ(o.nick, "ann");
    EXPECT_EQ(o.port, 10300);
    EXPECT_EQ(o.soundPort, 10301);
    EXPECT_EQ(o.bandMode, 1);
    EXPECT_EQ(o.quality, 4);
    EXPECT_EQ(o.transmit, TransmitMode::Never);
    EXPECT_EQ(o.voiceLevel, 10);
    EXPECT_TRUE(o.clean);
    EXPECT_FALSE(o.durationSeconds);
    EXPECT_FALSE(o.json);
    EXPECT_EQ(o.password, "");
    EXPECT_EQ(o.join, "");
}

TEST(CliOptions, EveryOption)
{
    // The values differ from the program's defaults, such as quality 8 against 4, so an option
    // that was parsed but not stored shows up.
    const CliParseResult result =
        Parse({"127.0.0.1", "--port",      "4000",    "--sound-port", "4001",  "--nick",
               "bob",       "--band-mode", "2",       "--quality",    "8",     "--join",
               "/Lobby/",   "--mic",       "in.wav",  "--transmit",   "voice", "--voice-level",
               "3",         "--record",    "out.wav", "--duration",   "2.5",   "--json"});
    ASSERT_TRUE(result.options) << result.errors;
    const CliOptions& o = *result.options;
    EXPECT_EQ(o.port, 4000);
    EXPECT_EQ(o.soundPort, 4001);
    EXPECT_EQ(o.bandMode, 2);
    EXPECT_EQ(o.quality, 8);
    EXPECT_EQ(o.join, "/Lobby/");
    EXPECT_EQ(o.micFile, "in.wav");
    EXPECT_EQ(o.transmit, TransmitMode::Voice);
    EXPECT_EQ(o.voiceLevel, 3);
    EXPECT_EQ(o.recordFile, "out.wav");
    ASSERT_TRUE(o.durationSeconds);
    EXPECT_DOUBLE_EQ(*o.durationSeconds, 2.5);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(Parse({"h", "--nick", "n", "--transmit", "always"}).options->transmit, TransmitMode::Always);
    EXPECT_FALSE(Parse({"h", "--nick", "n", "--clean", "off"}).options->clean);
    // The values on and off are accepted in either case.
    EXPECT_FALSE(Parse({"h", "--nick", "n", "--clean", "OFF"}).options->clean);
    EXPECT_TRUE(Parse({"h", "--nick", "n", "--clean", "on"}).options->clean);
}

TEST(CliOptions, AMicrophoneFileIsNotCleanedUnlessAsked)
{
    // Cleaning is on by default and --mic turns that default off, but an explicit --clean wins. It
    // wins from either side: in the fourth case --clean ON stands before --mic and must not be
    // overridden by it.
    struct Case {
        std::vector<std::string> extra;
        bool clean;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{"--mic", "tone.wav"}, false},
        {{"--mic", "tone.wav", "--clean", "on"}, true},
        {{"--clean", "ON", "--mic", "tone.wav"}, true},
        {{"--mic", "tone.wav", "--clean", "off"}, false},
        {{"--clean", "off"}, false},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments = {"h", "--nick", "n"};
        arguments.insert(arguments.end(), test.extra.begin(), test.extra.end());
        const CliParseResult result = Parse(arguments);
        ASSERT_TRUE(result.options) << result.errors;
        EXPECT_EQ(result.options->clean, test.clean) << ::testing::PrintToString(test.extra);
    }
}

TEST(CliOptions, TheOpusBandMode)
{
    // Shows that --bitrate takes two units: 64 is read as thousands and gives 64000, while 128000
    // is kept as it is. The frame length stays at 20 ms unless given.
    struct Case {
        std::vector<std::string> arguments;
        int bandMode;
        int bitrate;
        int frameMs;
        OpusApplication application;
    };
    // The last case shows that the Opus settings are filled even when another codec is chosen: 16
    // gives 16000 beside band mode 2.
    const std::vector<Case> cases = {
        {{}, 1, 40000, 20, OpusApplication::Voice},
        {{"--codec", "opus"}, BAND_OPUS, 40000, 20, OpusApplication::Voice},
        {{"--codec", "OPUS", "--bitrate", "64", "--frame-ms", "10"},
         BAND_OPUS,
         64000,
         10,
         OpusApplication::Voice},
        {{"--codec", "opus", "--bitrate", "128000", "--music"},
         BAND_OPUS,
         128000,
         20,
         OpusApplication::Music},
        {{"--codec", "speex", "--band-mode", "2", "--bitrate", "16"}, 2, 16000, 20, OpusApplication::Voice},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"h", "--nick", "n"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliParseResult result = Parse(arguments);
        ASSERT_TRUE(result.options) << result.errors;
        EXPECT_EQ(result.options->bandMode, c.bandMode);
        EXPECT_EQ(result.options->opus.bitrate, c.bitrate);
        EXPECT_EQ(result.options->opus.frameMs, c.frameMs);
        EXPECT_EQ(result.options->opus.application, c.application);
    }
}

TEST(CliOptions, BadArgumentsExitWithTwoAndSayWhy)
{
    // Many of the numbers lie one step outside the range. For the bit rate both units are tried at
    // both ends: 15 and 15999 are just too low, 129 and 128001 just too high. The transmit mode is
    // accepted by its word, not by a number.
    const std::vector<std::vector<std::string>> bad = {
        {},                  // no host
        {"h"},               // no nickname
        {"h", "--nick", ""}, // empty nickname
        {"h", "--nick", "n", "--band-mode", "3"},
        {"h", "--nick", "n", "--quality", "0"},
        {"h", "--nick", "n", "--quality", "11"},
        {"h", "--nick", "n", "--voice-level", "21"},
        {"h", "--nick", "n", "--transmit", "sometimes"},
        {"h", "--nick", "n", "--transmit", "1"},
        {"h", "--nick", "n", "--clean", "yes"},
        {"h", "--nick", "n", "--port", "0"},
        {"h", "--nick", "n", "--sound-port", "70000"},
        {"h", "--nick", "n", "--duration", "0"},
        {"h", "--nick", "n", "--duration", "soon"},
        {"h", "--nick", "n", "--password", "secret"}, // a password is never an argument value
        {"h", "--nick", "n", "--password-file", "/nonexistent/parlavox/password"},
        {"h", "--nick", "n", "--codec", "vorbis"},
        {"h", "--nick", "n", "--bitrate", "15"},
        {"h", "--nick", "n", "--bitrate", "129"},
        {"h", "--nick", "n", "--bitrate", "15999"},
        {"h", "--nick", "n", "--bitrate", "128001"},
        {"h", "--nick", "n", "--frame-ms", "40"},
    };
    for (const auto& arguments : bad) {
        const CliParseResult result = Parse(arguments);
        // Joins the arguments again, so that a failure shows which command line it was.
        std::string line;
        for (const auto& a : arguments) {
            line += a + " ";
        }
        EXPECT_FALSE(result.options) << line;
        EXPECT_EQ(result.exitCode, kExitBadArguments) << line;
        EXPECT_FALSE(result.errors.empty()) << line;
    }
}

TEST(CliOptions, ArgumentErrorsNameTheOption)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* text;
    };
    // The port errors are checked with their whole sentence, including the refused value; the
    // others only need to name the option.
    const std::vector<Case> cases = {
        {{"h", "--nick", "n", "--port", "abc"}, "--port: must be a port number from 1 to 65535, not abc"},
        {{"h", "--nick", "n", "--sound-port", "0"},
         "--sound-port: must be a port number from 1 to 65535, not 0"},
        {{"h", "--nick", "n", "--quality", "11"}, "--quality"},
        {{"h", "--nick", "n", "--bogus"}, "--bogus"},
        {{"h"}, "--nick"},
    };
    for (const Case& test : cases) {
        const CliParseResult result = Parse(test.arguments);
        EXPECT_EQ(result.exitCode, kExitBadArguments) << test.text;
        // rfind with position 0 can match only at the very start, so this checks that the text
        // begins with the program's name.
        EXPECT_EQ(result.errors.rfind("parlavox-cli: ", 0), 0u) << result.errors;
        EXPECT_NE(result.errors.find(test.text), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("--help"), std::string::npos) << result.errors;
    }
}

TEST(CliOptions, VersionExitsWithZero)
{
    // Needs neither host nor nickname. The empty options mean that there is nothing to run, and
    // the exit code tells this from a bad argument.
    const CliParseResult result = Parse({"--version"});
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exitCode, kExitOk);
    // Only the major version is compared, so a new minor version does not break the test.
    EXPECT_EQ(result.output.rfind("parlavox-cli 2.", 0), 0u) << result.output;
}

TEST(CliOptions, HelpExitsWithZero)
{
    const CliParseResult result = Parse({"--help"});
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exitCode, kExitOk);
    EXPECT_NE(result.output.find("--password-file"), std::string::npos);
    EXPECT_NE(result.output.find("PARLAVOX_PASSWORD"), std::string::npos);
}

TEST(CliOptions, PasswordFromTheFileBeforeTheEnvironment)
{
    // Only the first line counts, and both characters of its line end are dropped while the space
    // inside it stays.
    const TempFile file("s3cret pass\r\nsecond line\n");
    EXPECT_EQ(Parse({"h", "--nick", "n", "--password-file", file.Path()}, "from-env").options->password,
              "s3cret pass");
    // The environment is used when no password file is named.
    EXPECT_EQ(Parse({"h", "--nick", "n"}, "from-env").options->password, "from-env");

    const TempFile noLineEnd("last");
    EXPECT_EQ(Parse({"h", "--nick", "n", "--password-file", noLineEnd.Path()}).options->password, "last");
    const TempFile empty("");
    EXPECT_EQ(Parse({"h", "--nick", "n", "--password-file", empty.Path()}, "env").options->password, "");
}

// A password file that is a FIFO, a device, a folder or one huge line is refused unread.
TEST(CliOptions, ADamagedPasswordFileIsRefusedWithItsCause)
{
    // Made only for its unique path and its cleanup. The plain file has to go first, because
    // mkfifo fails on a path that exists.
    const TempFile fifo("");
    std::filesystem::remove(fifo.Path());
    // Opening a FIFO for reading normally blocks until somebody writes, so a parser that simply
    // opened it would hang this test.
    ASSERT_EQ(::mkfifo(fifo.Path().c_str(), 0600), 0);
    const TempFile huge("");
    // Grows the file to 67108864 zero bytes without a line end, so its first line passes the 1 KiB
    // limit. /dev/zero below would never end at all, but is refused for its type.
    std::filesystem::resize_file(huge.Path(), std::uintmax_t{64} << 20);
    const std::string folder = std::filesystem::temp_directory_path().string();
    struct Case {
        std::string path;
        std::string what;
    };
    const std::vector<Case> cases = {
        {fifo.Path(), "not a regular file (a FIFO)"},
        {"/dev/zero", "not a regular file (a character device)"},
        {huge.Path(), "first line longer than 1 KiB"},
        {folder, "not a regular file (a directory)"},
    };
    for (const Case& test : cases) {
        const CliParseResult result = Parse({"h", "--nick", "n", "--password-file", test.path});
        EXPECT_FALSE(result.options) << test.path;
        EXPECT_EQ(result.exitCode, kExitBadArguments) << test.path;
        // Compared as a whole, so the path, the cause and the single line end must match exactly
        // and nothing may follow.
        EXPECT_EQ(result.errors,
                  "parlavox-cli: cannot read the password file " + test.path + ": " + test.what + "\n");
    }
}

} // namespace
} // namespace parlavox
