// The event sounds: which file each notice plays, as the event player's own virtual speaker
// records it; a new sound cuts off the one before; an empty setting, a missing file and a file
// that is no sound are silent; a file is read for at most ten seconds; the first start brings
// the program's own five sounds.

#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/EventSounds.h"
#include "audio/EventSoundPlayer.h"
#include "audio/soundlib/VirtualDevice.h"
#include "client/ClientThread.h"
#include "gui/WindowTestSupport.h"
#include "support/FlatNotice.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

constexpr int kRate = CEventSoundPlayer::kMixRate;

// A 16-bit mono WAVE file holding `seconds` of one constant level, so the speaker's samples
// tell which file played.
void WriteLevelFile(const std::filesystem::path& path, int16_t level, double seconds, int rate = kRate)
{
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    const uint32_t dataBytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        out.write(reinterpret_cast<const char*>(&level), 2);
    }
}

// The level the speaker played most in the last `ms` (0: silence).
int PlayedLevel(CVirtualDevice& device, uint32_t ms = 40)
{
    device.TakeSpeakerSamples();
    device.Advance(ms);
    std::vector<int16_t> samples = device.TakeSpeakerSamples();
    if (samples.empty()) {
        return 0;
    }
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    return samples[samples.size() / 2];
}

bool Near(int level, int expected)
{
    return std::abs(level - expected) <= std::max(expected / 10, 50);
}

std::shared_ptr<CVirtualDevice> SteppedSpeaker()
{
    auto device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
    device->UseSilentMicrophone();
    device->UseMemorySpeaker();
    return device;
}

enum Level : int16_t {
    kNewUser = 2000,
    kRemovedUser = 4000,
    kNewMessage = 6000,
    kServerLost = 8000,
    kHotKey = 10000,
    kChannelMessage = 12000
};

} // namespace

