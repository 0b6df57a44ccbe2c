/*
 * Checks the settings class against real files: most tests write or create an XML document, call
 * getters and setters, then compare the raw file text or load it into a second object. Three
 * tables pair a section and element name with a getter and a setter, so one loop body covers many
 * settings of a type. Getters read the document held in memory, while a setter outside a batch
 * also saves it at once, so tests can read the file right after a setter. Missing integers read as
 * -1, which separate helpers turn into defaults.
 */
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"

#include <climits>

namespace parlavox::test {
namespace {

// The helper always writes to the same path, so one object can load several documents in turn, and
// later reads of that path see what its setters saved.
class SettingsFileTest : public SettingsTestFolder {
protected:
    // Loads `content` as the settings file into `settings`.
    void LoadDocument(CSettingsFile& settings, const std::string& content)
    {
        WriteFile(SettingsPath(), content);
        // A fatal assertion leaves only the function it stands in, so after a failed load the
        // calling test still runs on, with the failure recorded.
        ASSERT_TRUE(settings.Load(SettingsPath()));
    }
};

TEST_F(SettingsFileTest, DefaultDocumentIsWrittenExactlyAndFirstSetterAddsSectionAndSetting)
{
    // The object has no document file yet; CreateDefault or Load gives it one, and without that
    // the setters fail, as a later test shows.
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    EXPECT_FALSE(settings.HasError());
    // The comparison covers every byte: a root without children is written as one self-closing
    // tag, and the file ends in a newline.
    EXPECT_EQ(ReadFile(SettingsPath()), "<?xml version=\"1.0\" ?>\n<parlavox version=\"1.1\"/>\n");
    // The value is octal: read and write for the owner, nothing for group and others.
    EXPECT_EQ(ModeOf(SettingsPath()), 0600u);

    // No separate save call is needed. The setter creates the missing section, and the root
    // changes from a self-closing tag to an open and close pair with four spaces per level.
    ASSERT_TRUE(settings.SetNickname("guest"));
    EXPECT_EQ(ReadFile(SettingsPath()), "<?xml version=\"1.0\" ?>\n"
                                        "<parlavox version=\"1.1\">\n"
                                        "    <general>\n"
                                        "        <nickname>guest</nickname>\n"
                                        "    </general>\n"
                                        "</parlavox>\n");
}

TEST_F(SettingsFileTest, MissingValuesGiveTheDefaults)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    EXPECT_EQ(settings.GetNickname(), "");
    EXPECT_EQ(settings.GetServerPassword(), "");
    EXPECT_FALSE(settings.GetPushToTalk());
    // An integer that is not in the document reads as -1, not 0, because 0 can be a stored value.
    EXPECT_EQ(settings.GetServerHostPort(), -1);
    EXPECT_EQ(settings.GetMixerSelectInput(), -1);
    HotKey hotKey;
    EXPECT_FALSE(settings.GetHotKey(hotKey));
    // The four values add up to 10, so the sum after the failed call shows that the caller's
    // variables were left as they were.
    int32_t left = 1, top = 2, width = 3, height = 4;
    EXPECT_FALSE(settings.GetWindowPlacement(left, top, width, height));
    EXPECT_EQ(left + top + width + height, 10);
    // The getter itself gives -1 here; OrDefault replaces that with the default, so a caller who
    // skips it gets the -1.
    EXPECT_EQ(OrDefault(settings.GetMasterVolume(), kDefaultMasterVolume), 127);
    EXPECT_EQ(OrDefault(settings.GetVoiceActivationLevel(), kDefaultVoiceActivationLevel), 10);
}

// One table row ties a place in the document to the pair of methods that must use it. The methods
// are held as member pointers, so they are called on an object with the ->* or .* form.
struct IntegerSetting {
    const char* section;
    const char* element;
    int32_t (CSettingsFile::*get)() const;
    bool (CSettingsFile::*set)(int32_t);
};

// The section is part of each row because an element name alone is not unique: soundport exists
// under both hosting and client, with different methods. A new integer setting is covered by
// adding a row.
const IntegerSetting kIntegerSettings[] = {
    {"general", "voice-activation-level", &CSettingsFile::GetVoiceActivationLevel,
     &CSettingsFile::SetVoiceActivationLevel},
    {"hosting", "hostport", &CSettingsFile::GetServerHostPort, &CSettingsFile::SetServerHostPort},
    {"hosting", "soundport", &CSettingsFile::GetServerSoundPort, &CSettingsFile::SetServerSoundPort},
    {"client", "port", &CSettingsFile::GetClientPort, &CSettingsFile::SetClientPort},
    {"client", "soundport", &CSettingsFile::GetClientSoundPort, &CSettingsFile::SetClientSoundPort},
    {"soundsystem", "output-system", &CSettingsFile::GetOutputSystem, &CSettingsFile::SetOutputSystem},
    {"soundsystem", "input-driver", &CSettingsFile::GetInputDriver, &CSettingsFile::SetInputDriver},
    {"soundsystem", "output-driver", &CSettingsFile::GetOutputDriver, &CSettingsFile::SetOutputDriver},
    {"soundsystem", "volume", &CSettingsFile::GetMasterVolume, &CSettingsFile::SetMasterVolume},
    {"compression", "bandmode", &CSettingsFile::GetBandMode, &CSettingsFile::SetBandMode},
    {"compression", "quality", &CSettingsFile::GetQuality, &CSettingsFile::SetQuality},
    {"advanced", "mixer-select-input", &CSettingsFile::GetMixerSelectInput,
     &CSettingsFile::SetMixerSelectInput},
};

TEST_F(SettingsFileTest, EveryIntegerSettingLivesInItsElement)
{
    for (const IntegerSetting& setting : kIntegerSettings) {
        // Adds the element name to failure messages, since the assertions are the same for each
        // row. For soundport the name fits two rows.
        SCOPED_TRACE(setting.element);
        const std::string element = std::string("<") + setting.element + ">";
        const std::string endElement = std::string("</") + setting.element + ">";
        CSettingsFile settings(KeyPath());
        // The document is built from the names in the table and not by the setter. A getter and
        // setter that shared the same wrong name would still pass a plain round trip, but not
        // this.
        LoadDocument(settings, Document(std::string("<") + setting.section + ">" + element + "42" +
                                        endElement + "</" + setting.section + ">"));
        EXPECT_EQ((settings.*setting.get)(), 42);

        // Creating the default on an object that already holds a document replaces that document,
        // so the 42 is gone and the getter is back at -1.
        ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
        EXPECT_EQ((settings.*setting.get)(), -1);
        // The value must differ from -1, which would look the same as a missing element. It also
        // shows that negative numbers are stored without being clamped.
        ASSERT_TRUE((settings.*setting.set)(-5));
        CSettingsFile reread(KeyPath());
        ASSERT_TRUE(reread.Load(SettingsPath()));
        EXPECT_EQ((reread.*setting.get)(), -5);
        EXPECT_NE(ReadFile(SettingsPath()).find(element + "-5" + endElement), std::string::npos);
    }
}

struct BooleanSetting {
    const char* section;
    const char* element;
    bool (CSettingsFile::*get)() const;
    bool (CSettingsFile::*set)(bool);
};

// Rows here must hold for settings with either default, as the loop does not test what an absent
// element gives; that differs between rows and has its own tests.
const BooleanSetting kBooleanSettings[] = {
    {"general", "start-minimized", &CSettingsFile::GetStartMinimized, &CSettingsFile::SetStartMinimized},
    {"general", "minimize-to-tray", &CSettingsFile::GetMinimizeToTray, &CSettingsFile::SetMinimizeToTray},
    {"general", "push-to-talk", &CSettingsFile::GetPushToTalk, &CSettingsFile::SetPushToTalk},
    {"general", "voice-activated", &CSettingsFile::GetVoiceActivated, &CSettingsFile::SetVoiceActivated},
    {"hosting", "host-on-startup", &CSettingsFile::GetHostOnStartup, &CSettingsFile::SetHostOnStartup},
    {"hosting", "map-ports", &CSettingsFile::GetMapPorts, &CSettingsFile::SetMapPorts},
    {"client", "auto-connect", &CSettingsFile::GetAutoConnect, &CSettingsFile::SetAutoConnect},
    {"client", "reconnect", &CSettingsFile::GetReconnect, &CSettingsFile::SetReconnect},
    {"advanced", "mixer-auto-select", &CSettingsFile::GetMixerAutoSelect, &CSettingsFile::SetMixerAutoSelect},
    {"soundsystem", "noise-suppression", &CSettingsFile::GetNoiseSuppression, &CSettingsFile::SetNoiseSuppression},
    {"soundsystem", "echo-cancellation", &CSettingsFile::GetEchoCancellation, &CSettingsFile::SetEchoCancellation},
    {"soundsystem", "gain-control", &CSettingsFile::GetGainControl, &CSettingsFile::SetGainControl},
};

TEST_F(SettingsFileTest, EveryBooleanSettingLivesInItsElement)
{
    for (const BooleanSetting& setting : kBooleanSettings) {
        SCOPED_TRACE(setting.element);
        CSettingsFile settings(KeyPath());
        // The mixed-case "True" is accepted on reading, while the setter below writes lower case.
        LoadDocument(settings, Document(std::string("<") + setting.section + "><" + setting.element +
                                        ">True</" + setting.element + "></" + setting.section + ">"));
        EXPECT_TRUE((settings.*setting.get)());
        // Going to false matters for noise-suppression and echo-cancellation: they read true even
        // when absent, so only the false shows that the element is really used.
        ASSERT_TRUE((settings.*setting.set)(false));
        EXPECT_FALSE((settings.*setting.get)());
        EXPECT_NE(ReadFile(SettingsPath()).find(std::string("<") + setting.element + ">false</"),
                  std::string::npos);
    }
}

struct StringSetting {
    const char* section;
    const char* element;
    std::string (CSettingsFile::*get)() const;
    bool (CSettingsFile::*set)(const std::string&);
};

// The server-password row runs through the same steps as the others, so plain text found in its
// element must read back unchanged. The userreturned sound has a separate test because only its
// setter is exercised.
const StringSetting kStringSettings[] = {
    {"general", "nickname", &CSettingsFile::GetNickname, &CSettingsFile::SetNickname},
    {"hosting", "server-name", &CSettingsFile::GetServerName, &CSettingsFile::SetServerName},
    {"hosting", "server-password", &CSettingsFile::GetServerPassword, &CSettingsFile::SetServerPassword},
    {"events", "newuser", &CSettingsFile::GetNewUserSound, &CSettingsFile::SetNewUserSound},
    {"events", "newmessage", &CSettingsFile::GetNewMessageSound, &CSettingsFile::SetNewMessageSound},
    {"events", "removeduser", &CSettingsFile::GetRemovedUserSound, &CSettingsFile::SetRemovedUserSound},
    {"events", "serverlost", &CSettingsFile::GetServerLostSound, &CSettingsFile::SetServerLostSound},
    {"events", "hotkeypressed", &CSettingsFile::GetHotKeyPressedSound, &CSettingsFile::SetHotKeyPressedSound},
};

TEST_F(SettingsFileTest, EveryStringSettingLivesInItsElementAndKeepsMarkupCharacters)
{
    // Holds the five characters that XML reserves, plus a space. Written unescaped, the "<b" would
    // start a tag and the reload would break.
    const std::string value = "a<b&c\"d'e> /x.wav";
    for (const StringSetting& setting : kStringSettings) {
        SCOPED_TRACE(setting.element);
        CSettingsFile settings(KeyPath());
        LoadDocument(settings, Document(std::string("<") + setting.section + "><" + setting.element +
                                        ">stored</" + setting.element + "></" + setting.section + ">"));
        EXPECT_EQ((settings.*setting.get)(), "stored");
        ASSERT_TRUE((settings.*setting.set)(value));
        // A second object is used so that the value has to pass through escaping, the disk and
        // parsing; the first one could answer from memory.
        CSettingsFile reread(KeyPath());
        ASSERT_TRUE(reread.Load(SettingsPath()));
        EXPECT_EQ((reread.*setting.get)(), value);
    }
}

TEST_F(SettingsFileTest, MicrophoneCleaningOfAnOlderFileIsNoiseAndEchoOnGainOff)
{
    CSettingsFile settings(KeyPath());
    LoadDocument(settings, Document("<soundsystem><input-driver>2</input-driver></soundsystem>"));
    EXPECT_TRUE(settings.GetNoiseSuppression());
    EXPECT_TRUE(settings.GetEchoCancellation());
    EXPECT_FALSE(settings.GetGainControl());
    // A stored value that reads back proves the document was loaded, so the three results above
    // come from missing elements and not from a failed load.
    EXPECT_EQ(settings.GetInputDriver(), 2);
    // A value that is no truth value reads as absent.
    LoadDocument(settings, Document("<soundsystem><noise-suppression>maybe</noise-suppression>"
                                    "<echo-cancellation>false</echo-cancellation></soundsystem>"));
    // "maybe" falls back to this setting's default, which is true; it is not taken as false. The
    // echo value below is a real "false" and does override a default of true.
    EXPECT_TRUE(settings.GetNoiseSuppression());
    EXPECT_FALSE(settings.GetEchoCancellation());
}

TEST_F(SettingsFileTest, PortMappingIsOffInAnOlderFileAndIsAddedAtTheEndOfHosting)
{
    CSettingsFile settings(KeyPath());
    // This document has no map-ports element, which stands for a file written before that setting
    // existed.
    LoadDocument(settings, Document("<hosting><hostport>10400</hostport><host-on-startup>true</host-on-startup>"
                                    "</hosting>"));
    EXPECT_FALSE(settings.GetMapPorts());
    EXPECT_EQ(settings.GetServerHostPort(), 10400);
    EXPECT_TRUE(settings.GetHostOnStartup());

    ASSERT_TRUE(settings.SetMapPorts(true));
    // The searched text runs from the last old element to the closing hosting tag, so it fixes the
    // new element as the last child. It also shows that a document loaded from one line is saved
    // with indentation.
    EXPECT_NE(ReadFile(SettingsPath()).find("<host-on-startup>true</host-on-startup>\n        <map-ports>true</map-ports>\n"
                                            "    </hosting>"),
              std::string::npos);
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_TRUE(reread.GetMapPorts());
    EXPECT_EQ(reread.GetServerHostPort(), 10400);
}

TEST_F(SettingsFileTest, UserReturnedSoundIsWrittenUnderEvents)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    ASSERT_TRUE(settings.SetUserReturnedSound("back.wav"));
    // The match begins at the section tag, so the element has to be the first child of events, and
    // the setter has to create that section in an empty document.
    EXPECT_NE(ReadFile(SettingsPath()).find("<events>\n        <userreturned>back.wav</userreturned>"),
              std::string::npos);
}

