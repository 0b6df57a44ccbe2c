/*
 * Feeds small ini texts to ImportLegacySettings and checks what reaches the settings object, the
 * saved XML and the disk. SetUp gives each test a default settings file. The tests of a working
 * import go through Import, which writes the ini, runs the import and reports a failure, and then
 * read the values back from m_settings. The failure tests call ImportLegacySettings themselves,
 * because Import would count the failure they expect as a test failure. The ini file is part of
 * the result: it is gone after a successful import and still there after a failed one.
 */
#include "settings/LegacyImport.h"
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"
#include "support/FailureText.h"

namespace parlavox::test {
namespace {

class LegacyImportTest : public SettingsTestFolder {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on
    // m_settings having a file to save to.
    void SetUp() override { ASSERT_TRUE(m_settings.CreateDefault(SettingsPath())); }

    // The failure text is recorded here, and the returned bool lets the caller stop with
    // ASSERT_TRUE. ASSERT_TRUE cannot be used inside, because it needs a function that returns
    // void.
    bool Import(const std::string& ini)
    {
        WriteFile(IniPath(), ini);
        const Result<void> imported = ImportLegacySettings(m_settings, IniPath());
        EXPECT_TRUE(imported) << test::MessageOf(imported);
        return static_cast<bool>(imported);
    }

    // Index 0 comes first. An entry that fails to read is still appended, so the size equals
    // GetLatestHostCount and the failed EXPECT names the real cause.
    std::vector<HostEntry> LatestHosts()
    {
        std::vector<HostEntry> hosts;
        for (int32_t i = 0; i < m_settings.GetLatestHostCount(); ++i) {
            HostEntry entry;
            EXPECT_TRUE(m_settings.GetLatestHost(i, entry));
            hosts.push_back(entry);
        }
        return hosts;
    }

    // KeyPath() belongs to the base class, which is complete before this member is built. The
    // fixture is made anew for each test, so no setting carries over.
    CSettingsFile m_settings{KeyPath()};
};

TEST_F(LegacyImportTest, EveryKnownValueArrivesInItsSetting)
{
    // Section and key names must stay spelled as they are, [Compresssion] with its three s
    // included: they are the names the import looks up, and a corrected one would no longer test
    // the same lookup.
    ASSERT_TRUE(
        Import("[Client settings]\nAutoConnectLatest=1\nClientPort=5000\nClientSoundPort=5001\n"
               "AutoReconnect=yes\n"
               "[Compresssion]\nBandMode=2\nQuality=8\n"
               "[Events]\nHotKeyPath=c:\\hot.wav\nNewMessagePath=msg.wav\nNewUserPath=user.wav\n"
               "RemovedUserPath=gone.wav\nServerLostPath=lost.wav\nUserReturnedPath=back.wav\n"
               "[Hosting]\nHostOnStartUp=1\nHostPort=11000\nSoundPort=11001\nServerName=Den\n"
               "ServerPassword=hostpw\n"
               "[General]\nWinKey=0\nCtrlKey=1\nAltKey=0\nShiftKey=1\nKey=65\nMinToTray=1\n"
               "Nickname=guest\nPushToTalk=1\nStartMinimized=1\nVoiceActivated=1\nVoiceActivationLevel=12\n"
               "[Sound System]\nSoundInputDriver=1\nSoundOutputDriver=2\nSoundOutputSystem=2\n"
               "SoundOutputVolume=200\n"
               "[Parlavox settingsfile]\nleft=10\ntop=20\nwidth=300\nheight=400\n"));
    const CSettingsFile& s = m_settings;
    EXPECT_TRUE(s.Get(setting::kAutoConnect));
    EXPECT_EQ(s.Get(setting::kBandMode), 2);
    EXPECT_EQ(s.Get(setting::kClientPort), 5000);
    EXPECT_EQ(s.Get(setting::kClientSoundPort), 5001);
    EXPECT_EQ(s.Get(setting::kQuality), 8);
    EXPECT_EQ(s.Get(setting::kHotKeyPressedSound), "c:\\hot.wav");
    EXPECT_EQ(s.Get(setting::kNewMessageSound), "msg.wav");
    EXPECT_EQ(s.Get(setting::kNewUserSound), "user.wav");
    EXPECT_EQ(s.Get(setting::kRemovedUserSound), "gone.wav");
    EXPECT_EQ(s.Get(setting::kServerLostSound), "lost.wav");
    EXPECT_TRUE(s.Get(setting::kHostOnStartup));
    EXPECT_EQ(s.Get(setting::kServerHostPort), 11000);
    EXPECT_EQ(s.Get(setting::kServerSoundPort), 11001);
    // The four modifier flags and Key from [General] come together as one hot key, here Ctrl and
    // Shift with 65.
    HotKey hotKey;
    ASSERT_TRUE(s.GetHotKey(hotKey));
    EXPECT_EQ(hotKey, (HotKey{.ctrl = true, .alt = false, .shift = true, .win = false, .key = 65}));
    EXPECT_TRUE(s.Get(setting::kMinimizeToTray));
    EXPECT_EQ(s.Get(setting::kNickname), "guest");
    EXPECT_TRUE(s.Get(setting::kPushToTalk));
    EXPECT_TRUE(s.Get(setting::kReconnect));
    EXPECT_EQ(s.Get(setting::kServerName), "Den");
    EXPECT_EQ(s.GetServerPassword(), "hostpw");
    EXPECT_EQ(s.Get(setting::kInputDriver), 1);
    EXPECT_EQ(s.Get(setting::kOutputDriver), 2);
    EXPECT_EQ(s.Get(setting::kOutputSystem), 2);
    EXPECT_EQ(s.Get(setting::kMasterVolume), 200);
    EXPECT_TRUE(s.Get(setting::kStartMinimized));
    EXPECT_TRUE(s.Get(setting::kVoiceActivated));
    EXPECT_EQ(s.Get(setting::kVoiceActivationLevel), 12);
    int32_t left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(s.GetWindowPlacement(left, top, width, height));
    // Comparing the four numbers as one vector makes a failure print them together.
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({10, 20, 300, 400}));

