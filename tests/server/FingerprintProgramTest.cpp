// parlavox-server --fingerprint: the fingerprint of the key in its state folder, made there on
// the first call and the same on every later one; a folder it cannot use is said.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "e2e/E2eFixture.h"

namespace parlavox::test {
namespace {

// Runs the real server program with --fingerprint and checks its exit status, its output and the
// files it leaves. Each run is gathered into this struct by a helper that starts the program,
// waits for it and then reads what it wrote. The state folder is handed over through the
// environment, so two runs given the same folder share a key, and a test can spoil the folder
// beforehand. The status is optional because a program that did not start has none.
struct FingerprintRun {
    std::optional<int> status;
    std::vector<std::string> lines;
    std::string errors;
};

FingerprintRun RunFingerprint(const e2e::CTempFolder& folder, const std::string& stateFolder)
{
    e2e::CProcess program;
    FingerprintRun run;
    if (!program.Start(e2e::ProgramPath("parlavox-server"), {"--fingerprint"}, folder.File("fingerprint.err"),
                       {"STATE_DIRECTORY=" + stateFolder})) {
        // ADD_FAILURE records the failure and goes on; the ASSERT macros cannot be used in a
        // function that returns a value.
        ADD_FAILURE() << "parlavox-server did not start";
        return run;
    }
    run.status = program.WaitForExit(e2e::kWait);
    run.lines = program.Lines();
    // Read only after the wait, when the program has had its time to write its errors.
    run.errors = e2e::ReadAll(folder.File("fingerprint.err"));
    return run;
}

// Gives the permission bits without the file type. A file that cannot be examined gives 0, which
// fails the comparison with 0600.
mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(FingerprintProgramTest, PrintsTheSameFingerprintOfTheKeyItMadeInTheStateFolder)
{
    e2e::CTempFolder folder;
    // Nothing creates this folder here, so the first run has to make it as well as the key.
    const std::string state = folder.File("state");
    const FingerprintRun first = RunFingerprint(folder, state);
    EXPECT_EQ(first.status, 0) << first.errors;
    ASSERT_EQ(first.lines.size(), 1u) << first.errors;
    // 31 pairs of hex digits with a colon and one without: 32 bytes in upper case.
    EXPECT_TRUE(std::regex_match(first.lines[0], std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << first.lines[0];
    EXPECT_EQ(ModeOf(state + "/server-key.pem"), 0600u);
    EXPECT_EQ(ModeOf(state + "/server-certificate.pem"), 0600u);

    // A key made anew would give another fingerprint, so equal output shows that the stored one
    // was used.
    const FingerprintRun second = RunFingerprint(folder, state);
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(second.lines, first.lines);
}

TEST(FingerprintProgramTest, AStateFolderThatCannotServeEndsWithStatus2AndWhy)
{
    e2e::CTempFolder folder;
    // An ordinary file stands where the folder should be; the temporary stream closes at the end
    // of the statement, before the program starts.
    std::ofstream(folder.File("file")) << "not a folder";
    const FingerprintRun notFolder = RunFingerprint(folder, folder.File("file"));
    EXPECT_EQ(notFolder.status, 2);
    EXPECT_TRUE(notFolder.lines.empty());
    EXPECT_EQ(notFolder.errors.rfind("parlavox-server: ", 0), 0u) << notFolder.errors;
    EXPECT_NE(notFolder.errors.find(folder.File("file")), std::string::npos) << notFolder.errors;

    const std::string state = folder.File("state");
    std::filesystem::create_directory(state);
    // A key file that exists but holds no key must be reported, not treated as a missing one to be
    // made.
    std::ofstream(state + "/server-key.pem") << "damaged";
    const FingerprintRun damaged = RunFingerprint(folder, state);
    EXPECT_EQ(damaged.status, 2);
    // The whole error text is compared, so nothing else may be written besides this line.
    EXPECT_EQ(damaged.errors,
              "parlavox-server: " + state +
                  "/server-key.pem: no private key in it (a PEM file with BEGIN PRIVATE KEY is "
                  "expected)\n");
}

} // namespace
} // namespace parlavox::test