TEST_F(SettingsFileTest, AnotherRootNameIsReadAndWrittenAsTheRoot)
{
    CSettingsFile settings(KeyPath());
    // The second argument names the root element, so everything below runs on a document whose
    // root is not parlavox.
    LoadDocument(settings, Document("<general><nickname>old</nickname></general>", "settings"));
    EXPECT_EQ(settings.GetNickname(), "old");
    ASSERT_TRUE(settings.SetNickname("new"));
    // The hosting section does not exist yet, so this setter has to add it under the existing
    // root. Looking for a root by a fixed name would instead create a second one.
    ASSERT_TRUE(settings.SetServerName("srv"));
    const std::string saved = ReadFile(SettingsPath());
    EXPECT_EQ(saved.find("<parlavox"), std::string::npos);
    EXPECT_NE(saved.find("<settings version=\"1.1\">"), std::string::npos);
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.GetNickname(), "new");
    EXPECT_EQ(reread.GetServerName(), "srv");
}

TEST_F(SettingsFileTest, BooleansReadTrueAndFalseInAnyCaseOnly)
{
    // Only the letters "true" count, in any case. Nothing is trimmed, so " true" with its leading
    // space is not recognized, and neither are "1" or "yes". An unrecognized text gives the
    // default, which for push-to-talk is false, so this table cannot tell "reads false" from "not
    // recognized".
    const struct {
        const char* text;
        bool expected;
    } cases[] = {{"TRUE", true}, {"tRuE", true}, {"yes", false}, {"1", false}, {"", false}, {" true", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CSettingsFile settings(KeyPath());
        LoadDocument(settings,
                     Document(std::string("<general><push-to-talk>") + c.text + "</push-to-talk></general>"));
        EXPECT_EQ(settings.GetPushToTalk(), c.expected);
    }
    // "false" overrides a default that a caller keeps (the hotkey fields keep theirs).
    CSettingsFile settings(KeyPath());
    LoadDocument(settings,
                 Document("<general><hotkey><alt>FALSE</alt><shift>maybe</shift></hotkey></general>"));
    // Both fields start as true to tell the two cases apart: alt is changed by "FALSE", while
    // "maybe" leaves shift alone.
    HotKey hotKey{.ctrl = false, .alt = true, .shift = true, .win = false, .key = 0};
    ASSERT_TRUE(settings.GetHotKey(hotKey));
    EXPECT_FALSE(hotKey.alt);
    EXPECT_TRUE(hotKey.shift);
}

TEST_F(SettingsFileTest, IntegersReadAsAtoiAndAnEmptyElementReadsZero)
{
    // Leading spaces and a sign are accepted and reading stops at the first character that is no
    // digit, so "12abc" gives 12 and "abc" gives 0. An element that is present but empty gives 0,
    // while an absent one gives -1. Numbers beyond 32 bits end at the nearest limit: 99999999999
    // becomes 2147483647.
    const struct {
        const char* element;
        int32_t expected;
    } cases[] = {{"<hostport>12abc</hostport>", 12},
                 {"<hostport></hostport>", 0},
                 {"<hostport/>", 0},
                 {"<hostport>  -7</hostport>", -7},
                 {"<hostport>+8</hostport>", 8},
                 {"<hostport>abc</hostport>", 0},
                 {"<hostport>99999999999</hostport>", INT32_MAX},
                 {"<hostport>-99999999999</hostport>", INT32_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        CSettingsFile settings(KeyPath());
        LoadDocument(settings, Document(std::string("<hosting>") + c.element + "</hosting>"));
        EXPECT_EQ(settings.GetServerHostPort(), c.expected);
    }
}

TEST_F(SettingsFileTest, SettingTwiceKeepsOneElementAtItsFirstPosition)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    ASSERT_TRUE(settings.SetNickname("a"));
    ASSERT_TRUE(settings.SetPushToTalk(true));
    ASSERT_TRUE(settings.SetServerName("s"));
    // The nickname is set again after other settings were added. It must be replaced where it
    // stands, ahead of push-to-talk, and not removed and appended. The repeat with the same value
    // must succeed too and add nothing.
    ASSERT_TRUE(settings.SetNickname("b"));
    ASSERT_TRUE(settings.SetNickname("b"));
    EXPECT_EQ(ReadFile(SettingsPath()), "<?xml version=\"1.0\" ?>\n"
                                        "<parlavox version=\"1.1\">\n"
                                        "    <general>\n"
                                        "        <nickname>b</nickname>\n"
                                        "        <push-to-talk>true</push-to-talk>\n"
                                        "    </general>\n"
                                        "    <hosting>\n"
                                        "        <server-name>s</server-name>\n"
                                        "    </hosting>\n"
                                        "</parlavox>\n");
}

TEST_F(SettingsFileTest, WithTwoElementsOfANameTheFirstIsReadAndReplaced)
{
    CSettingsFile settings(KeyPath());
    // Duplicates occur on both levels: two nicknames in one section, and a second general section.
    LoadDocument(settings, Document("<general><nickname>one</nickname><nickname>two</nickname></general>"
                                    "<general><nickname>three</nickname></general>"));
    EXPECT_EQ(settings.GetNickname(), "one");
    ASSERT_TRUE(settings.SetNickname("new"));
    EXPECT_EQ(settings.GetNickname(), "new");
    const std::string saved = ReadFile(SettingsPath());
    // Finding the new value before "two" shows that the first element was changed in place. The
    // other duplicates stay in the file, so a setter does not tidy up what it does not read.
    const size_t first = saved.find("<nickname>new</nickname>");
    const size_t second = saved.find("<nickname>two</nickname>");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(saved.find("<nickname>three</nickname>"), std::string::npos);
    EXPECT_EQ(saved.find("one"), std::string::npos);
}

TEST_F(SettingsFileTest, AStringElementHoldingAnElementReadsEmpty)
{
    CSettingsFile settings(KeyPath());
    // The getter takes only text that belongs directly to the element. It does not descend to the
    // "x" inside the child, and the load itself still succeeds.
    LoadDocument(settings, Document("<general><nickname><b>x</b></nickname></general>"));
    EXPECT_EQ(settings.GetNickname(), "");
}

TEST_F(SettingsFileTest, HotKeyIsWrittenAsAWholeInItsOrder)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // The key 0x54 is 84 in decimal, which is the form expected in the file below.
    const HotKey written{.ctrl = true, .alt = false, .shift = true, .win = false, .key = 0x54};
    ASSERT_TRUE(settings.SetHotKey(written));
    // The whole block is matched because the order of the children is fixed and differs from the
    // order of the struct's fields. False flags are written as well, so a saved hotkey leaves no
    // field to the caller's values.
    EXPECT_NE(ReadFile(SettingsPath())
                  .find("<hotkey>\n"
                        "            <win>false</win>\n"
                        "            <control>true</control>\n"
                        "            <alt>false</alt>\n"
                        "            <shift>true</shift>\n"
                        "            <other>84</other>\n"
                        "        </hotkey>"),
              std::string::npos);
    HotKey read;
    ASSERT_TRUE(settings.GetHotKey(read));
    EXPECT_EQ(read, written);

    // A hotkey with children missing: those fields keep what the caller put in.
    LoadDocument(settings, Document("<general><hotkey><control>true</control></hotkey></general>"));
    HotKey partial{.ctrl = false, .alt = true, .shift = false, .win = true, .key = 7};
    // The result says only that the hotkey element exists, not that it is complete. Callers must
    // therefore fill the struct with sensible values first.
    ASSERT_TRUE(settings.GetHotKey(partial));
    // Only ctrl comes from the file; alt, win and key 7 are the caller's. The extra parentheses
    // keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(partial, (HotKey{.ctrl = true, .alt = true, .shift = false, .win = true, .key = 7}));
    ASSERT_TRUE(settings.SetHotKey(HotKey{}));
    // The first and the last match are at the same position, so the setter replaced the loaded
    // hotkey and did not add a second one.
    EXPECT_EQ(ReadFile(SettingsPath()).find("<hotkey>"), ReadFile(SettingsPath()).rfind("<hotkey>"));
}

