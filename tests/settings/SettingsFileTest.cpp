/*
 * Holds CSettingsFile to the exact XML it reads and writes: where elements go, how texts become
 * values, and what missing or broken input gives. A test first gives the object a file through
 * CreateDefault or LoadDocument, because a setter outside a batch saves at once and fails without
 * a path. Results are then checked through the getters, in the raw text on disk, or by a second
 * object that loads the same path and so cannot see values left in memory. The last test needs no
 * file and asks the setting constants directly.
 */
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"

#include <algorithm>
#include <climits>

namespace parlavox::test {
namespace {

class SettingsFileTest : public SettingsTestFolder {
protected:
    // Loads `content` as the settings file into `settings`.
    void LoadDocument(CSettingsFile& settings, const std::string& content)
    {
        WriteFile(SettingsPath(), content);
        // A failed ASSERT_TRUE leaves this helper but not the test that called it, which runs on
        // with the failure recorded.
        ASSERT_TRUE(settings.Load(SettingsPath()));
    }
};

TEST_F(SettingsFileTest, DefaultDocumentIsWrittenExactlyAndFirstSetterAddsSectionAndSetting)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    EXPECT_FALSE(settings.HasError());
    // With no settings yet, the root is one self-closing element. Nothing is written for the
    // defaults.
    EXPECT_EQ(ReadFile(SettingsPath()), "<?xml version=\"1.0\" ?>\n<parlavox version=\"1.1\"/>\n");
    // Owner access alone, the same as for the key file, since the settings can hold passwords.
    EXPECT_EQ(ModeOf(SettingsPath()), 0600u);

