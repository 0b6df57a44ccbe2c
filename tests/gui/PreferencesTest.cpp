// The Preferences sheet and its pages: values in and out, the checks, the push-to-talk rule and
// key capture, the browse of the Events page, the mixer list, the voice quality figures, the
// recorder test on the virtual device, and how the values meet the settings file.
#include "gui/prefs/AdvancedPage.h"
#include "gui/prefs/ClientPage.h"
#include "gui/prefs/HostingPage.h"
#include "gui/prefs/PreferencesSheet.h"
#include "gui/prefs/PreferencesStore.h"
#include "gui/prefs/SoundEventsPage.h"
#include "gui/prefs/SoundSysPage.h"
#include "gui/prefs/VoiceQualityPage.h"

#include "RecordingPrompt.h"
#include "audio/Mixer.h"
#include "audio/SoundSystem.h"
#include "audio/soundlib/VirtualDevice.h"
#include "gui/FieldChecks.h"
#include "settings/SettingsFile.h"
#include "support/FakeMixerControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>

namespace parlavox::test {

namespace {

// A capture that takes the Qt key as the virtual-key code, with Ctrl and Alt.
HotKey CaptureForTest(const QKeyEvent& event)
{
    HotKey hotKey;
    // The key code counts as well as the modifiers, so pressing Ctrl by itself gives ctrl = true
    // even if the event does not list Ctrl among its modifiers yet.
    hotKey.ctrl = (event.modifiers() & Qt::ControlModifier) != 0 || event.key() == Qt::Key_Control;
    hotKey.alt = (event.modifiers() & Qt::AltModifier) != 0 || event.key() == Qt::Key_Alt;
    // A modifier pressed by itself leaves key at 0, which marks an unfinished combination: Ctrl
    // gives {ctrl, key 0}, while Ctrl + Alt + F5 gives both flags and Key_F5.
    hotKey.key = event.key() == Qt::Key_Control || event.key() == Qt::Key_Alt ? 0 : event.key();
    return hotKey;
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test fills a values struct, hands it to a page or to the whole sheet, works the controls
// and then looks at the struct, since the pages write their results back into it. Qt Test calls
// init before each test function, which renews the prompt, the device and the mixer state. The
// temporary folder lives as long as the test object, so the settings tests share one path and
// begin with CreateDefault.
class PreferencesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Collects the messages a page would show, so a test can compare them and no message box
    // blocks the run.
    CRecordingPrompt m_prompt;
    std::shared_ptr<CVirtualDevice> m_device;
    // Handed to each fake mixer that is made, so a test can change the card's state between two
    // openings and see whether the mixer was closed again.
    FakeMixerState m_mixer;

    // Builds what the sheet needs from the fakes of the current test. The result points at
    // m_prompt and its mixer factory captures this, so it must not outlive the test object; it
    // also takes m_device as it is now, so it has to be called after init.
    PreferencesServices Services()
    {
        PreferencesServices services;
        services.prompt = &m_prompt;
        services.captureHotKey = CaptureForTest;
        services.soundDevice = m_device;
        services.makeMixer = [this] { return std::make_unique<CMixer>(MakeFakeMixerControl(m_mixer)); };
        // An empty name stands for a cancelled file dialog; the browse test passes a chooser of
        // its own instead.
        services.chooseSoundFile = [](QWidget*) { return QString(); };
        return services;
    }
    std::filesystem::path SettingsPath() const { return (m_folder.path() + "/Parlavox.xml").toStdString(); }
    std::filesystem::path KeyPath() const { return (m_folder.path() + "/key").toStdString(); }

private slots:
    void init()
    {
        m_prompt = CRecordingPrompt();
        m_device = std::make_shared<CVirtualDevice>();
        // Two speakers and three microphones: the different counts reveal a page that mixes up the
        // two lists.
        m_device->SetDriverNames({"Speaker A", "Speaker B"}, {"Mic A", "Mic B", "Mic C"});
        m_mixer = FakeMixerState();
    }

    // At quality 4, bytes per second times delay comes to 144 bytes in each of the valid band
    // modes: 1800 x 0.080, 1200 x 0.120 and 2400 x 0.060. A change to one column alone would break
    // that.
    void VoiceQualityFiguresFollowTheCodec_data()
    {
        QTest::addColumn<int>("bandMode");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("bytesPerSecond");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("wideband") << 1 << 4 << 1800 << 80;
        QTest::newRow("narrowband") << 0 << 4 << 1200 << 120;
        QTest::newRow("ultra-wideband") << 2 << 4 << 2400 << 60;
        // ComputeVoiceQualityFigures answers a mode it does not cover with zeros. Mode 3 is Opus
        // on the page, and its figures have a test of their own.
        QTest::newRow("no such band mode") << 3 << 4 << 0 << 0;
    }
    void VoiceQualityFiguresFollowTheCodec()
    {
        QFETCH(int, bandMode);
        QFETCH(int, quality);
        QFETCH(int, bytesPerSecond);
        QFETCH(int, delayMs);
        const VoiceQualityFigures figures = ComputeVoiceQualityFigures(bandMode, quality);
        QCOMPARE(figures.bytesPerSecond, bytesPerSecond);
        QCOMPARE(figures.delayMs, delayMs);
        // The page is built for modes 0 to 2 only, because for mode 3 it shows the Opus figures
        // and not the zeros expected here.
        if (bandMode <= 2) {
            VoiceQualityValues values{false, bandMode, quality};
            CVoiceQualityPage page(values);
            page.show();
            QCOMPARE(page.ThroughputLabel()->text(), QString("%1 bytes/sec.").arg(bytesPerSecond));
            QCOMPARE(page.DelayLabel()->text(), QString("%1 msec.").arg(delayMs));
        }
    }

    void VoiceQualityOpensNotStoredValuesAsTheDefaults()
    {
        // -1 means that nothing is stored. The page must then open at quality 4 and band 1, which
        // gives the 1800 bytes per second of the wideband row above.
        VoiceQualityValues values{false, -1, -1};
        CVoiceQualityPage page(values);
        page.show();
        QCOMPARE(page.QualitySlider()->value(), 4);
        QCOMPARE(page.QualitySlider()->minimum(), 1);
        QCOMPARE(page.QualitySlider()->maximum(), 10);
        QVERIFY(page.BandButton(1)->isChecked());
        QCOMPARE(page.BandButton(1)->text(), QString("16 KHz"));
        QCOMPARE(page.ThroughputLabel()->text(), QString("1800 bytes/sec."));

        // The figures follow the choice.
        page.BandButton(0)->click();
        QCOMPARE(page.DelayLabel()->text(), QString("120 msec."));
        page.QualitySlider()->setValue(8);
        // The page writes a change into the struct at once; neither OK nor ReadBack is needed for
        // it.
        QCOMPARE(values.quality, 8);
        // The expected text comes from the same function the first test checks against fixed
        // numbers, so this line checks that the label follows both the new band and the new
        // quality.
        QCOMPARE(page.ThroughputLabel()->text(),
                 QString("%1 bytes/sec.").arg(ComputeVoiceQualityFigures(0, 8).bytesPerSecond));
        QCOMPARE(values.bandMode, 0);
    }

    void OpusFiguresFollowBitrateAndFrames_data()
    {
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<int>("frameMs");
        QTest::addColumn<int>("bytesPerSecond");
        QTest::addColumn<int>("delayMs");
        // The bitrate's bytes and a 12-byte header per frame.
        QTest::newRow("default") << 40000 << 20 << 5600 << 20;
        // 40000 bit/s are 5000 bytes, and 10 ms frames mean 100 headers of 12 bytes a second, so
        // 5000 + 1200 = 6200. With 20 ms frames there are 50 headers, hence the 5600 of the row
        // before.
        QTest::newRow("10 ms frames") << 40000 << 10 << 6200 << 10;
        QTest::newRow("lowest") << 16000 << 20 << 2600 << 20;
        // 128000 / 8 = 16000 bytes plus 100 x 12 = 1200 bytes of headers gives 17200; the shorter
        // frame halves the delay but doubles the header cost.
        QTest::newRow("highest") << 128000 << 10 << 17200 << 10;
    }
    void OpusFiguresFollowBitrateAndFrames()
    {
        QFETCH(int, bitrate);
        QFETCH(int, frameMs);
        QFETCH(int, bytesPerSecond);
        QFETCH(int, delayMs);
        // In order: not connected, band mode 3 (Opus), the Speex quality, then the bitrate, the
        // frame length and the music switch. The quality of 4 must not affect the figures here.
        VoiceQualityValues values{false, 3, 4, bitrate, frameMs, false};
        CVoiceQualityPage page(values);
        page.show();
        QCOMPARE(page.ThroughputLabel()->text(), QString("%1 bytes/sec.").arg(bytesPerSecond));
        QCOMPARE(page.DelayLabel()->text(), QString("%1 msec.").arg(delayMs));
        // The struct holds bits per second and the label shows thousands of them, so 40000 reads
        // as 40 kbit/s.
        QCOMPARE(page.BitrateLabel()->text(), QString("%1 kbit/s").arg(bitrate / 1000));
    }

    void OpusTakesThePlaceOfTheQualityOnThePage()
    {
        // Band mode and quality are not stored but the Opus fields are filled, so the page opens
        // on Speex and already has Opus values to show once Opus is chosen.
        VoiceQualityValues values{false, -1, -1, 40000, 20, false};
        CVoiceQualityPage page(values);
        // isVisible is true only when the parent is shown too, so without this call the visibility
        // checks below would fail or prove nothing.
        page.show();
        QCOMPARE(page.BandButton(3)->text(), QString("Opus (48 kHz)"));
        QCOMPARE(page.MusicBox()->text(), QString("Music (no voice processing)"));
        // Speex by default: its quality shown, the Opus rows hidden.
        QVERIFY(page.QualitySlider()->isVisible());
        QVERIFY(!page.BitrateSlider()->isVisible() && !page.MusicBox()->isVisible());

        page.BandButton(3)->click();
        QCOMPARE(values.bandMode, 3);
        QVERIFY(!page.QualitySlider()->isVisible());
        QVERIFY(page.BitrateSlider()->isVisible() && page.FrameButton(10)->isVisible() &&
                page.MusicBox()->isVisible());
        QVERIFY(page.FrameButton(20)->isChecked());
        // The slider counts in kbit/s while the struct counts in bit/s: its range of 16 to 128
        // stands for 16000 to 128000, and position 64 stores 64000.
        QCOMPARE(page.BitrateSlider()->minimum(), 16);
        QCOMPARE(page.BitrateSlider()->maximum(), 128);
        QCOMPARE(page.ThroughputLabel()->text(), QString("5600 bytes/sec."));
        page.FrameButton(10)->click();
        QCOMPARE(values.opusFrameMs, 10);
        QCOMPARE(page.DelayLabel()->text(), QString("10 msec."));
        page.BitrateSlider()->setValue(64);
        QCOMPARE(values.opusBitrate, 64000);
        // 64000 / 8 = 8000 bytes plus 100 headers of 12 bytes, as the frame length is now 10 ms,
        // makes 9200.
        QCOMPARE(page.ThroughputLabel()->text(), QString("9200 bytes/sec."));
        page.MusicBox()->click();
        QVERIFY(values.music);

        // Back to Speex: its figures again, the Opus choice kept for later.
        page.BandButton(1)->click();
        QVERIFY(page.QualitySlider()->isVisible() && !page.BitrateSlider()->isVisible());
        QCOMPARE(page.ThroughputLabel()->text(), QString("1800 bytes/sec."));
        // Choosing Speex again must not reset the Opus fields, or a user who goes back to Opus
        // would lose the chosen bitrate.
        QCOMPARE(values.opusBitrate, 64000);
    }

    void OpusSettingsAreWrittenAndReadBack()
    {
        CSettingsFile settings(KeyPath());
        QVERIFY(settings.CreateDefault(SettingsPath()));
        // The second argument says whether a connection is up; false gives values that may be
        // edited.
        PreferencesValues values = ReadPreferences(settings, false);
        // An old file has none of them: the defaults that work.
        QCOMPARE(values.voice.opusBitrate, 40000);
        QCOMPARE(values.voice.opusFrameMs, 20);
        QVERIFY(!values.voice.music);
        values.voice.bandMode = 3;
        values.voice.opusBitrate = 96000;
        values.voice.opusFrameMs = 10;
        values.voice.music = true;
        // Appliers without functions are allowed: the values are still stored and saved, and
        // nothing is applied to a running session.
        QVERIFY(WritePreferences(settings, values, PreferencesAppliers{}));
        // A second settings object loads the file from disk, so the checks cover what was saved
        // and not merely what the first object holds in memory.
        CSettingsFile reread(KeyPath());
        QVERIFY(reread.Load(SettingsPath()));
        const PreferencesValues back = ReadPreferences(reread, false);
        QCOMPARE(back.voice.bandMode, 3);
        QCOMPARE(back.voice.opusBitrate, 96000);
        QCOMPARE(back.voice.opusFrameMs, 10);
        QVERIFY(back.voice.music);
        // Values no build of the program writes read as the nearest that works.
        reread.Set(setting::kOpusBitrate, 500000);
        reread.Set(setting::kOpusFrameMs, 15);
        // The bounds are applied on reading: 500000 drops to the highest bitrate, 128000, and a
        // frame of 15 ms, which is neither 10 nor 20, becomes 20.
        const PreferencesValues bounded = ReadPreferences(reread, false);
        QCOMPARE(bounded.voice.opusBitrate, 128000);
        QCOMPARE(bounded.voice.opusFrameMs, 20);
    }

    // Stored values the codec does not have read as missing, and so open as the defaults.
    void OutOfRangeBandModeAndQualityReadAsMissing()
    {
        CSettingsFile settings(KeyPath());
        QVERIFY(settings.CreateDefault(SettingsPath()));
        // Band 4 lies just past Opus at 3, and qualities 0 and 11 lie just outside the range 1 to
        // 10. Such values become -1 and are not moved to the nearest valid one, unlike the Opus
        // values.
        for (const auto& [band, quality] : {std::pair{4, 0}, std::pair{-7, 11}, std::pair{1000, 99}}) {
            settings.Set(setting::kBandMode, band);
            settings.Set(setting::kQuality, quality);
            const PreferencesValues values = ReadPreferences(settings, false);
            QCOMPARE(values.voice.bandMode, -1);
            QCOMPARE(values.voice.quality, -1);
        }
        // Valid values have to come through unchanged, including 10, the top of the quality range.
        settings.Set(setting::kBandMode, 2);
        settings.Set(setting::kQuality, 10);
        const PreferencesValues values = ReadPreferences(settings, false);
        QCOMPARE(values.voice.bandMode, 2);
        QCOMPARE(values.voice.quality, 10);
    }

    void WhileConnectedEveryAudioControlIsDisabled()
    {
        PreferencesValues values;
        // Sound and voice carry a connected flag each, so both have to be set for both pages to be
        // locked.
        values.sound.connected = true;
        values.voice.connected = true;
        CPreferencesSheet sheet(values, Services());
        sheet.show();
        // Each page is brought to the front once, because a page takes up its controls' state when
        // it is shown.
        sheet.Tabs()->setCurrentWidget(sheet.SoundSystem());
        sheet.Tabs()->setCurrentWidget(sheet.VoiceQuality());
        CSoundSysPage& sound = *sheet.SoundSystem();
        // The list type is spelled out because the controls are of different classes and share
        // only QWidget as the type to loop over.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 sound.AlsaButton(), sound.JackButton(), sound.InputList(), sound.OutputList(),
                 sound.TestButton(), sound.NoiseSuppressionBox(), sound.EchoCancellationBox(),
                 sound.GainControlBox()}) {
            QVERIFY(!control->isEnabled());
        }
        // While connected the drivers are not even listed, so no selection exists that could
        // replace the stored one.
        QCOMPARE(sound.InputList()->count(), 0);
        CVoiceQualityPage& voice = *sheet.VoiceQuality();
        QVERIFY(!voice.QualitySlider()->isEnabled());
        for (int band = 0; band < 3; ++band) {
            QVERIFY(!voice.BandButton(band)->isEnabled());
        }
        QVERIFY(m_prompt.messages.empty());
    }