TEST_F(SettingsFileTest, WindowPlacementGoesIntoMainAndMissingChildrenKeepTheCallersValues)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // The negative top checks that coordinates are kept with their sign.
    ASSERT_TRUE(settings.SetWindowPlacement(10, -20, 640, 480));
    EXPECT_NE(ReadFile(SettingsPath())
                  .find("<main>\n"
                        "        <windowplacement>\n"
                        "            <left>10</left>\n"
                        "            <top>-20</top>\n"
                        "            <width>640</width>\n"
                        "            <height>480</height>\n"
                        "        </windowplacement>\n"
                        "    </main>"),
              std::string::npos);
    int32_t left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(settings.GetWindowPlacement(left, top, width, height));
    // Comparing vectors checks all four values in one assertion and prints them together on
    // failure.
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({10, -20, 640, 480}));

    LoadDocument(settings, Document("<main><windowplacement><width>300</width></windowplacement></main>"));
    left = 1, top = 2, width = 3, height = 4;
    // One child is enough for success: width becomes 300 and the other three keep 1, 2 and 4.
    ASSERT_TRUE(settings.GetWindowPlacement(left, top, width, height));
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({1, 2, 300, 4}));
}

TEST_F(SettingsFileTest, LoadFlagsABrokenFileButNotAnEmptyOne)
{
    CSettingsFile settings(KeyPath());
    // The general element is never closed, so this is a parse error, for which the load error text
    // has to be filled.
    WriteFile(SettingsPath(), "<parlavox><general></parlavox>");
    EXPECT_FALSE(settings.Load(SettingsPath()));
    EXPECT_TRUE(settings.HasError());
    EXPECT_FALSE(settings.GetLoadErrorText().empty());

    WriteFile(SettingsPath(), "");
    // Load returns false here as well, so its result alone does not separate an empty file from a
    // broken one; HasError does. This load also clears the error left by the broken file. The path
    // is kept despite the false result, since the setter below saves to it.
    EXPECT_FALSE(settings.Load(SettingsPath()));
    EXPECT_FALSE(settings.HasError());
    // The empty document takes its root on the first write.
    ASSERT_TRUE(settings.SetNickname("x"));
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.GetNickname(), "x");

    // A missing file counts as an error, unlike an empty one.
    EXPECT_FALSE(settings.Load(Folder() / "absent.xml"));
    EXPECT_TRUE(settings.HasError());
}

