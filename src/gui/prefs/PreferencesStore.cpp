#include "gui/prefs/PreferencesStore.h"

#include "settings/SettingsFile.h"

namespace parlavox {

PreferencesValues ReadPreferences(const CSettingsFile& settings, bool connected)
{
    PreferencesValues values;
    GeneralValues& general = values.general;
    general.nickname = settings.GetNickname();
    general.pushToTalk = settings.GetPushToTalk();
    settings.GetHotKey(general.hotKey);
    general.minimizeToTray = settings.GetMinimizeToTray();
    general.startMinimized = settings.GetStartMinimized();
    general.voiceActivated = settings.GetVoiceActivated();

    HostingValues& hosting = values.hosting;
    hosting.hostPort = OrDefault(settings.GetServerHostPort(), kDefaultHostPort);
    hosting.soundPort = OrDefault(settings.GetServerSoundPort(), kDefaultSoundPort);
    hosting.serverName = settings.GetServerName();
    hosting.serverPassword = settings.GetServerPassword();
    hosting.hostOnStartup = settings.GetHostOnStartup();
    hosting.mapPorts = settings.GetMapPorts();

    ClientValues& client = values.client;
    client.autoConnect = settings.GetAutoConnect();
    client.reconnect = settings.GetReconnect();
    client.port = OrDefault(settings.GetClientPort(), kDefaultClientPort);
    client.soundPort = OrDefault(settings.GetClientSoundPort(), kDefaultClientSoundPort);

    values.sound.connected = connected;
    if (!connected) {
        values.sound.outputSystem = settings.GetOutputSystem() == 2 ? 2 : 1;
        values.sound.outputDriver = settings.GetOutputDriver();
        values.sound.inputDriver = settings.GetInputDriver();
        values.sound.noiseSuppression = settings.GetNoiseSuppression();
        values.sound.echoCancellation = settings.GetEchoCancellation();
        values.sound.gainControl = settings.GetGainControl();
    }

    values.voice.connected = connected;
    values.voice.quality = KnownQualityOrMissing(settings.GetQuality());
    values.voice.bandMode = KnownBandModeOrMissing(settings.GetBandMode());

    EventValues& events = values.events;
    events.newUser = settings.GetNewUserSound();
    events.removedUser = settings.GetRemovedUserSound();
    events.serverLost = settings.GetServerLostSound();
    events.newMessage = settings.GetNewMessageSound();
    events.hotKeyPressed = settings.GetHotKeyPressedSound();

    values.advanced.mixerAutoSelect = settings.GetMixerAutoSelect();
    values.advanced.mixerSelectInput = settings.GetMixerSelectInput();
    return values;
}

bool WritePreferences(CSettingsFile& settings, const PreferencesValues& values, const PreferencesAppliers& appliers)
{
    settings.BeginBatch();
    const GeneralValues& general = values.general;
    settings.SetNickname(general.nickname);
    settings.SetPushToTalk(general.pushToTalk);
    settings.SetHotKey(general.hotKey);
    settings.SetMinimizeToTray(general.minimizeToTray);
    settings.SetStartMinimized(general.startMinimized);
    settings.SetVoiceActivated(general.voiceActivated);
    if (appliers.applyVoiceActivation) {
        appliers.applyVoiceActivation(general.voiceActivated);
    }
    if (appliers.applyPushToTalk) {
        appliers.applyPushToTalk(general.pushToTalk, general.hotKey);
    }

    const HostingValues& hosting = values.hosting;
    settings.SetServerHostPort(hosting.hostPort);
    settings.SetServerSoundPort(hosting.soundPort);
    settings.SetServerName(hosting.serverName);
    settings.SetServerPassword(hosting.serverPassword);
    settings.SetHostOnStartup(hosting.hostOnStartup);
    settings.SetMapPorts(hosting.mapPorts);

    const ClientValues& client = values.client;
    settings.SetAutoConnect(client.autoConnect);
    settings.SetReconnect(client.reconnect);
    settings.SetClientPort(client.port);
    settings.SetClientSoundPort(client.soundPort);

    // Decided by the page's state when it was filled: a connection that dropped meanwhile left
    // the page unfilled, and its defaults must not replace the stored drivers.
    if (!values.sound.connected) {
        settings.SetOutputSystem(values.sound.outputSystem == 2 ? 2 : 1);
        settings.SetOutputDriver(values.sound.outputDriver);
        settings.SetInputDriver(values.sound.inputDriver);
        settings.SetNoiseSuppression(values.sound.noiseSuppression);
        settings.SetEchoCancellation(values.sound.echoCancellation);
        settings.SetGainControl(values.sound.gainControl);
    }
    settings.SetQuality(values.voice.quality);
    settings.SetBandMode(values.voice.bandMode);

    const EventValues& events = values.events;
    settings.SetNewUserSound(events.newUser);
    settings.SetRemovedUserSound(events.removedUser);
    settings.SetNewMessageSound(events.newMessage);
    settings.SetServerLostSound(events.serverLost);
    settings.SetHotKeyPressedSound(events.hotKeyPressed);

    settings.SetMixerAutoSelect(values.advanced.mixerAutoSelect);
    settings.SetMixerSelectInput(values.advanced.mixerSelectInput);
    return settings.EndBatch();
}

} // namespace parlavox