    ASSERT_TRUE(settings.Set(setting::kNickname, "guest"));
    // The setter opens the root, adds the section and puts the setting inside, each level indented
    // by four spaces. The other tests that search for pieces of saved text rely on this layout.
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
    EXPECT_EQ(settings.Get(setting::kNickname), "");
    EXPECT_EQ(settings.GetServerPassword(), "");
    EXPECT_FALSE(settings.Get(setting::kPushToTalk));
    // Find reports that nothing is stored, while Get on the next line covers the gap with the
    // default.
    EXPECT_EQ(settings.Find(setting::kServerHostPort), std::nullopt);
    EXPECT_EQ(settings.Get(setting::kServerHostPort), 10300);
    EXPECT_EQ(settings.Get(setting::kMixerSelectInput), -1);
    HotKey hotKey;
    EXPECT_FALSE(settings.GetHotKey(hotKey));
    int32_t left = 1, top = 2, width = 3, height = 4;
    EXPECT_FALSE(settings.GetWindowPlacement(left, top, width, height));
    // The sum is still 1 + 2 + 3 + 4, as a getter that finds no placement leaves the caller's
    // values alone.
    EXPECT_EQ(left + top + width + height, 10);
    EXPECT_EQ(settings.Get(setting::kMasterVolume), 127);
    EXPECT_EQ(settings.Get(setting::kVoiceActivationLevel), 10);
}

TEST_F(SettingsFileTest, EveryIntegerSettingLivesInItsElement)
{
    for (const IntSetting* key : setting::kIntSettings) {
        SCOPED_TRACE(key->element);
        const std::string element = std::string("<") + key->element + ">";
        const std::string endElement = std::string("</") + key->element + ">";
        // Takes 42 where the range allows it and the nearest bound otherwise, so the stored number
        // is valid for each setting and must read back unchanged. Quality, which ends at 10, gets
        // 10.
        const int32_t stored = std::clamp(42, key->min, key->max);
        CSettingsFile settings(KeyPath());
        LoadDocument(settings, Document(std::string("<") + key->section + ">" + element +
                                        std::to_string(stored) + endElement + "</" + key->section + ">"));
        EXPECT_EQ(settings.Get(*key), stored);

        // Starting a default document on the same object drops what was loaded before; the value
        // must be gone from memory as well as from the file.
        ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
        EXPECT_EQ(settings.Find(*key), std::nullopt);
        ASSERT_TRUE(settings.Set(*key, -5));
        CSettingsFile reread(KeyPath());
        ASSERT_TRUE(reread.Load(SettingsPath()));
        // The setter stores -5 as given and the range is applied on reading. Quality then reads as
        // its default of 4, while the mixer input, which has no range, reads as -5. The next check
        // confirms that the file itself keeps the -5.
        EXPECT_EQ(reread.Get(*key), key->Bounded(-5));
        EXPECT_NE(ReadFile(SettingsPath()).find(element + "-5" + endElement), std::string::npos);
    }
}

TEST_F(SettingsFileTest, EveryBooleanSettingLivesInItsElement)
{
    for (const BoolSetting* key : setting::kBoolSettings) {
        SCOPED_TRACE(key->element);
        CSettingsFile settings(KeyPath());
        // The capital T is deliberate: reading ignores case, while the setter below writes the
        // word in small letters.
        LoadDocument(settings, Document(std::string("<") + key->section + "><" + key->element + ">True</" +
                                        key->element + "></" + key->section + ">"));
        EXPECT_TRUE(settings.Get(*key));
        // For a setting that is on by default, such as noise suppression, this also shows that a
        // stored false wins over the default.
        ASSERT_TRUE(settings.Set(*key, false));
        EXPECT_FALSE(settings.Get(*key));
        EXPECT_NE(ReadFile(SettingsPath()).find(std::string("<") + key->element + ">false</"),
                  std::string::npos);
    }
}

TEST_F(SettingsFileTest, EveryStringSettingLivesInItsElementAndKeepsMarkupCharacters)
{
    // These characters mean something in XML and would break the file or cut the value short if
    // they were written unescaped.
    const std::string value = "a<b&c\"d'e> /x.wav";
    for (const TextSetting* key : setting::kTextSettings) {
        SCOPED_TRACE(key->element);
        CSettingsFile settings(KeyPath());
        LoadDocument(settings, Document(std::string("<") + key->section + "><" + key->element + ">stored</" +
                                        key->element + "></" + key->section + ">"));
        EXPECT_EQ(settings.Get(*key), "stored");
        ASSERT_TRUE(settings.Set(*key, value));
        // The value is read by a new object, so it has gone through both the escaping and the
        // parsing.
        CSettingsFile reread(KeyPath());
        ASSERT_TRUE(reread.Load(SettingsPath()));
        EXPECT_EQ(reread.Get(*key), value);
    }
    // The server password, stored protected, in its element too.
    CSettingsFile settings(KeyPath());
    // Plain text in this element is accepted as an older password. After the setter it is stored
    // sealed, so here the markup characters pass through the protector instead of the XML
    // escaping.
    LoadDocument(settings, Document("<hosting><server-password>stored</server-password></hosting>"));
    EXPECT_EQ(settings.GetServerPassword(), "stored");
    ASSERT_TRUE(settings.SetServerPassword(value));
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.GetServerPassword(), value);
}

TEST_F(SettingsFileTest, MicrophoneCleaningOfAnOlderFileIsNoiseAndEchoOnGainOff)
{
    CSettingsFile settings(KeyPath());
    // The section exists but lacks the three cleaning settings. The input driver is there to show
    // that the file was really read, and that the defaults do not come from a failed load.
    LoadDocument(settings, Document("<soundsystem><input-driver>2</input-driver></soundsystem>"));
    EXPECT_TRUE(settings.Get(setting::kNoiseSuppression));
    EXPECT_TRUE(settings.Get(setting::kEchoCancellation));
    EXPECT_FALSE(settings.Get(setting::kGainControl));
    EXPECT_EQ(settings.Get(setting::kInputDriver), 2);
    // A value that is no truth value reads as absent.
    LoadDocument(settings, Document("<soundsystem><noise-suppression>maybe</noise-suppression>"
                                    "<echo-cancellation>false</echo-cancellation></soundsystem>"));
    // Falling back to the default is not the same as reading false: "maybe" leaves noise
    // suppression on, while the proper false beside it turns echo cancellation off.
    EXPECT_TRUE(settings.Get(setting::kNoiseSuppression));
    EXPECT_FALSE(settings.Get(setting::kEchoCancellation));
}