    void SheetHasTheSevenPagesInOrder()
    {
        PreferencesValues values;
        // The sheet is not shown here: the title, the tabs and the buttons must be there from
        // construction.
        CPreferencesSheet sheet(values, Services());
        QCOMPARE(sheet.windowTitle(), QString("Preferences"));
        const QStringList expected = {"General",       "Hosting", "Client",  "Sound system",
                                      "Voice quality", "Events",  "Advanced"};
        QCOMPARE(sheet.Tabs()->count(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(sheet.Tabs()->tabText(i), expected[i]);
        }
        QCOMPARE(sheet.OkButton()->text(), QString("OK"));
        QCOMPARE(sheet.CancelButton()->text(), QString("Cancel"));
        // The search stops at direct children, so buttons that sit inside the pages, such as Test
        // and Browse, are not counted and just OK and Cancel remain.
        QCOMPARE(sheet.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
    }

    // Every page shown, every control changed, OK: the values hold the changes.
    void EveryPageTakesAndGivesItsValues()
    {
        PreferencesValues values;
        values.general = {"Anna", true, HotKey{true, false, false, false, 0x54}, false, true, false};
        values.hosting = {"Room", "secret", 10400, 10401, true, false, true};
        values.client = {true, false, 2000, 2001};
        // Output system 1 is ALSA, and index 1 in each list means "Mic B" and "Speaker B". The
        // voice processing switches are left out and so keep their defaults: noise suppression and
        // echo cancellation on, gain control off.
        values.sound = {false, 1, 1, 1};
        values.voice = {false, 2, 7};
        // Six different names, so that a row tied to the wrong field shows up: row 3 must read
        // /d.wav, and hotKeyPressed must still hold /e.wav at the end.
        values.events = {"/a.wav", "/b.wav", "/c.wav", "/d.wav", "/e.wav", "/f.wav"};
        values.advanced = {true, 2};
        CPreferencesSheet sheet(values, Services());
        sheet.show();
        // Visiting every page makes each of them fill its controls, the driver and mixer lists
        // included; OK then collects from pages that were really shown.
        for (int i = 0; i < sheet.Tabs()->count(); ++i) {
            sheet.Tabs()->setCurrentIndex(i);
        }
        // In.
        CGeneralPage& general = *sheet.General();
        QCOMPARE(general.NicknameEdit()->text(), QString("Anna"));
        QVERIFY(general.PushToTalkBox()->isChecked());
        QVERIFY(general.MinimizeToTrayBox()->isChecked());
        CHostingPage& hosting = *sheet.Hosting();
        QCOMPARE(hosting.PasswordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(hosting.HostPortEdit()->text(), QString("10400"));
        QVERIFY(hosting.HostOnStartupBox()->isChecked());
        QCOMPARE(hosting.MapPortsBox()->text(), QString("Open the ports on my router (UPnP / NAT-PMP)"));
        QCOMPARE(hosting.RequireEncryptionBox()->text(), QString("Require encryption"));
        QVERIFY(hosting.RequireEncryptionBox()->isChecked());
        QCOMPARE(sheet.Client()->PortEdit()->text(), QString("2000"));
        QCOMPARE(sheet.Client()->EncryptedOnlyBox()->text(), QString("Connect only with encryption"));
        QVERIFY(!sheet.Client()->EncryptedOnlyBox()->isChecked());
        QCOMPARE(sheet.SoundSystem()->OutputList()->currentText(), QString("Speaker B"));
        QCOMPARE(sheet.SoundSystem()->InputList()->currentText(), QString("Mic B"));
        QVERIFY(sheet.SoundSystem()->NoiseSuppressionBox()->isChecked());
        QVERIFY(sheet.SoundSystem()->EchoCancellationBox()->isChecked());
        QVERIFY(!sheet.SoundSystem()->GainControlBox()->isChecked());
        QVERIFY(sheet.VoiceQuality()->BandButton(2)->isChecked());
        QCOMPARE(sheet.Events()->Edit(3)->text(), QString("/d.wav"));
        QCOMPARE(sheet.Advanced()->InputList()->currentIndex(), 2);
        QCOMPARE(sheet.Advanced()->InputList()->count(), 3);

        // Out.
        general.NicknameEdit()->setText("Berta");
        general.StartMinimizedBox()->setChecked(true);
        general.VoiceActivatedBox()->setChecked(true);
        hosting.ServerNameEdit()->setText("Hall");
        hosting.SoundPortEdit()->setText("11000");
        hosting.MapPortsBox()->setChecked(true);
        hosting.RequireEncryptionBox()->setChecked(false);
        sheet.Client()->ReconnectBox()->setChecked(true);
        sheet.Client()->EncryptedOnlyBox()->setChecked(true);
        // 0 is a valid port on the Client page, though the Hosting page refuses it.
        sheet.Client()->SoundPortEdit()->setText("0");
        sheet.SoundSystem()->InputList()->setCurrentIndex(2);
        sheet.SoundSystem()->EchoCancellationBox()->setChecked(false);
        sheet.SoundSystem()->GainControlBox()->setChecked(true);
        sheet.VoiceQuality()->QualitySlider()->setValue(3);
        sheet.Events()->Edit(0)->setText("");
        sheet.Advanced()->InputList()->setCurrentIndex(0);
        sheet.OkButton()->click();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(values.general.nickname, std::string("Berta"));
        QVERIFY(values.general.startMinimized && values.general.voiceActivated);
        // The fields that were not touched must survive the round trip: here the combination, and
        // below it the password and the output driver.
        QCOMPARE(values.general.hotKey, (HotKey{true, false, false, false, 0x54}));
        QCOMPARE(values.hosting.serverName, std::string("Hall"));
        QCOMPARE(values.hosting.serverPassword, std::string("secret"));
        QCOMPARE(values.hosting.soundPort, 11000);
        QVERIFY(values.hosting.mapPorts && !values.hosting.requireEncryption);
        QVERIFY(values.client.reconnect && values.client.encryptedOnly);
        QCOMPARE(values.client.soundPort, 0);
        QCOMPARE(values.sound.inputDriver, 2);
        QCOMPARE(values.sound.outputDriver, 1);
        QVERIFY(values.sound.noiseSuppression && !values.sound.echoCancellation && values.sound.gainControl);
        QCOMPARE(values.voice.quality, 3);
        QCOMPARE(values.voice.bandMode, 2);
        // Clearing a row stores an empty name; the old /a.wav must not come back.
        QCOMPARE(values.events.newUser, std::string());
        QCOMPARE(values.events.hotKeyPressed, std::string("/e.wav"));
        QCOMPARE(values.advanced.mixerSelectInput, 0);
        QVERIFY(m_prompt.messages.empty());
    }

    // Pages never shown hand their values back as given (the sound system page lists no
    // drivers and stores no index 0, the mixer list stays unread).
    void PagesNeverShownKeepTheirValues()
    {
        PreferencesValues values;
        // JACK with no drivers stored. If the page were filled and read back, its lists could turn
        // each -1 into a real index such as 0.
        values.sound = {false, 2, -1, -1};
        values.voice = {false, -1, -1};
        // 5 lies beyond the three entries the fake mixer lists, so the value can survive only if
        // the list is not consulted.
        values.advanced = {true, 5};
        CPreferencesSheet sheet(values, Services());
        // Showing the sheet shows just its first page, General; the others stay unseen until OK.
        sheet.show();
        sheet.OkButton()->click();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(values.sound.outputSystem, 2);
        QCOMPARE(values.sound.inputDriver, -1);
        QCOMPARE(values.voice.bandMode, -1);
        QCOMPARE(values.voice.quality, -1);
        QCOMPARE(values.advanced.mixerSelectInput, 5);
    }

    void PortChecksKeepTheSheetOnThePage_data()
    {
        QTest::addColumn<int>("page"); // 1 hosting, 2 client
        // 0 is the port and 1 the sound port of the page in the first column.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // A host port must lie in 1 to 65535, while the client rows below also accept 0. The rows
        // take the values at and just beyond these limits, and then text that is not a plain
        // number.
        QTest::newRow("host port 0") << 1 << 0 << "0" << false;
        QTest::newRow("host port 65536") << 1 << 0 << "65536" << false;
        QTest::newRow("host sound port 0") << 1 << 1 << "0" << false;
        QTest::newRow("host port 65535") << 1 << 0 << "65535" << true;
        QTest::newRow("host port text") << 1 << 0 << "12ab" << false;
        QTest::newRow("client port 0") << 2 << 0 << "0" << true;
        QTest::newRow("client sound port 65536") << 2 << 1 << "65536" << false;
        QTest::newRow("client port negative") << 2 << 0 << "-1" << false;
        QTest::newRow("client port empty") << 2 << 0 << "" << false;
    }
    void PortChecksKeepTheSheetOnThePage()
    {
        QFETCH(int, page);
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        PreferencesValues values;
        CPreferencesSheet sheet(values, Services());
        sheet.show();
        // The focus check further down needs a window that is really on screen, so the test waits
        // for it here.
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // The page column doubles as the tab index: General is 0, Hosting 1 and Client 2.
        sheet.Tabs()->setCurrentIndex(page);
        QLineEdit* edit =
            page == 1 ? (field == 0 ? sheet.Hosting()->HostPortEdit() : sheet.Hosting()->SoundPortEdit())
                      : (field == 0 ? sheet.Client()->PortEdit() : sheet.Client()->SoundPortEdit());
        edit->setText(text);
        sheet.Tabs()->setCurrentIndex(5); // leaving the page checks it
        if (accepted) {
            QVERIFY(m_prompt.messages.empty());
            QCOMPARE(sheet.Tabs()->currentIndex(), 5);
        } else {
            QCOMPARE(m_prompt.messages.size(), std::size_t(1));
            // The two pages have different messages because their lowest allowed port differs.
            QCOMPARE(m_prompt.messages[0],
                     std::string(page == 1 ? kPortRangeMessage : kLocalPortRangeMessage));
            // After a refusal the sheet is back on the page with the wrong field, and that field
            // has the focus so that the user can correct it at once.
            QCOMPARE(sheet.Tabs()->currentIndex(), page);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
        }
        // OK checks again, from another page too.
        sheet.Tabs()->setCurrentIndex(0);
        // In a refused row the move to tab 0 may bring up the message once more. Clearing the list
        // makes the checks below count only what OK itself reports.
        m_prompt.messages.clear();
        sheet.OkButton()->click();
        // Accepted input closes the sheet; refused input keeps it open on the page at fault.
        QCOMPARE(sheet.isVisible(), !accepted);
        QCOMPARE(m_prompt.messages.empty(), accepted);
        if (!accepted) {
            QCOMPARE(sheet.Tabs()->currentIndex(), page);
        }
    }

    void PushToTalkRuleAndKeyCapture()
    {
        GeneralValues values;
        values.hotKey = HotKey{true, false, false, false, 0x54};
        CGeneralPage page(values, CaptureForTest);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(!page.KeyField()->isEnabled());
        // Read-only, because keys pressed in the field are captured as a combination and not typed
        // as text.
        QVERIFY(page.KeyField()->isReadOnly());
        page.PushToTalkBox()->click();
        QVERIFY(page.KeyField()->isEnabled());
        page.KeyField()->setFocus();
        // A new press replaces the whole combination: Ctrl by itself leaves {ctrl, key 0}, and the
        // key 0x54 stored before is gone until another key follows.
        QTest::keyPress(page.KeyField(), Qt::Key_Control, Qt::ControlModifier);
        QCOMPARE(values.hotKey, (HotKey{true, false, false, false, 0}));
        QTest::keyPress(page.KeyField(), Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier);
        const HotKey captured{true, true, false, false, Qt::Key_F5};
        QCOMPARE(values.hotKey, captured);
        // Letting go of a key must not change the combination, or it would be lost as soon as the
        // user lifts a finger.
        QTest::keyRelease(page.KeyField(), Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(values.hotKey, captured);
        // Only the modifiers are compared, in their fixed order Ctrl before Alt; the name of the
        // last key is left open.
        QVERIFY(page.KeyField()->text().startsWith("Ctrl + Alt + "));
        const QString shown = page.KeyField()->text();
        // Cleared: the combination is kept, the box disabled and keeps its text.
        page.PushToTalkBox()->click();
        QCOMPARE(values.hotKey, captured);
        QVERIFY(!page.KeyField()->isEnabled());
        QCOMPARE(page.KeyField()->text(), shown);
        QVERIFY(page.NoCombinationLabel()->isHidden());
    }

    // Push-to-talk ticked without a combination: the page says that one is needed, until a
    // combination is pressed.
    void PushToTalkWithoutACombinationSaysSo()
    {
        // The combination stays empty, which together with push-to-talk on is the state that
        // brings up the notice.
        GeneralValues values;
        values.pushToTalk = true;
        CGeneralPage page(values, CaptureForTest);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(page.NoCombinationLabel()->isVisible());
        QCOMPARE(page.NoCombinationLabel()->text(), QString::fromLatin1(CGeneralPage::kNoCombinationText));
        page.KeyField()->setFocus();
        QTest::keyPress(page.KeyField(), Qt::Key_F5, Qt::ControlModifier);
        // The notice goes as soon as a key arrives; no OK and no second click on the box is
        // needed.
        QVERIFY(page.NoCombinationLabel()->isHidden());
    }

    void BrowsingKeepsTheCurrentDirectory()
    {
        QTemporaryDir other;
        // The chooser below returns a bare "ring.wav", so this full path is what the page has to
        // make of it.
        const QString file = other.path() + "/ring.wav";
        const QString before = QDir::currentPath();
        EventValues values;
        values.serverLost = "/old.wav";
        int asked = 0;
        // Behaves like a dialog that changes the process's current directory: the first call
        // returns a relative name, later calls an empty one as if cancelled.
        CSoundEventsPage page(values, [&](QWidget*) {
            ++asked;
            QDir::setCurrent(other.path()); // as a file dialog may
            return asked == 1 ? QString("ring.wav") : QString();
        });
        page.show();
        page.BrowseButton(0)->click();
        // The page has to put the directory back, and must resolve the relative name before it
        // does so; otherwise ring.wav would be looked for in the old directory.
        QCOMPARE(QDir::currentPath(), before);
        QCOMPARE(page.Edit(0)->text(), file);
        QCOMPARE(values.newUser, file.toStdString());
        // A cancelled dialog leaves the row.
        page.BrowseButton(2)->click();
        QCOMPARE(page.Edit(2)->text(), QString("/old.wav"));
        // The directory is restored after a cancelled dialog as well, not just after a choice.
        QCOMPARE(QDir::currentPath(), before);
    }

    void MixerListFollowsTheOption()
    {
        AdvancedValues values;
        CAdvancedPage page(values, m_prompt,
                           [this] { return std::make_unique<CMixer>(MakeFakeMixerControl(m_mixer)); });
        page.show();
        QVERIFY(!page.InputList()->isEnabled());
        QCOMPARE(page.InputList()->count(), 0);
        std::string message;
        QWidget* field = nullptr;
        // ReadBack returns true when the page's input is acceptable; message and field are there
        // for the case that it is not.
        QVERIFY(page.ReadBack(message, field));
        // With the option off and no list read, -1 stays as the mark for no input chosen.
        QCOMPARE(values.mixerSelectInput, -1);

        // One flag for each input of the card. The second is set, so the list must open with
        // "Line", index 1, selected.
        m_mixer.values = {false, true, false}; // "Line" is the card's input now
        page.TemporaryInputBox()->click();
        QVERIFY(page.InputList()->isEnabled());
        QCOMPARE(page.InputList()->count(), 3);
        QCOMPARE(page.InputList()->currentText(), QString("Line"));
        // The mixer is opened just to read the list and must be closed again afterwards, not held
        // while the page is open.
        QVERIFY(!m_mixer.open);
        QVERIFY(page.ReadBack(message, field));
        QCOMPARE(values.mixerSelectInput, 1);
        QVERIFY(values.mixerAutoSelect);

        m_mixer.openFails = true;
        // The first click turns the option off, the second turns it on and opens the mixer anew,
        // which now fails. The single message expected shows that turning it off opens nothing.
        page.TemporaryInputBox()->click();
        page.TemporaryInputBox()->click();
        QCOMPARE(m_prompt.messages, std::vector<std::string>{CAdvancedPage::kMixerOpenFailedText});
        QCOMPARE(page.InputList()->count(), 0);
    }

    void OutputSystemsAndDriverLists()
    {
        m_device->SetOutputSystems({kOutputSystemAlsa});
        // JACK stored, no input driver, output driver 7. No list here has an index 7, so finding
        // it unchanged after ReadBack shows that the page left the stored drivers alone.
        SoundSystemValues values{false, 2, -1, 7};
        CSoundSysPage page(values, m_device, m_prompt);
        page.show();
        QCOMPARE(page.AlsaButton()->text(), QString("ALSA"));
        // JACK is not running: the stored choice and its drivers stay until the user picks ALSA.
        QVERIFY(!page.JackButton()->isHidden());
        QCOMPARE(page.JackButton()->text(), QString("JACK (not running)"));
        QVERIFY(page.JackButton()->isChecked() && !page.JackButton()->isEnabled());
        QVERIFY(!page.AlsaButton()->isChecked());
        QCOMPARE(page.OutputList()->count(), 0);
        QCOMPARE(page.OutputList()->placeholderText(), QString("JACK is not running"));
        QVERIFY(!page.TestButton()->isEnabled());
        std::string message;
        QWidget* field = nullptr;
        QVERIFY(page.ReadBack(message, field));
        QCOMPARE(values.outputSystem, 2);
        QCOMPARE(values.inputDriver, -1);
        QCOMPARE(values.outputDriver, 7);
        // Picking ALSA changes the struct at once: the system becomes 1, the lists fill, and the
        // input -1 and output 7, which match nothing in them, both become 0.
        page.AlsaButton()->click();
        QCOMPARE(values.outputSystem, 1);
        QCOMPARE(page.OutputList()->count(), 2);
        QCOMPARE(page.InputList()->count(), 3);
        QVERIFY(page.OutputList()->isEnabled());
        QCOMPARE(values.outputDriver, 0);
        QCOMPARE(values.inputDriver, 0);
        QVERIFY(m_prompt.messages.empty());
        // A second page on the same device, this time with ALSA stored: the JACK button appears
        // only if JACK is available or was the stored choice.
        SoundSystemValues alsa{false, 1, 0, 0};
        CSoundSysPage alsaOnly(alsa, m_device, m_prompt);
        alsaOnly.show();
        QVERIFY(alsaOnly.JackButton()->isHidden()); // JACK is not there and was not chosen
        QVERIFY(alsaOnly.AlsaButton()->isChecked());

        m_device->SetOutputSystems({kOutputSystemAlsa, kOutputSystemJack});
        SoundSystemValues jack{false, 2, 1, 1};
        CSoundSysPage withJack(jack, m_device, m_prompt);
        withJack.show();
        QVERIFY(!withJack.JackButton()->isHidden());
        QVERIFY(withJack.JackButton()->isChecked());
        // With JACK running, the stored index 1 is a real entry and stays selected, in contrast to
        // the first page.
        QCOMPARE(withJack.InputList()->currentIndex(), 1);
        withJack.AlsaButton()->click();
        QCOMPARE(jack.outputSystem, 1);
        QVERIFY(!withJack.JackButton()->isChecked());
        QVERIFY(withJack.TestButton()->isEnabled());

        // No card at all: the lists say so, and there is nothing to test.
        m_device->SetDriverNames({}, {});
        // Index 0 is stored for both drivers, but with empty lists there is nothing it could
        // select.
        SoundSystemValues none{false, 1, 0, 0};
        CSoundSysPage empty(none, m_device, m_prompt);
        empty.show();
        QCOMPARE(empty.OutputList()->count(), 0);
        QCOMPARE(empty.OutputList()->placeholderText(), QString("No device found"));
        QCOMPARE(empty.InputList()->placeholderText(), QString("No device found"));
        QVERIFY(!empty.TestButton()->isEnabled());
    }

    // Three seconds recorded from the virtual microphone at 16000 Hz across the wrap of the
    // two-second record buffer, then played back on the virtual speaker.
    void RecorderTestRecordsThreeSecondsAndPlaysThem()
    {
        // A steady tone makes the recording differ from silence, which the peak check at the end
        // relies on.
        m_device->UseMicrophoneGenerator(MakeToneGenerator(440.0, 12000));
        m_device->UseMemorySpeaker();
        SoundSystemValues values{false, 1, 0, 0};
        CSoundSysPage page(values, m_device, m_prompt);
        page.show();
        page.TestButton()->click();
        QVERIFY(page.IsTestRecording());
        QVERIFY(!page.TestButton()->isEnabled());
        QCOMPARE(page.PositionLabel()->text(), QString("Recorder position:\t0"));
        // The bar runs in milliseconds, up to the three seconds of the test.
        QCOMPARE(page.Progress()->maximum(), 3000);
        std::size_t previous = 0;
        // 30 steps of 100 ms make up the three seconds. The test moves the virtual clock and calls
        // the tick itself, so the result does not depend on real timers.
        for (int tick = 0; tick < 30; ++tick) {
            m_device->Advance(100);
            page.OnTestTick();
            // The record buffer holds two seconds, so its position starts over after about 20
            // ticks; the count of recorded samples must go on rising across that point.
            QVERIFY(page.GetRecorded() >= previous);
            previous = page.GetRecorded();
        }
        // 3 s at 16000 Hz are 48000 samples, and 1000 either way are allowed for the block in
        // progress.
        QVERIFY2(page.GetRecorded() >= 47000 && page.GetRecorded() <= 49000,
                 qPrintable(QString::number(page.GetRecorded())));
        QCOMPARE(page.PositionLabel()->text(), QString("Recorder position:\t%1").arg(page.GetRecorded()));
        // Throws away what the speaker got during the recording, so that the samples taken at the
        // end come from the playback.
        m_device->TakeSpeakerSamples();
        page.OnTestEnd();
        QVERIFY(page.TestButton()->isEnabled());
        QVERIFY(!page.IsTestRecording());

        // The playback waits for its end; this thread's helper is the sound card meanwhile.
        std::atomic<bool> done = false;
        std::thread card([&] {
            while (!done) {
                // 20 ms of sound for each sleep of about 1 ms, so three seconds of playback pass
                // in a fraction of that time.
                m_device->Advance(20);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The playback runs inside this call and returns when the sound has ended. The helper
        // thread must therefore be running before it and may be stopped only after it, or the wait
        // would find no end.
        QCoreApplication::processEvents(); // the recorded notification
        done = true;
        // Joined before the samples are taken, so that nothing moves the device on while they are
        // read.
        card.join();
        QCOMPARE(page.PositionLabel()->text(), QString("Playback completed"));
        QCOMPARE(page.Progress()->value(), 0);
        QVERIFY(m_prompt.messages.empty());
        const std::vector<int16_t> heard = m_device->TakeSpeakerSamples();
        int peak = 0;
        for (const int16_t sample : heard) {
            // Widened to int first, because the absolute value of -32768 does not fit into 16
            // bits.
            peak = std::max(peak, std::abs(int(sample)));
        }
        // The threshold lies well above silence and leaves room for the loss of level between
        // microphone and speaker.
        QVERIFY2(peak > 3000, qPrintable(QString::number(peak)));
        // At least 2.9 of the 3 seconds must have been played. Multiplying by 29 before dividing
        // by 10 keeps the integer arithmetic exact to the sample.
        QVERIFY(heard.size() >= std::size_t(CSoundSystem::kMixRate * 29 / 10));
    }

    void RecorderTestWithNothingRecordedSaysSo()
    {
        SoundSystemValues values{false, 1, 0, 0};
        CSoundSysPage page(values, m_device, m_prompt);
        page.show();
        page.TestButton()->click();
        page.OnTestTick(); // no time passed: nothing recorded
        page.OnTestEnd();
        // The end of the recording is handled through the event loop, so the message appears only
        // once the events have been processed.
        QCoreApplication::processEvents();
        // Comparing the whole list also checks that the message comes once.
        QCOMPARE(m_prompt.messages, std::vector<std::string>{CSoundSysPage::kNothingRecordedText});
        QVERIFY(page.PositionLabel()->text() != QString("Playback completed"));
    }

    // -- The settings ------------------------------------------------------------------------

    void MissingSettingsFillTheDefaults()
    {
        CSettingsFile settings(KeyPath());
        QVERIFY(settings.CreateDefault(SettingsPath()));
        const PreferencesValues values = ReadPreferences(settings, false);
        // The hosting ports have fixed defaults, while the client's ports default to 0.
        QCOMPARE(values.hosting.hostPort, 10300);
        QCOMPARE(values.hosting.soundPort, 10301);
        QCOMPARE(values.client.port, 0);
        QCOMPARE(values.client.soundPort, 0);
        QCOMPARE(values.sound.outputSystem, 1);
        // A driver that was not stored stays -1 and does not become 0, so that a missing value can
        // be told from a choice of the first driver.
        QCOMPARE(values.sound.inputDriver, -1);
        QCOMPARE(values.voice.bandMode, -1);
        QCOMPARE(values.advanced.mixerSelectInput, -1);
    }

    // The General values are written before voice activation and push-to-talk are applied, the
    // rest after; the file is written once, at the end.
    void WritingKeepsTheOrderAndSavesOnce()
    {
        CSettingsFile settings(KeyPath());
        QVERIFY(settings.CreateDefault(SettingsPath()));
        // The file as CreateDefault left it, kept so that the applier below can tell whether
        // anything has been saved in between.
        const QByteArray empty = ReadBytes(QString::fromStdString(SettingsPath().string()));
        PreferencesValues values = ReadPreferences(settings, false);
        values.general.nickname = "Anna";
        values.general.voiceActivated = true;
        values.general.pushToTalk = true;
        values.hosting.hostPort = 12000;
        values.sound.inputDriver = 2;
        values.events.newMessage = "/m.wav";
        std::vector<std::string> steps;
        PreferencesAppliers appliers;
        // Runs in the middle of WritePreferences and looks at the settings as they are at that
        // moment. A failing QVERIFY in here leaves only the lambda, but the test still counts as
        // failed.
        appliers.applyVoiceActivation = [&](bool on) {
            steps.push_back(on ? "voice on" : "voice off");
            QVERIFY(settings.Get(setting::kVoiceActivated));
            QCOMPARE(settings.Get(setting::kNickname), std::string("Anna"));
            // The hosting values belong to the part written after the appliers, so the port must
            // still be absent although 12000 is waiting in the struct.
            QVERIFY(!settings.Find(setting::kServerHostPort).has_value());
            QCOMPARE(ReadBytes(QString::fromStdString(SettingsPath().string())), empty); // not yet saved
        };
        appliers.applyPushToTalk = [&](bool on, const HotKey&) {
            steps.push_back(on ? "push-to-talk on" : "push-to-talk off");
            QVERIFY(settings.Get(setting::kPushToTalk));
            QVERIFY(!settings.Find(setting::kServerHostPort).has_value());
        };
        QVERIFY(WritePreferences(settings, values, appliers));
        // Each applier is called once, voice activation before push-to-talk.
        QCOMPARE(steps, (std::vector<std::string>{"voice on", "push-to-talk on"}));
        CSettingsFile reread(KeyPath());
        QVERIFY(reread.Load(SettingsPath()));
        QCOMPARE(reread.Get(setting::kNickname), std::string("Anna"));
        QCOMPARE(reread.Get(setting::kServerHostPort), 12000);
        QCOMPARE(reread.Get(setting::kInputDriver), 2);
        // Values nobody changed are written out too: the output system as 1 and the client port as
        // 0, which the new file did not hold before.
        QCOMPARE(reread.Get(setting::kOutputSystem), 1);
        QCOMPARE(reread.Get(setting::kNewMessageSound), std::string("/m.wav"));
        QCOMPARE(reread.Get(setting::kClientPort), 0);
        // The order of the elements in the file is the order of writing.
        const QByteArray text = ReadBytes(QString::fromStdString(SettingsPath().string()));
        // Each line compares two neighbours, and together they fix the order of the whole file
        // from general to advanced.
        QVERIFY(text.indexOf("<nickname>") < text.indexOf("<voice-activated>"));
        QVERIFY(text.indexOf("<general>") < text.indexOf("<hosting>"));
        QVERIFY(text.indexOf("<hosting>") < text.indexOf("<client>"));
        QVERIFY(text.indexOf("<client>") < text.indexOf("<soundsystem>"));
        QVERIFY(text.indexOf("<soundsystem>") < text.indexOf("<compression>"));
        QVERIFY(text.indexOf("<compression>") < text.indexOf("<events>"));
        QVERIFY(text.indexOf("<events>") < text.indexOf("<advanced>"));
    }

    // Filled while connected: the stored drivers stay, whatever the connection did meanwhile.
    void ValuesFilledWhileConnectedLeaveTheDrivers()
    {
        CSettingsFile settings(KeyPath());
        QVERIFY(settings.CreateDefault(SettingsPath()));
        // Indexes 3 and 4 match nothing on the fake device, which has three microphones and two
        // speakers, so a page that listed the drivers would not be able to keep them.
        settings.Set(setting::kOutputSystem, 2);
        settings.Set(setting::kInputDriver, 3);
        settings.Set(setting::kOutputDriver, 4);
        PreferencesValues values = ReadPreferences(settings, true);
        CPreferencesSheet sheet(values, Services());
        sheet.show();
        // The sound page is really shown, because a page that stays unseen keeps its values anyway
        // and would prove nothing here.
        sheet.Tabs()->setCurrentWidget(sheet.SoundSystem());
        sheet.OkButton()->click();
        QVERIFY(WritePreferences(settings, values, {}));
        CSettingsFile reread(KeyPath());
        QVERIFY(reread.Load(SettingsPath()));
        QCOMPARE(reread.Get(setting::kOutputSystem), 2);
        QCOMPARE(reread.Get(setting::kInputDriver), 3);
        QCOMPARE(reread.Get(setting::kOutputDriver), 4);
    }

    void FailedSaveIsReported()
    {
        CSettingsFile settings(KeyPath());
        QVERIFY(settings.CreateDefault(SettingsPath()));
        // Without a file name the values can still be set in memory but the save at the end has
        // nowhere to go, which makes it fail without touching the disk.
        settings.ForgetFileName();
        const Result<void> written = WritePreferences(settings, ReadPreferences(settings, false), {});
        QVERIFY(!written);
        // The message joins the sentence of WritePreferences with the reason given by the settings
        // file, so the user sees both.
        QCOMPARE(written.GetFailure().message,
                 std::string("The preferences could not be saved: The settings have no file to be saved to"));
    }
};

} // namespace parlavox::test

// The class lives in a namespace, so its full name is given here. The macro supplies main and the
// application object that the widgets need.
QTEST_MAIN(parlavox::test::PreferencesTest)
#include "PreferencesTest.moc"
