#include "app/EventSounds.h"

#include <QFile>

#include <array>
#include <system_error>

#include "settings/SettingsFile.h"

// The sounds are compiled into this static library; a program that links it does not run the
// library's resource initialiser by itself.
static void InitAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace parlavox {

namespace {

struct DefaultSound {
    EventSound sound;
    const char* name; // the file's name in the resources and in the data folder's "sounds"
    const TextSetting* key;
};

constexpr std::array<DefaultSound, 5> kDefaultSounds = {{
    {EventSound::NewUser, "newuser.wav", &setting::kNewUserSound},
    {EventSound::RemovedUser, "removeduser.wav", &setting::kRemovedUserSound},
    {EventSound::NewMessage, "newmessage.wav", &setting::kNewMessageSound},
    {EventSound::ServerLost, "serverlost.wav", &setting::kServerLostSound},
    {EventSound::HotKeyPressed, "hotkeypressed.wav", &setting::kHotKeyPressedSound},
}};

constexpr const char* kSoundsFolder = "sounds";

// Writes the resource's bytes to `target` unless a file is there already.
bool WriteDefaultSound(const char* name, const std::filesystem::path& target)
{
    std::error_code error;
    if (std::filesystem::exists(target, error)) {
        return true;
    }
    InitAppResources();
    QFile source(QStringLiteral(":/parlavox/sounds/") + QString::fromLatin1(name));
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = source.readAll();
    QFile file(QString::fromStdString(target.string()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

std::string EventSoundSetting(const CSettingsFile& settings, EventSound sound)
{
    // Off until chosen: no default sound is installed for it.
    if (sound == EventSound::ChannelMessage) {
        return settings.Get(setting::kChannelMessageSound);
    }
    for (const DefaultSound& entry : kDefaultSounds) {
        if (entry.sound == sound) {
            return settings.Get(*entry.key);
        }
    }
    return {};
}

CEventSounds::CEventSounds(const CSettingsFile& settings, std::filesystem::path dataFolder,
                           std::shared_ptr<IDeviceBackend> device)
    : m_settings(settings), m_dataFolder(std::move(dataFolder)), m_player(std::move(device))
{
    m_idleCheck.setInterval(kIdleCheckMs);
    QObject::connect(&m_idleCheck, &QTimer::timeout, &m_idleCheck, [this] {
        if (m_player.CloseIfIdle()) {
            m_idleCheck.stop();
        }
    });
}

std::filesystem::path CEventSounds::FileOf(EventSound sound) const
{
    const std::filesystem::path name = EventSoundSetting(m_settings, sound);
    if (name.empty()) {
        return {};
    }
    return name.is_absolute() ? name : m_dataFolder / name;
}

void CEventSounds::Play(EventSound sound)
{
    const std::filesystem::path file = FileOf(sound);
    if (file.empty()) {
        return;
    }
    if (m_player.Play(file, m_settings.Get(setting::kOutputSystem), m_settings.Get(setting::kOutputDriver))) {
        m_idleCheck.start();
    }
}

bool InstallDefaultEventSounds(CSettingsFile& settings, const std::filesystem::path& dataFolder)
{
    std::error_code error;
    std::filesystem::create_directories(dataFolder / kSoundsFolder, error);
    bool allWritten = true;
    settings.BeginBatch(); // the settings are saved once, after the last sound
    for (const DefaultSound& entry : kDefaultSounds) {
        if (!EventSoundSetting(settings, entry.sound).empty()) {
            continue; // chosen already (the legacy import)
        }
        if (!WriteDefaultSound(entry.name, dataFolder / kSoundsFolder / entry.name)) {
            allWritten = false;
            continue;
        }
        settings.Set(*entry.key, std::string(kSoundsFolder) + "/" + entry.name);
    }
    // A failed save is told by the settings' save-failure listener, as for every setting.
    static_cast<void>(settings.EndBatch());
    return allWritten;
}

} // namespace parlavox