TEST_F(SettingsFileTest, PortMappingIsOffInAnOlderFileAndIsAddedAtTheEndOfHosting)
{
    CSettingsFile settings(KeyPath());
    LoadDocument(settings,
                 Document("<hosting><hostport>10400</hostport><host-on-startup>true</host-on-startup>"
                          "</hosting>"));
    EXPECT_FALSE(settings.Get(setting::kMapPorts));
    EXPECT_EQ(settings.Get(setting::kServerHostPort), 10400);
    EXPECT_TRUE(settings.Get(setting::kHostOnStartup));

    ASSERT_TRUE(settings.Set(setting::kMapPorts, true));
    // A new setting goes behind the last child its section already has, so an older file keeps the
    // order of its elements. The closing tag in the searched text proves that nothing follows it.
    EXPECT_NE(ReadFile(SettingsPath())
                  .find("<host-on-startup>true</host-on-startup>\n        <map-ports>true</map-ports>\n"
                        "    </hosting>"),
              std::string::npos);
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_TRUE(reread.Get(setting::kMapPorts));
    EXPECT_EQ(reread.Get(setting::kServerHostPort), 10400);
}

TEST_F(SettingsFileTest, UserReturnedSoundIsWrittenUnderEvents)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // The events section does not exist yet, so the setter has to create it before the setting.
    ASSERT_TRUE(settings.Set(setting::kUserReturnedSound, "back.wav"));
    EXPECT_NE(ReadFile(SettingsPath()).find("<events>\n        <userreturned>back.wav</userreturned>"),
              std::string::npos);
}

TEST_F(SettingsFileTest, AnotherRootNameIsReadAndWrittenAsTheRoot)
{
    CSettingsFile settings(KeyPath());
    // The second argument names the root element. A root with a foreign name is accepted when
    // loading and keeps that name when saved.
    LoadDocument(settings, Document("<general><nickname>old</nickname></general>", "settings"));
    EXPECT_EQ(settings.Get(setting::kNickname), "old");
    ASSERT_TRUE(settings.Set(setting::kNickname, "new"));
    // This needs a new section, which must go into the existing root. Looking for a root by its
    // usual name would add a second one and make the file invalid XML.
    ASSERT_TRUE(settings.Set(setting::kServerName, "srv"));
    const std::string saved = ReadFile(SettingsPath());
    EXPECT_EQ(saved.find("<parlavox"), std::string::npos);
    EXPECT_NE(saved.find("<settings version=\"1.1\">"), std::string::npos);
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.Get(setting::kNickname), "new");
    EXPECT_EQ(reread.Get(setting::kServerName), "srv");
}

