// Where parlavox-server keeps its generated identity, from the environment.

#include <gtest/gtest.h>

#include "tools/ServerStateFolder.h"

namespace parlavox {
namespace {

// Each row gives the three variables and the folder expected from them; the order of preference
// shows where several are set at once.
TEST(ServerStateFolderTest, SystemdsStateDirectoryComesFirstThenTheUsersStateFolder)
{
    struct Case {
        const char* name;
        const char* stateDirectory;
        const char* xdgStateHome;
        const char* home;
        std::filesystem::path folder;
    };
    // nullptr is an unset variable and "" an empty one; both are passed over. Of a colon-separated
    // list only the first entry counts: ":/var/lib/other" starts empty, so the choice falls to the
    // home folder, not to /var/lib/other. With nothing usable the result is an empty path.
    const Case cases[] = {
        {"systemd", "/var/lib/parlavox", "/home/ann/.state", "/home/ann", "/var/lib/parlavox"},
        {"systemd, several folders", "/var/lib/parlavox:/var/lib/other", nullptr, nullptr,
         "/var/lib/parlavox"},
        {"XDG", "", "/home/ann/.state", "/home/ann", "/home/ann/.state/parlavox-server"},
        {"home", nullptr, "", "/home/ann", "/home/ann/.local/state/parlavox-server"},
        {"a relative XDG folder is ignored", nullptr, ".state", "/home/ann",
         "/home/ann/.local/state/parlavox-server"},
        {"nothing", nullptr, nullptr, "", ""},
        {"a list that starts empty", ":/var/lib/other", nullptr, "/home/ann",
         "/home/ann/.local/state/parlavox-server"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ChooseServerStateFolder(test.stateDirectory, test.xdgStateHome, test.home), test.folder);
    }
}

} // namespace
} // namespace parlavox
