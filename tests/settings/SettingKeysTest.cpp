/*
 * Runs the tables of boolean, integer and text settings through CSettingsFile, so a setting added
 * to a table is covered by the loops without a test of its own. They check the default, the
 * handling of values out of range and the way through the file and back. A complete file of the
 * earlier program must also read correctly and be written back byte for byte. That test compares
 * its hand-written lists with the tables by size, so a new integer or text setting needs an update
 * there.
 */
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"

#include <climits>
#include <utility>
#include <vector>

namespace parlavox::test {
namespace {

using setting::kBoolSettings;
using setting::kIntSettings;
using setting::kTextSettings;

// A file as the program wrote it before the settings became a table: every setting of the
// table, the hot key and the window placement, in the order the Preferences wrote them.
constexpr const char* kFileOfEverySetting = R"(<?xml version="1.0" ?>
<parlavox version="1.1">
    <general>
        <nickname>Anna</nickname>
        <push-to-talk>true</push-to-talk>
        <hotkey>
            <win>false</win>
            <control>true</control>
            <alt>false</alt>
            <shift>true</shift>
            <other>84</other>
        </hotkey>
        <minimize-to-tray>true</minimize-to-tray>
        <start-minimized>true</start-minimized>
        <voice-activated>true</voice-activated>
        <voice-activation-level>7</voice-activation-level>
    </general>
    <hosting>
        <hostport>12000</hostport>
        <soundport>12001</soundport>
        <server-name>Attic</server-name>
        <host-on-startup>true</host-on-startup>
        <map-ports>true</map-ports>
        <require-encryption>true</require-encryption>
    </hosting>
    <client>
        <auto-connect>true</auto-connect>
        <reconnect>true</reconnect>
        <port>5000</port>
        <soundport>5001</soundport>
        <encrypted-only>true</encrypted-only>
    </client>
    <soundsystem>
        <output-system>2</output-system>
        <output-driver>3</output-driver>
        <input-driver>1</input-driver>
        <noise-suppression>false</noise-suppression>
        <echo-cancellation>false</echo-cancellation>
        <gain-control>true</gain-control>
        <volume>200</volume>
    </soundsystem>
    <compression>
        <quality>8</quality>
        <bandmode>2</bandmode>
    </compression>
    <events>
        <newuser>sounds/in.wav</newuser>
        <removeduser>sounds/out.wav</removeduser>
        <newmessage>sounds/message.wav</newmessage>
        <serverlost>sounds/lost.wav</serverlost>
        <userreturned>sounds/back.wav</userreturned>
        <hotkeypressed>/usr/share/click.wav</hotkeypressed>
        <channelmessage>/usr/share/chat.wav</channelmessage>
    </events>
    <advanced>
        <mixer-auto-select>true</mixer-auto-select>
        <mixer-select-input>3</mixer-select-input>
    </advanced>
    <main>
        <windowplacement>
            <left>10</left>
            <top>20</top>
            <width>640</width>
            <height>480</height>
        </windowplacement>
    </main>
</parlavox>
)";

// Must agree by hand with the numbers in kFileOfEverySetting. They differ from the defaults
// checked below, such as volume 200 against 127, so an element that is not read shows up as a
// wrong value.
const std::vector<std::pair<const IntSetting*, int32_t>> kIntsOfTheFile = {
    {&setting::kVoiceActivationLevel, 7},
    {&setting::kServerHostPort, 12000},
    {&setting::kServerSoundPort, 12001},
    {&setting::kClientPort, 5000},
    {&setting::kClientSoundPort, 5001},
    {&setting::kOutputSystem, 2},
    {&setting::kOutputDriver, 3},
    {&setting::kInputDriver, 1},
    {&setting::kMasterVolume, 200},
    {&setting::kQuality, 8},
    {&setting::kBandMode, 2},
    {&setting::kMixerSelectInput, 3},
};

// Covers the whole text table, which the test confirms by size. An element that is not read would
// give an empty text, and none of these is empty.
const std::vector<std::pair<const TextSetting*, std::string>> kTextsOfTheFile = {
    {&setting::kNickname, "Anna"},
    {&setting::kServerName, "Attic"},
    {&setting::kNewUserSound, "sounds/in.wav"},
    {&setting::kRemovedUserSound, "sounds/out.wav"},
    {&setting::kNewMessageSound, "sounds/message.wav"},
    {&setting::kServerLostSound, "sounds/lost.wav"},
    {&setting::kUserReturnedSound, "sounds/back.wav"},
    {&setting::kHotKeyPressedSound, "/usr/share/click.wav"},
    {&setting::kChannelMessageSound, "/usr/share/chat.wav"},
};

class SettingKeysTest : public SettingsTestFolder {};

TEST_F(SettingKeysTest, EverySettingReadsItsDefaultFromAnEmptyFile)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // These loops take the expected value from the table itself, so they would accept a changed
    // default. The fixed numbers further down are what notices one.
    for (const BoolSetting* key : kBoolSettings) {
        SCOPED_TRACE(key->element);
        EXPECT_EQ(settings.Get(*key), key->defaultValue);
    }
    for (const IntSetting* key : kIntSettings) {
        SCOPED_TRACE(key->element);
        EXPECT_EQ(settings.Get(*key), key->defaultValue);
        // Get answers with the default when nothing is stored; Find tells the two apart by
        // returning nullopt.
        EXPECT_EQ(settings.Find(*key), std::nullopt);
    }
    for (const TextSetting* key : kTextSettings) {
        SCOPED_TRACE(key->element);
        // A text setting has no default in its table: an absent one reads as the empty text.
        EXPECT_EQ(settings.Get(*key), "");
    }
    // The defaults the program has always had.
    EXPECT_EQ(settings.Get(setting::kServerHostPort), 10300);
    EXPECT_EQ(settings.Get(setting::kServerSoundPort), 10301);
    EXPECT_EQ(settings.Get(setting::kMasterVolume), 127);
    EXPECT_EQ(settings.Get(setting::kVoiceActivationLevel), 10);
    EXPECT_EQ(settings.Get(setting::kOutputSystem), 1);
    EXPECT_EQ(settings.Get(setting::kBandMode), 1);
    EXPECT_EQ(settings.Get(setting::kQuality), 4);
    EXPECT_EQ(settings.Get(setting::kMixerSelectInput), -1);
    EXPECT_TRUE(settings.Get(setting::kNoiseSuppression));
    EXPECT_TRUE(settings.Get(setting::kEchoCancellation));
    EXPECT_FALSE(settings.Get(setting::kGainControl));
}