TEST_F(SettingsFileTest, BooleansReadTrueAndFalseInAnyCaseOnly)
{
    const struct {
        const char* text;
        // Push-to-talk is off by default, so a text that is no truth value reads as false. The
        // space in front of the last "true" is not trimmed, and "1" and "yes" do not count here,
        // although the ini import takes both as true.
        bool expected;
    } cases[] = {{"TRUE", true}, {"tRuE", true}, {"yes", false}, {"1", false}, {"", false}, {" true", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CSettingsFile settings(KeyPath());
        LoadDocument(settings,
                     Document(std::string("<general><push-to-talk>") + c.text + "</push-to-talk></general>"));
        EXPECT_EQ(settings.Get(setting::kPushToTalk), c.expected);
    }
    // "false" overrides a default that a caller keeps (the hotkey fields keep theirs).
    CSettingsFile settings(KeyPath());
    LoadDocument(settings,
                 Document("<general><hotkey><alt>FALSE</alt><shift>maybe</shift></hotkey></general>"));
    // Both flags start as true to separate the two outcomes: FALSE is a value and switches alt
    // off, while "maybe" is none and leaves shift as the caller had it.
    HotKey hotKey{.ctrl = false, .alt = true, .shift = true, .win = false, .key = 0};
    ASSERT_TRUE(settings.GetHotKey(hotKey));
    EXPECT_FALSE(hotKey.alt);
    EXPECT_TRUE(hotKey.shift);
}

TEST_F(SettingsFileTest, IntegersReadAsAtoiAndAnEmptyElementReadsZero)
{
    // An integer without a range (the mixer input), so the text is read as it stands.
    const struct {
        // Reading skips leading spaces, takes a sign and stops at the first character that is no
        // digit, so "12abc" gives 12 and "abc" gives 0. A number too large for an int32_t becomes
        // the nearest limit. An element without text reads 0 and not the default of -1, because it
        // is present; the default is for a missing one.
        const char* element;
        int32_t expected;
    } cases[] = {{"<mixer-select-input>12abc</mixer-select-input>", 12},
                 {"<mixer-select-input></mixer-select-input>", 0},
                 {"<mixer-select-input/>", 0},
                 {"<mixer-select-input>  -7</mixer-select-input>", -7},
                 {"<mixer-select-input>+8</mixer-select-input>", 8},
                 {"<mixer-select-input>abc</mixer-select-input>", 0},
                 {"<mixer-select-input>99999999999</mixer-select-input>", INT32_MAX},
                 {"<mixer-select-input>-99999999999</mixer-select-input>", INT32_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        CSettingsFile settings(KeyPath());
        LoadDocument(settings, Document(std::string("<advanced>") + c.element + "</advanced>"));
        EXPECT_EQ(settings.Get(setting::kMixerSelectInput), c.expected);
    }
}

TEST_F(SettingsFileTest, SettingTwiceKeepsOneElementAtItsFirstPosition)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    ASSERT_TRUE(settings.Set(setting::kNickname, "a"));
    ASSERT_TRUE(settings.Set(setting::kPushToTalk, true));
    ASSERT_TRUE(settings.Set(setting::kServerName, "s"));
    // The element is changed where it stands. Removing it and adding it again would put the
    // nickname behind push-to-talk. Setting the same text once more must not add a second element
    // either.
    ASSERT_TRUE(settings.Set(setting::kNickname, "b"));
    ASSERT_TRUE(settings.Set(setting::kNickname, "b"));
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
    // Two kinds of duplicate are covered: a repeated setting within one section, and a repeated
    // section. Getter and setter must pick the same element, otherwise a value just set would not
    // be the one read back.
    LoadDocument(settings, Document("<general><nickname>one</nickname><nickname>two</nickname></general>"
                                    "<general><nickname>three</nickname></general>"));
    EXPECT_EQ(settings.Get(setting::kNickname), "one");
    ASSERT_TRUE(settings.Set(setting::kNickname, "new"));
    EXPECT_EQ(settings.Get(setting::kNickname), "new");
    const std::string saved = ReadFile(SettingsPath());
    const size_t first = saved.find("<nickname>new</nickname>");
    const size_t second = saved.find("<nickname>two</nickname>");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // The new text stands before "two", so the first element was replaced in its place. The
    // duplicates are neither used nor removed.
    EXPECT_LT(first, second);
    EXPECT_NE(saved.find("<nickname>three</nickname>"), std::string::npos);
    EXPECT_EQ(saved.find("one"), std::string::npos);
}

TEST_F(SettingsFileTest, AStringElementHoldingAnElementReadsEmpty)
{
    CSettingsFile settings(KeyPath());
    // The text inside the nested element is not gathered up, so the result is empty and not "x".
    LoadDocument(settings, Document("<general><nickname><b>x</b></nickname></general>"));
    EXPECT_EQ(settings.Get(setting::kNickname), "");
}

TEST_F(SettingsFileTest, HotKeyIsWrittenAsAWholeInItsOrder)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // The key 0x54 is written in decimal, as the 84 in the text below.
    const HotKey written{.ctrl = true, .alt = false, .shift = true, .win = false, .key = 0x54};
    ASSERT_TRUE(settings.SetHotKey(written));
    // The order of the children in the file differs from the order of the fields in HotKey. A file
    // of the earlier program is written back byte for byte only while this order is kept.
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
    ASSERT_TRUE(settings.GetHotKey(partial));
    // Just ctrl comes from the file. The other four fields show the caller's values, so a caller
    // fills in its defaults before asking. The return value is true as soon as the hotkey element
    // exists, even an incomplete one.
    EXPECT_EQ(partial, (HotKey{.ctrl = true, .alt = true, .shift = false, .win = true, .key = 7}));
    ASSERT_TRUE(settings.SetHotKey(HotKey{}));
    // The first and the last position found are the same, so the element was replaced and no
    // second one added.
    EXPECT_EQ(ReadFile(SettingsPath()).find("<hotkey>"), ReadFile(SettingsPath()).rfind("<hotkey>"));
}