class EventSoundsTest : public QObject {
    Q_OBJECT

private slots:
    // Each notice against the file its event plays (the speaker hears its level).
    void NoticesPlayTheirEventsFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("level");
        QTest::newRow("user added: newuser") << int(test::Kind<UserAdded>) << int(kNewUser);
        QTest::newRow("user removed: removeduser") << int(test::Kind<UserRemoved>) << int(kRemovedUser);
        QTest::newRow("message received: newmessage") << int(test::Kind<MessageReceived>) << int(kNewMessage);
        QTest::newRow("connection lost: serverlost") << int(test::Kind<ConnectionLost>) << int(kServerLost);
        QTest::newRow("server quit: serverlost") << int(test::Kind<ServerQuit>) << int(kServerLost);
        QTest::newRow("kicked: serverlost") << int(test::Kind<Kicked>) << int(kServerLost);
        QTest::newRow("user updated: nothing") << int(test::Kind<UserUpdated>) << 0;
        QTest::newRow("command error: nothing") << int(test::Kind<CommandError>) << 0;
        QTest::newRow("channel message: channelmessage") << int(test::Kind<ChannelMessage>) << int(kChannelMessage);
        QTest::newRow("kept channel message: nothing") << -int(test::Kind<ChannelMessage>) << 0;
    }
    void NoticesPlayTheirEventsFile()
    {
        QFETCH(int, kind);
        QFETCH(int, level);
        std::unique_ptr<CServerThread> server = StartTestServer("Sounds");
        QVERIFY(server != nullptr);
        CWindowFixture fixture;
        const std::filesystem::path folder = fixture.DataFolder();
        WriteLevelFile(folder / "new.wav", kNewUser, 1);
        WriteLevelFile(folder / "removed.wav", kRemovedUser, 1);
        WriteLevelFile(folder / "message.wav", kNewMessage, 1);
        WriteLevelFile(folder / "lost.wav", kServerLost, 1);
        WriteLevelFile(folder / "chat.wav", kChannelMessage, 1);
        CSettingsFile& settings = fixture.PresetSettings();
        settings.Set(setting::kChannelMessageSound, "chat.wav");
        settings.Set(setting::kNewUserSound, "new.wav"); // relative: in the data folder
        settings.Set(setting::kRemovedUserSound, "removed.wav");
        settings.Set(setting::kNewMessageSound, (folder / "message.wav").string()); // absolute
        settings.Set(setting::kServerLostSound, "lost.wav");
        std::shared_ptr<CVirtualDevice> speaker = SteppedSpeaker();
        fixture.eventSoundDevice = speaker;
        fixture.MakeWindow();
        QVERIFY(fixture.ConnectTo(*server));
        CMainController& controller = fixture.Controller();
        speaker->Advance(10);
        speaker->Advance(1000); // whatever the login played is over
        QCOMPARE(PlayedLevel(*speaker), 0);

        UserValue other;
        other.id = 30000;
        other.nickname = "Other";
        other.channelPath = "/";
        const auto event = [&]() -> NoticeEvent {
            const auto is = [&](std::size_t wanted) { return std::size_t(kind) == wanted; };
            if (is(test::Kind<UserAdded>)) {
                return UserAdded{other};
            } else if (is(test::Kind<UserRemoved>)) {
                return UserRemoved{other};
            } else if (is(test::Kind<UserUpdated>)) {
                return UserUpdated{other};
            } else if (is(test::Kind<MessageReceived>)) {
                MessageReceived received;
                received.message = MessageRecord{controller.GetSessionView().GetMyId(), 0, "hi\r\n"};
                return received;
            } else if (std::abs(kind) == int(test::Kind<ChannelMessage>)) {
                // Kept from before (the negative kind): given on a join, and no sound for it.
                return ChannelMessage{other.id, other.nickname, "/", "2026-12-19T21:04:05Z", "hi", kind < 0};
            } else if (is(test::Kind<CommandError>)) {
                return CommandError{999};
            } else if (is(test::Kind<ConnectionLost>)) {
                return ConnectionLost{};
            } else if (is(test::Kind<ServerQuit>)) {
                return ServerQuit{};
            }
            return Kicked{};
        }();
        const bool ends = std::holds_alternative<ConnectionLost>(event) ||
                          std::holds_alternative<ServerQuit>(event) || std::holds_alternative<Kicked>(event);
        controller.OnNotice(Notice(event, controller.GetClient()->GetGeneration()));
        QVERIFY(Near(PlayedLevel(*speaker), level));
        // The sound goes on after the session's own audio has closed.
        if (ends) {
            QVERIFY(controller.GetClient() == nullptr);
            QVERIFY(Near(PlayedLevel(*speaker), level));
        }
    }

    // A new sound cuts off the one before; one sound at a time (never both mixed); the push-to-
    // talk key's sound; a setting changed takes effect with the next event.
    void ANewSoundCutsOffTheOldOne()
    {
        QTemporaryDir folder;
        const std::filesystem::path dir = folder.path().toStdString();
        WriteLevelFile(dir / "long.wav", kNewUser, 2);
        WriteLevelFile(dir / "key.wav", kHotKey, 0.2);
        std::shared_ptr<CVirtualDevice> speaker = SteppedSpeaker();
        CSettingsFile settings(dir / "Parlavox.key");
        QVERIFY(settings.CreateDefault(dir / "Parlavox.xml"));
        settings.Set(setting::kNewUserSound, "long.wav");
        settings.Set(setting::kHotKeyPressedSound, "key.wav");
        CEventSounds sounds(settings, dir, speaker);
        sounds.Play(EventSound::NewUser);
        QVERIFY(Near(PlayedLevel(*speaker), kNewUser));
        sounds.Play(EventSound::HotKeyPressed);
        QVERIFY(Near(PlayedLevel(*speaker), kHotKey));
        speaker->Advance(300);
        QCOMPARE(PlayedLevel(*speaker), 0); // the long sound does not come back
        QVERIFY(!sounds.GetPlayer().IsPlaying());
        settings.Set(setting::kHotKeyPressedSound, "long.wav");
        sounds.Play(EventSound::HotKeyPressed);
        QVERIFY(Near(PlayedLevel(*speaker), kNewUser));
    }

    // Silence without a message: an empty setting, a deleted file, a file that is no sound, a
    // FIFO (which must not block), a folder, a sound file larger than any sound (never read).
    void MissingOrBadFilesAreSilent()
    {
        QTemporaryDir folder;
        const std::filesystem::path dir = folder.path().toStdString();
        WriteLevelFile(dir / "gone.wav", kNewUser, 1);
        std::filesystem::remove(dir / "gone.wav");
        std::ofstream(dir / "text.wav") << "not a sound at all";
        std::ofstream(dir / "empty.wav");
        QCOMPARE(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
        WriteLevelFile(dir / "huge.wav", kNewUser, 0.5);
        std::filesystem::resize_file(dir / "huge.wav", std::uintmax_t{129} << 20);
        std::shared_ptr<CVirtualDevice> speaker = SteppedSpeaker();
        CEventSoundPlayer player(speaker);
        for (const char* name : {"", "gone.wav", "text.wav", "empty.wav", "fifo.wav", ".", "huge.wav"}) {
            const std::filesystem::path file = *name == '\0' ? std::filesystem::path() : dir / name;
            QVERIFY2(!player.Play(file), name);
            QCOMPARE(PlayedLevel(*speaker), 0);
        }
        WriteLevelFile(dir / "real.wav", kRemovedUser, 0.5);
        QVERIFY(player.Play(dir / "real.wav"));
        QVERIFY(Near(PlayedLevel(*speaker), kRemovedUser));
        // The output closes only once the sound has ended, and opens again for the next one.
        QVERIFY(!player.CloseIfIdle());
        QVERIFY(speaker->OutputRunning());
        speaker->Advance(600);
        QVERIFY(player.CloseIfIdle());
        QVERIFY(!speaker->OutputRunning());
        QVERIFY(player.Play(dir / "real.wav"));
        QVERIFY(speaker->OutputRunning());
        QVERIFY(Near(PlayedLevel(*speaker), kRemovedUser));
        // The same name with other contents plays what the file holds now.
        WriteLevelFile(dir / "real.wav", kNewUser, 0.7);
        QVERIFY(player.Play(dir / "real.wav"));
        QVERIFY(Near(PlayedLevel(*speaker), kNewUser));
        std::filesystem::remove(dir / "real.wav");
        QVERIFY(!player.Play(dir / "real.wav"));
    }

    // A file is read for ten seconds at most, at its own rate and mixed down to mono.
    void AFileIsReadForTenSecondsAtMost()
    {
        QTemporaryDir folder;
        const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "long.wav";
        WriteLevelFile(file, 1234, 12, 8000);
        const std::optional<WaveSound> sound = ReadWaveSound(file, CEventSoundPlayer::kMaxSeconds);
        QVERIFY(sound.has_value());
        QCOMPARE(sound->rate, 8000);
        QCOMPARE(sound->samples.size(), std::size_t(10 * 8000));
        QCOMPARE(sound->samples.back(), int16_t(1234));
    }

    // The first start writes the five sounds into the data folder and names them relatively;
    // a later start leaves the settings as the user made them.
    void TheFirstStartBringsTheDefaultSounds()
    {
        CWindowFixture fixture;
        fixture.eventSoundDevice = SteppedSpeaker();
        CMainDlg& window = fixture.MakeWindow();
        CSettingsFile& settings = window.GetSettings();
        const std::vector<std::pair<EventSound, std::string>> expected = {
            {EventSound::NewUser, "sounds/newuser.wav"},
            {EventSound::RemovedUser, "sounds/removeduser.wav"},
            {EventSound::NewMessage, "sounds/newmessage.wav"},
            {EventSound::ServerLost, "sounds/serverlost.wav"},
            {EventSound::HotKeyPressed, "sounds/hotkeypressed.wav"},
        };
        for (const auto& [sound, name] : expected) {
            QCOMPARE(EventSoundSetting(settings, sound), name);
            const std::optional<WaveSound> wave = ReadWaveSound(fixture.DataFolder() / name, 10);
            QVERIFY(wave.has_value());
            QVERIFY(wave->samples.size() > 100 && wave->samples.size() < std::size_t(wave->rate)); // short
        }
        // The channel chat's sound is off until chosen.
        QCOMPARE(EventSoundSetting(settings, EventSound::ChannelMessage), std::string());
        settings.Set(setting::kNewUserSound, "");
        fixture.window.reset();
        fixture.MakeWindow();
        QCOMPARE(fixture.window->GetSettings().Get(setting::kNewUserSound), std::string());
    }
};

QTEST_MAIN(EventSoundsTest)
#include "EventSoundsTest.moc"