// A stored -1 is "not set" (the legacy import writes it); a value beyond the range is the nearest
// bound on a scale and the default where the program cannot use it.
TEST_F(SettingKeysTest, OutOfRangeIntegersAreClampedOrReadAsTheDefault)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    for (const IntSetting* key : kIntSettings) {
        SCOPED_TRACE(key->element);
        // Set accepts any number and the range is applied on reading, so these calls succeed even
        // though the values are out of range.
        ASSERT_TRUE(settings.Set(*key, -1));
        EXPECT_EQ(settings.Get(*key), key->defaultValue);
        EXPECT_EQ(settings.Find(*key), std::nullopt);
        const bool clamps = key->outOfRange == OutOfRange::Clamp;
        // INT_MIN stands for "no lower bound", and subtracting from it would overflow.
        if (key->min != INT_MIN) {
            // One below a minimum of 0 would be -1, which means "not set" and gives the default
            // even for a setting that clamps. Going two below gives -2, which really tests the
            // bound.
            ASSERT_TRUE(settings.Set(*key, key->min - 2));
            EXPECT_EQ(settings.Get(*key), clamps ? key->min : key->defaultValue);
        }
        // INT_MAX likewise stands for "no upper bound", and adding 1 to it would overflow. For the
        // others, the value just past the bound and the largest possible one must read the same.
        if (key->max != INT_MAX) {
            ASSERT_TRUE(settings.Set(*key, key->max + 1));
            EXPECT_EQ(settings.Get(*key), clamps ? key->max : key->defaultValue);
            ASSERT_TRUE(settings.Set(*key, INT_MAX));
            EXPECT_EQ(settings.Get(*key), clamps ? key->max : key->defaultValue);
        }
    }
    // The same rules with fixed numbers, independent of the table's own bounds. Volume 300 is
    // clamped to 255 and activation level 21 to 20. Band mode 4, quality 0 and 11, output system 0
    // and port 70000 cannot be used and read as the defaults 1, 4, 4, 1 and 10300.
    const std::vector<std::pair<const IntSetting*, int32_t>> cases = {
        {&setting::kMasterVolume, 300},     {&setting::kVoiceActivationLevel, 21},
        {&setting::kBandMode, 4},           {&setting::kQuality, 0},
        {&setting::kQuality, 11},           {&setting::kOutputSystem, 0},
        {&setting::kServerHostPort, 70000}, {&setting::kInputDriver, -2},
    };
    // Matched to the cases by index, so both lists must be changed together.
    const std::vector<int32_t> expected = {255, 20, 1, 4, 4, 1, 10300, 0};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first->element);
        ASSERT_TRUE(settings.Set(*cases[i].first, cases[i].second));
        EXPECT_EQ(settings.Get(*cases[i].first), expected[i]);
    }
}