TEST_F(SettingsFileTest, WindowPlacementGoesIntoMainAndMissingChildrenKeepTheCallersValues)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // The negative top is deliberate: coordinates are stored with their sign, and unlike the
    // integer settings they have no value that means "not set".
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
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({10, -20, 640, 480}));

    LoadDocument(settings, Document("<main><windowplacement><width>300</width></windowplacement></main>"));
    // Four different starting values show which ones were touched: with just a width of 300
    // stored, 1, 2, 3, 4 becomes 1, 2, 300, 4.
    left = 1, top = 2, width = 3, height = 4;
    ASSERT_TRUE(settings.GetWindowPlacement(left, top, width, height));
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({1, 2, 300, 4}));
}

TEST_F(SettingsFileTest, LoadFlagsABrokenFileButNotAnEmptyOne)
{
    CSettingsFile settings(KeyPath());
    // The general element is not closed before the root ends, so the text is not well-formed and
    // the parser has to reject it.
    WriteFile(SettingsPath(), "<parlavox><general></parlavox>");
    const Result<void> broken = settings.Load(SettingsPath());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(settings.HasError());
    EXPECT_FALSE(broken.GetFailure().message.empty());

    WriteFile(SettingsPath(), "");
    // An empty file also makes Load return a failure, but HasError stays false, and the flag from
    // the broken file before it is cleared. A caller that wants to tell damage from emptiness has
    // to ask HasError, since the result alone does not say.
    EXPECT_FALSE(settings.Load(SettingsPath()));
    EXPECT_FALSE(settings.HasError());
    // The empty document takes its root on the first write.
    ASSERT_TRUE(settings.Set(setting::kNickname, "x"));
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.Get(setting::kNickname), "x");

    // A file that does not exist counts as an error, unlike an empty one, and sets the flag again.
    EXPECT_FALSE(settings.Load(Folder() / "absent.xml"));
    EXPECT_TRUE(settings.HasError());
}

TEST_F(SettingsFileTest, SetVersionMarksTheRootAndMakesOneWhenMissing)
{
    CSettingsFile settings(KeyPath());
    LoadDocument(settings, "<old version=\"0.9\"><general/></old>");
    ASSERT_TRUE(settings.SetVersion());
    // Just the version changes. The root keeps its name, and a file that came without an XML
    // declaration is not given one.
    EXPECT_EQ(ReadFile(SettingsPath()), "<old version=\"1.1\">\n    <general/>\n</old>\n");

    WriteFile(SettingsPath(), "");
    EXPECT_FALSE(settings.Load(SettingsPath())); // empty: loads as an empty document
    // The empty document has no root to mark, so one is made together with the declaration. The
    // result is the same text that CreateDefault writes.
    ASSERT_TRUE(settings.SetVersion());
    EXPECT_EQ(ReadFile(SettingsPath()), "<?xml version=\"1.0\" ?>\n<parlavox version=\"1.1\"/>\n");
}