    // The rest is checked in the file's text, which shows that the import has saved and not just
    // changed the object in memory. The password came back readable from GetServerPassword above,
    // yet its plain text must not stand in the file.
    const std::string saved = ReadFile(SettingsPath());
    EXPECT_NE(saved.find("<userreturned>back.wav</userreturned>"), std::string::npos);
    EXPECT_EQ(saved.find("hostpw"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
    // The settings appear in the order they were imported.
    EXPECT_LT(saved.find("<client>"), saved.find("<compression>"));
    EXPECT_LT(saved.find("<hosting>"), saved.find("<general>"));
}

// An import is not a merge: a value the ini lacks replaces the stored one with "not set", false or
// an empty hot key. The latest hosts are the exception, since imported ones are added to the list.
TEST_F(LegacyImportTest, OnlyANicknameWritesTheDefaultsEverywhereElseAndKeepsTheLatestHosts)
{
    // These two would survive if the import skipped missing keys: the volume must no longer be 99
    // and push-to-talk no longer true.
    ASSERT_TRUE(m_settings.Set(setting::kMasterVolume, 99));
    ASSERT_TRUE(m_settings.Set(setting::kPushToTalk, true));
    ASSERT_TRUE(m_settings.AddLatestHost(HostEntry{"", "kept", "", 1, 2}));
    // With CRLF line ends, a reader that kept the carriage return would deliver "guest\r" and fail
    // the next check.
    ASSERT_TRUE(Import("[General]\r\nNickname=guest\r\n"));
    EXPECT_EQ(m_settings.Get(setting::kNickname), "guest");
    // Find is asked instead of Get, because Get would put the default in place of the missing
    // value and hide the difference.
    for (const IntSetting* key : {&setting::kBandMode, &setting::kClientPort, &setting::kClientSoundPort,
                                  &setting::kQuality, &setting::kServerHostPort, &setting::kServerSoundPort,
                                  &setting::kInputDriver, &setting::kOutputDriver, &setting::kOutputSystem,
                                  &setting::kMasterVolume, &setting::kVoiceActivationLevel}) {
        EXPECT_EQ(m_settings.Find(*key), std::nullopt) << key->element;
    }
    for (bool value : {m_settings.Get(setting::kAutoConnect), m_settings.Get(setting::kHostOnStartup),
                       m_settings.Get(setting::kMinimizeToTray), m_settings.Get(setting::kPushToTalk),
                       m_settings.Get(setting::kReconnect), m_settings.Get(setting::kStartMinimized),
                       m_settings.Get(setting::kVoiceActivated)}) {
        EXPECT_FALSE(value);
    }
    // A child missing from the stored hot key would leave the caller's field as it is. Starting
    // with every field set therefore shows that the import wrote all five.
    HotKey hotKey{.ctrl = true, .alt = true, .shift = true, .win = true, .key = 9};
    ASSERT_TRUE(m_settings.GetHotKey(hotKey));
    EXPECT_TRUE(hotKey.IsEmpty());
    // The -1 really stands in the file, which tells a value written as "not set" from an element
    // that is absent.
    EXPECT_NE(ReadFile(SettingsPath()).find("<voice-activation-level>-1</voice-activation-level>"),
              std::string::npos);
    ASSERT_EQ(LatestHosts().size(), 1u);
    EXPECT_EQ(LatestHosts()[0].address, "kept");
    // Without a stored size the placement is not written, so the window keeps its own.
    int32_t left = 0, top = 0, width = 0, height = 0;
    EXPECT_FALSE(m_settings.GetWindowPlacement(left, top, width, height));
}

// In the ini, the word Off does not turn a flag off; 0 does. The second import starts from the
// true left by the first, so it also shows that a 0 is written and not skipped.
TEST_F(LegacyImportTest, PushToTalkOffImportsAsTrueAndZeroAsFalse)
{
    ASSERT_TRUE(Import("[General]\nPushToTalk=Off\n"));
    EXPECT_TRUE(m_settings.Get(setting::kPushToTalk));
    ASSERT_TRUE(Import("[General]\nPushToTalk=0\n"));
    EXPECT_FALSE(m_settings.Get(setting::kPushToTalk));
}

// The ini lists a as 0 and b as 1, and the import adds them from the highest index down: the
// stored a stays first, then b, then the imported a. The two hosts named a are not merged, though
// their addresses match. b has no sound port or password in the ini, so it gets -1 and an empty
// text.
TEST_F(LegacyImportTest, LatestHostsArriveInReverseAfterTheOnesAlreadyThere)
{
    ASSERT_TRUE(m_settings.AddLatestHost(HostEntry{"", "a", "", 1, 2}));
    ASSERT_TRUE(
        Import("[Latest hosts]\nLastestCount=2\n"
               "LatestHost0=a\nLatestHostPort0=10300\nLatestHostSoundPort0=10301\nLastestServerPassword0=pa\n"
               "LatestHost1=b\nLatestHostPort1=20300\n"));
    const std::vector<HostEntry> hosts = LatestHosts();
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], (HostEntry{"", "a", "", 1, 2}));
    EXPECT_EQ(hosts[1], (HostEntry{"", "b", "", 20300, -1}));
    EXPECT_EQ(hosts[2], (HostEntry{"", "a", "pa", 10300, 10301}));
}

TEST_F(LegacyImportTest, ADamagedCountImportsAtMostTheLimit)
{
    // Two billion still fits in an int32_t, so it is the limit that is tested here and not an
    // overflow while reading. The ini names no host at all, yet the list fills up to the limit:
    // the count alone drives the loop.
    ASSERT_TRUE(Import("[Latest hosts]\nLastestCount=2000000000\n"));
    EXPECT_EQ(m_settings.GetLatestHostCount(), kMaxImportedLatestHosts);
}

TEST_F(LegacyImportTest, ImportingOverwritesValuesTheSettingsHeld)
{
    ASSERT_TRUE(m_settings.Set(setting::kNickname, "before"));
    ASSERT_TRUE(m_settings.Set(setting::kServerHostPort, 12345));
    ASSERT_TRUE(Import("[General]\nNickname=after\n[Hosting]\nHostPort=10300\n"));
    // A second object reads the file from disk, so values that merely sat in m_settings would not
    // pass.
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.Get(setting::kNickname), "after");
    EXPECT_EQ(reread.Get(setting::kServerHostPort), 10300);
    EXPECT_EQ(ReadFile(SettingsPath()).find("before"), std::string::npos);
}