TEST_F(SettingsFileTest, SetVersionMarksTheRootAndMakesOneWhenMissing)
{
    CSettingsFile settings(KeyPath());
    LoadDocument(settings, "<old version=\"0.9\"><general/></old>");
    ASSERT_TRUE(settings.SetVersion());
    // Only the version attribute changes; the root keeps its name. No XML declaration is added,
    // because the loaded document had none.
    EXPECT_EQ(ReadFile(SettingsPath()), "<old version=\"1.1\">\n    <general/>\n</old>\n");

    WriteFile(SettingsPath(), "");
    // The result is not asserted because loading an empty file returns false, which is expected
    // here.
    settings.Load(SettingsPath());
    ASSERT_TRUE(settings.SetVersion());
    // With no root to mark, one is made under the default name, together with the declaration,
    // giving the same text as a newly created default file.
    EXPECT_EQ(ReadFile(SettingsPath()), "<?xml version=\"1.0\" ?>\n<parlavox version=\"1.1\"/>\n");
}

TEST_F(SettingsFileTest, WithoutAFileSettersFailButTheDocumentKeepsTheChange)
{
    CSettingsFile settings(KeyPath());
    // Neither Load nor CreateDefault has run, so there is no path to save to. False means the save
    // failed, not that the value was refused, and the reason is in the save error text.
    EXPECT_FALSE(settings.SetNickname("kept"));
    EXPECT_FALSE(settings.GetSaveErrorText().empty());
    EXPECT_EQ(settings.GetNickname(), "kept");
}