TEST_F(SettingsFileTest, WithoutAFileSettersFailButTheDocumentKeepsTheChange)
{
    CSettingsFile settings(KeyPath());
    // The setter changes the document first and saves afterwards, so its failure means "not saved"
    // and not "not set". A password that cannot be sealed is different: there the document stays
    // as it was.
    EXPECT_FALSE(settings.Set(setting::kNickname, "kept"));
    const Result<void> saved = settings.Save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.GetFailure().message, "The settings have no file to be saved to");
    EXPECT_EQ(settings.Get(setting::kNickname), "kept");
}

// Inside a batch the setters change the document only; the outermost end saves it once.
TEST_F(SettingsFileTest, BatchSavesOnceAtItsEnd)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    const std::string before = ReadFile(SettingsPath());
    // Batches nest, and each BeginBatch needs its own EndBatch. If the inner end saved, a function
    // with a batch of its own would write half-finished changes of its caller.
    settings.BeginBatch();
    // Within a batch a setter has no save that could fail, so it reports success; the outcome of
    // the save comes from the outermost EndBatch.
    EXPECT_TRUE(settings.Set(setting::kNickname, "Anna"));
    settings.BeginBatch();
    EXPECT_TRUE(settings.Set(setting::kQuality, 7));
    EXPECT_TRUE(settings.EndBatch());
    EXPECT_EQ(ReadFile(SettingsPath()), before); // the inner end saves nothing
    // Getters see the new value at once, even though the file still holds the old text.
    EXPECT_EQ(settings.Get(setting::kNickname), "Anna");
    EXPECT_TRUE(settings.EndBatch());
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.Get(setting::kNickname), "Anna");
    EXPECT_EQ(reread.Get(setting::kQuality), 7);

    // A batch that changed nothing writes nothing; one whose save fails says so.
    settings.BeginBatch();
    EXPECT_TRUE(settings.EndBatch());
    settings.BeginBatch();
    // The change is made while there is still a path, and the path is lost before the end.
    // Ignoring the last EndBatch's result would therefore hide that the change was not saved.
    settings.Set(setting::kNickname, "Berta");
    settings.ForgetFileName();
    EXPECT_FALSE(settings.EndBatch());
}

// Known and Bounded treat the same bad number differently. Known returns nullopt, so the caller
// can see that the value is unusable; Bounded returns a number that can be used in any case. Band
// mode accepts 0 to 3 and quality 1 to 10, and both ends are tested from inside and outside.
TEST(KnownCodecValues, OutsideTheCodecCountAsMissing)
{
    EXPECT_EQ(setting::kBandMode.Known(-1), std::nullopt);
    EXPECT_EQ(setting::kBandMode.Known(0), 0);
    EXPECT_EQ(setting::kBandMode.Known(2), 2);
    EXPECT_EQ(setting::kBandMode.Known(3), 3); // Opus
    EXPECT_EQ(setting::kBandMode.Known(4), std::nullopt);
    EXPECT_EQ(setting::kQuality.Known(0), std::nullopt);
    EXPECT_EQ(setting::kQuality.Known(1), 1);
    EXPECT_EQ(setting::kQuality.Known(10), 10);
    EXPECT_EQ(setting::kQuality.Known(11), std::nullopt);
    // Neither setting clamps, so the result is the default and not the nearest bound: band mode 7
    // gives 1 and not 3, and quality -3 gives 4 and not 1.
    EXPECT_EQ(setting::kBandMode.Bounded(7), 1);
    EXPECT_EQ(setting::kQuality.Bounded(-3), 4);
}

} // namespace
} // namespace parlavox::test