TEST_F(LegacyImportTest, TheIniFileStaysWhenTheSettingsCannotBeSaved)
{
    // Takes away the path but not the document, so that the import itself works and just the save
    // at its end fails.
    m_settings.ForgetFileName();
    const std::string ini = "[General]\nNickname=guest\n";
    WriteFile(IniPath(), ini);
    // The import puts its own sentence first and the reason given by the failed save after the
    // colon.
    EXPECT_EQ(test::MessageOf(ImportLegacySettings(m_settings, IniPath())),
              "The imported settings could not be saved: The settings have no file to be saved to");
    EXPECT_EQ(ReadFile(IniPath()), ini);
    // The values were set before the save was tried, so they stay in memory. The ini is kept
    // because nothing has reached a settings file yet.
    EXPECT_EQ(m_settings.Get(setting::kNickname), "guest");
}

TEST_F(LegacyImportTest, AnIniThatCannotBeReadIsNotImported)
{
    ASSERT_TRUE(m_settings.Set(setting::kNickname, "mine"));
    // A directory in the ini's place exists but cannot be read as a file. Unlike a failed save,
    // this stops the import before it has changed a setting.
    std::filesystem::create_directory(IniPath());
    EXPECT_EQ(test::MessageOf(ImportLegacySettings(m_settings, IniPath())),
              "The legacy settings file \"" + IniPath().string() + "\" cannot be read");
    EXPECT_EQ(m_settings.Get(setting::kNickname), "mine");
    EXPECT_TRUE(std::filesystem::exists(IniPath()));
}

} // namespace
} // namespace parlavox::test