TEST_F(SettingKeysTest, EverySettingRoundTripsThroughItsElement)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    for (const BoolSetting* key : kBoolSettings) {
        // The opposite of the default is stored, because a value that got lost would read as the
        // default and pass unnoticed.
        ASSERT_TRUE(settings.Set(*key, !key->defaultValue));
    }
    for (const IntSetting* key : kIntSettings) {
        // The largest allowed value is the one most easily lost to a wrong bound. A setting
        // without an upper bound gets 7 instead; the loop that reads back must use the same rule.
        ASSERT_TRUE(settings.Set(*key, key->max == INT_MAX ? 7 : key->max));
    }
    for (const TextSetting* key : kTextSettings) {
        // The markup characters have to be escaped in the file and restored on reading. The
        // element's name makes each text different, so two settings that shared a place would be
        // found out.
        ASSERT_TRUE(settings.Set(*key, std::string("a<b&c\"d'e> /") + key->element + ".wav"));
    }
    // Reads from disk what the first object has saved; asking the first object again would prove
    // nothing about the file.
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    const std::string file = ReadFile(SettingsPath());
    for (const BoolSetting* key : kBoolSettings) {
        SCOPED_TRACE(key->element);
        EXPECT_EQ(reread.Get(*key), !key->defaultValue);
    }
    for (const IntSetting* key : kIntSettings) {
        SCOPED_TRACE(key->element);
        const int32_t value = key->max == INT_MAX ? 7 : key->max;
        EXPECT_EQ(reread.Get(*key), value);
        EXPECT_EQ(reread.Find(*key), value);
        // The raw text is searched as well, since reading back would also succeed if writer and
        // reader agreed on a wrong element name.
        const std::string element = std::string("<") + key->element + ">" + std::to_string(value) + "</";
        EXPECT_NE(file.find(std::string("<") + key->section + ">"), std::string::npos);
        EXPECT_NE(file.find(element), std::string::npos);
    }
    for (const TextSetting* key : kTextSettings) {
        SCOPED_TRACE(key->element);
        EXPECT_EQ(reread.Get(*key), std::string("a<b&c\"d'e> /") + key->element + ".wav");
    }
}

TEST_F(SettingKeysTest, AFileOfTheEarlierProgramReadsTheSameAndIsWrittenBackByteForByte)
{
    WriteFile(SettingsPath(), kFileOfEverySetting);
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.Load(SettingsPath()));
    // The Opus band mode's settings and the relay-only ones came later: such a file reads them
    // as their defaults.
    const auto later = [](const BoolSetting* key) {
        // The tables hold pointers to the named constants, so comparing addresses identifies a
        // setting.
        return key == &setting::kMusicMode || key == &setting::kHideAddresses ||
               key == &setting::kVoiceThroughServer;
    };
    const auto laterInt = [](const IntSetting* key) {
        return key == &setting::kOpusBitrate || key == &setting::kOpusFrameMs;
    };
    for (const BoolSetting* key : kBoolSettings) {
        SCOPED_TRACE(key->element);
        // The old file holds the opposite of the default for each boolean it knows, for example
        // false for noise suppression, which is on by default. A boolean that was not read would
        // therefore fail here.
        EXPECT_EQ(settings.Get(*key), later(key) ? key->defaultValue : !key->defaultValue);
    }
    // The 2 stands for the two Opus settings named in the loop below, which the old file lacks. An
    // integer setting new to the table breaks this check until it is listed in one of the two
    // places.
    ASSERT_EQ(kIntsOfTheFile.size() + 2, kIntSettings.size());
    for (const IntSetting* key : {&setting::kOpusBitrate, &setting::kOpusFrameMs}) {
        EXPECT_EQ(settings.Get(*key), key->defaultValue);
    }
    for (const auto& [key, value] : kIntsOfTheFile) {
        SCOPED_TRACE(key->element);
        EXPECT_EQ(settings.Get(*key), value);
    }
    ASSERT_EQ(kTextsOfTheFile.size(), kTextSettings.size());
    for (const auto& [key, value] : kTextsOfTheFile) {
        SCOPED_TRACE(key->element);
        EXPECT_EQ(settings.Get(*key), value);
    }
    HotKey hotKey;
    ASSERT_TRUE(settings.GetHotKey(hotKey));
    EXPECT_EQ(hotKey, (HotKey{.ctrl = true, .alt = false, .shift = true, .win = false, .key = 84}));

    // Every value written again lands in its own place, in the same text.
    settings.BeginBatch();
    for (const BoolSetting* key : kBoolSettings) {
        // Writing a later setting would add an element that the old file does not have, and the
        // comparison at the end would fail.
        if (!later(key))
            settings.Set(*key, settings.Get(*key));
    }
    for (const IntSetting* key : kIntSettings) {
        if (!laterInt(key))
            settings.Set(*key, settings.Get(*key));
    }
    for (const TextSetting* key : kTextSettings) {
        settings.Set(*key, settings.Get(*key));
    }
    // The hot key is replaced as a whole, so this also checks the order of its five children. The
    // window placement is not set again and must come through untouched.
    settings.SetHotKey(hotKey);
    ASSERT_TRUE(settings.EndBatch());
    // An exact comparison covers indentation, order of sections and the final line break. The raw
    // string begins directly with the XML declaration, so there is no extra line at its top.
    EXPECT_EQ(ReadFile(SettingsPath()), kFileOfEverySetting);
}

} // namespace
} // namespace parlavox::test
