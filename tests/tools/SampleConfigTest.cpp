// The commented configuration that `cmake --install` puts in place: a value it shows as the
// default is the program's default, so that an administrator who reads it learns the truth.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/ServerRunSettings.h"

namespace parlavox::test {
namespace {

// The sample with every `#key = value` line that its comment does not call an example taken
// in: what an administrator gets who believes the comments.
std::string SampleWithItsDefaultsTakenIn()
{
    std::ifstream file(PARLAVOX_SOURCE_DIR "/packaging/server.conf");
    std::stringstream out;
    std::string line;
    bool example = false;
    while (std::getline(file, line)) {
        if (line.empty())
            example = false;
        else if (line.find("For example") != std::string::npos ||
                 line.find("for example") != std::string::npos)
            example = true;
        const bool setting =
            line.size() > 1 && line[0] == '#' && line[1] != ' ' && line.find(" = ") != std::string::npos;
        out << (setting && !example ? line.substr(1) : line) << "\n";
    }
    return out.str();
}

TEST(SampleConfigTest, TheValuesItShowsAsDefaultsAreTheProgramsDefaults)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("parlavox-sample-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(path) << SampleWithItsDefaultsTakenIn();
    ServerCommandLine withSample;
    withSample.configFile = path.string();
    ServerSettingsFault fault;
    const auto sample = LoadServerRunSettings(withSample, nullptr, "host", fault);
    std::filesystem::remove(path);
    ASSERT_TRUE(sample) << fault.text;
    const auto defaults = LoadServerRunSettings(ServerCommandLine{}, nullptr, "host", fault);
    ASSERT_TRUE(defaults);

    EXPECT_EQ(sample->name, defaults->name);
    EXPECT_EQ(sample->password, defaults->password);
    EXPECT_EQ(sample->hostPort, defaults->hostPort);
    EXPECT_EQ(sample->soundPort, defaults->soundPort);
    EXPECT_EQ(sample->bindAddress, defaults->bindAddress);
    EXPECT_EQ(sample->logFile, defaults->logFile);
    EXPECT_EQ(sample->relayThreads, defaults->relayThreads);
    EXPECT_EQ(sample->channelHistory, defaults->channelHistory);
    EXPECT_EQ(sample->settings.maxUsers, defaults->settings.maxUsers);
    EXPECT_EQ(sample->settings.welcome, defaults->settings.welcome);
    EXPECT_EQ(sample->settings.showAllUsers, defaults->settings.showAllUsers);
    EXPECT_EQ(sample->settings.hideAddresses, defaults->settings.hideAddresses);
    EXPECT_EQ(sample->settings.channels.size(), defaults->settings.channels.size());
}

} // namespace
} // namespace parlavox::test