// Inside a batch the setters change the document only; the outermost end saves it once.
TEST_F(SettingsFileTest, BatchSavesOnceAtItsEnd)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // Kept to prove later that the file on disk has not changed by a single byte while the batch
    // is open.
    const std::string before = ReadFile(SettingsPath());
    settings.BeginBatch();
    // Inside a batch true says nothing about the disk, as no save has been tried yet.
    EXPECT_TRUE(settings.SetNickname("Anna"));
    // Batches nest, so a function that opens its own batch can be called from within another. Each
    // BeginBatch needs its own EndBatch, or the save never comes.
    settings.BeginBatch();
    EXPECT_TRUE(settings.SetQuality(7));
    EXPECT_TRUE(settings.EndBatch());
    EXPECT_EQ(ReadFile(SettingsPath()), before); // the inner end saves nothing
    // Getters see the changes of an open batch at once, since they read the document in memory.
    EXPECT_EQ(settings.GetNickname(), "Anna");
    EXPECT_TRUE(settings.EndBatch());
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.GetNickname(), "Anna");
    EXPECT_EQ(reread.GetQuality(), 7);

    // A batch that changed nothing writes nothing; one whose save fails says so.
    settings.BeginBatch();
    EXPECT_TRUE(settings.EndBatch());
    settings.BeginBatch();
    settings.SetNickname("Berta");
    // Taking away the path between the change and the end forces the save to fail. The failure
    // shows up only in the result of the outermost EndBatch, so callers have to check that one.
    settings.ForgetFileName();
    EXPECT_FALSE(settings.EndBatch());
}

