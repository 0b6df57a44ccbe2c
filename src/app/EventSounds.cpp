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
    bool (CSettingsFile::*set)(const std::string&);
};

constexpr std::array<DefaultSound, 5> kDefaultSounds = {{
    {EventSound::NewUser, "newuser.wav", &CSettingsFile::SetNewUserSound},
    {EventSound::RemovedUser, "removeduser.wav", &CSettingsFile::SetRemovedUserSound},
    {EventSound::NewMessage, "newmessage.wav", &CSettingsFile::SetNewMessageSound},
    {EventSound::ServerLost, "serverlost.wav", &CSettingsFile::SetServerLostSound},
    {EventSound::HotKeyPressed, "hotkeypressed.wav", &CSettingsFile::SetHotKeyPressedSound},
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
    switch (sound) {
    case EventSound::NewUser:
        return settings.GetNewUserSound();
    case EventSound::RemovedUser:
        return settings.GetRemovedUserSound();
    case EventSound::NewMessage:
        return settings.GetNewMessageSound();
    case EventSound::ServerLost:
        return settings.GetServerLostSound();
    case EventSound::HotKeyPressed:
        return settings.GetHotKeyPressedSound();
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
    if (m_player.Play(file, m_settings.GetOutputSystem(), m_settings.GetOutputDriver())) {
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
        (settings.*entry.set)(std::string(kSoundsFolder) + "/" + entry.name);
    }
    settings.EndBatch();
    return allWritten;
}

} // namespace parlavox
