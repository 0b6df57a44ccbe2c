#include "gui/prefs/PreferencesStore.h"

#include "settings/SettingsFile.h"

namespace parlavox {

PreferencesValues ReadPreferences(const CSettingsFile& settings, bool connected)
{
    PreferencesValues values;
    GeneralValues& general = values.general;
    general.nickname = settings.Get(setting::kNickname);
    general.pushToTalk = settings.Get(setting::kPushToTalk);
    settings.GetHotKey(general.hotKey);
    general.minimizeToTray = settings.Get(setting::kMinimizeToTray);
    general.startMinimized = settings.Get(setting::kStartMinimized);
    general.voiceActivated = settings.Get(setting::kVoiceActivated);

    HostingValues& hosting = values.hosting;
    hosting.hostPort = settings.Get(setting::kServerHostPort);
    hosting.soundPort = settings.Get(setting::kServerSoundPort);
    hosting.serverName = settings.Get(setting::kServerName);
    hosting.serverPassword = settings.GetServerPassword();
    hosting.hostOnStartup = settings.Get(setting::kHostOnStartup);
    hosting.mapPorts = settings.Get(setting::kMapPorts);

    ClientValues& client = values.client;
    client.autoConnect = settings.Get(setting::kAutoConnect);
    client.reconnect = settings.Get(setting::kReconnect);
    client.port = settings.Get(setting::kClientPort);
    client.soundPort = settings.Get(setting::kClientSoundPort);

    values.sound.connected = connected;
    if (!connected) {
        values.sound.outputSystem = settings.Get(setting::kOutputSystem);
        values.sound.outputDriver = settings.Find(setting::kOutputDriver).value_or(-1);
        values.sound.inputDriver = settings.Find(setting::kInputDriver).value_or(-1);
        values.sound.noiseSuppression = settings.Get(setting::kNoiseSuppression);
        values.sound.echoCancellation = settings.Get(setting::kEchoCancellation);
        values.sound.gainControl = settings.Get(setting::kGainControl);
    }

    values.voice.connected = connected;
    values.voice.quality = settings.Find(setting::kQuality).value_or(-1);
    values.voice.bandMode = settings.Find(setting::kBandMode).value_or(-1);

    EventValues& events = values.events;
    events.newUser = settings.Get(setting::kNewUserSound);
    events.removedUser = settings.Get(setting::kRemovedUserSound);
    events.serverLost = settings.Get(setting::kServerLostSound);
    events.newMessage = settings.Get(setting::kNewMessageSound);
    events.hotKeyPressed = settings.Get(setting::kHotKeyPressedSound);

    values.advanced.mixerAutoSelect = settings.Get(setting::kMixerAutoSelect);
    values.advanced.mixerSelectInput = settings.Get(setting::kMixerSelectInput);
    return values;
}

bool WritePreferences(CSettingsFile& settings, const PreferencesValues& values, const PreferencesAppliers& appliers)
{
    settings.BeginBatch();
    const GeneralValues& general = values.general;
    settings.Set(setting::kNickname, general.nickname);
    settings.Set(setting::kPushToTalk, general.pushToTalk);
    settings.SetHotKey(general.hotKey);
    settings.Set(setting::kMinimizeToTray, general.minimizeToTray);
    settings.Set(setting::kStartMinimized, general.startMinimized);
    settings.Set(setting::kVoiceActivated, general.voiceActivated);
    if (appliers.applyVoiceActivation) {
        appliers.applyVoiceActivation(general.voiceActivated);
    }
    if (appliers.applyPushToTalk) {
        appliers.applyPushToTalk(general.pushToTalk, general.hotKey);
    }

    const HostingValues& hosting = values.hosting;
    settings.Set(setting::kServerHostPort, hosting.hostPort);
    settings.Set(setting::kServerSoundPort, hosting.soundPort);
    settings.Set(setting::kServerName, hosting.serverName);
    settings.SetServerPassword(hosting.serverPassword);
    settings.Set(setting::kHostOnStartup, hosting.hostOnStartup);
    settings.Set(setting::kMapPorts, hosting.mapPorts);

    const ClientValues& client = values.client;
    settings.Set(setting::kAutoConnect, client.autoConnect);
    settings.Set(setting::kReconnect, client.reconnect);
    settings.Set(setting::kClientPort, client.port);
    settings.Set(setting::kClientSoundPort, client.soundPort);

    // Decided by the page's state when it was filled: a connection that dropped meanwhile left
    // the page unfilled, and its defaults must not replace the stored drivers.
    if (!values.sound.connected) {
        settings.Set(setting::kOutputSystem, values.sound.outputSystem == 2 ? 2 : 1);
        settings.Set(setting::kOutputDriver, values.sound.outputDriver);
        settings.Set(setting::kInputDriver, values.sound.inputDriver);
        settings.Set(setting::kNoiseSuppression, values.sound.noiseSuppression);
        settings.Set(setting::kEchoCancellation, values.sound.echoCancellation);
        settings.Set(setting::kGainControl, values.sound.gainControl);
    }
    settings.Set(setting::kQuality, values.voice.quality);
    settings.Set(setting::kBandMode, values.voice.bandMode);

    const EventValues& events = values.events;
    settings.Set(setting::kNewUserSound, events.newUser);
    settings.Set(setting::kRemovedUserSound, events.removedUser);
    settings.Set(setting::kNewMessageSound, events.newMessage);
    settings.Set(setting::kServerLostSound, events.serverLost);
    settings.Set(setting::kHotKeyPressedSound, events.hotKeyPressed);

    settings.Set(setting::kMixerAutoSelect, values.advanced.mixerAutoSelect);
    settings.Set(setting::kMixerSelectInput, values.advanced.mixerSelectInput);
    return settings.EndBatch();
}

} // namespace parlavox