TEST(KnownCodecValues, OutsideTheCodecCountAsMissing)
{
    // Band modes 0 to 2 are known and qualities 1 to 10; both sides of each limit are tested. Zero
    // is valid for the band mode but not for the quality.
    EXPECT_EQ(KnownBandModeOrMissing(-1), -1);
    EXPECT_EQ(KnownBandModeOrMissing(0), 0);
    EXPECT_EQ(KnownBandModeOrMissing(2), 2);
    EXPECT_EQ(KnownBandModeOrMissing(3), -1);
    EXPECT_EQ(KnownQualityOrMissing(0), -1);
    EXPECT_EQ(KnownQualityOrMissing(1), 1);
    EXPECT_EQ(KnownQualityOrMissing(10), 10);
    EXPECT_EQ(KnownQualityOrMissing(11), -1);
    // The range check has to come first, as it turns a stored but unknown value into the -1 that
    // OrDefault replaces: 7 becomes -1 and then 1. In the same way a quality of -3 ends as 4.
    EXPECT_EQ(OrDefault(KnownBandModeOrMissing(7), kDefaultBandMode), 1);
    EXPECT_EQ(OrDefault(KnownQualityOrMissing(-3), kDefaultQuality), 4);
}

} // namespace
} // namespace parlavox::test
