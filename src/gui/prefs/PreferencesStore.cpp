/*
 * Copies the preference values from the settings into PreferencesValues and back. The plain groups
 * are each listed once in a template that passes pairs of setting and field to a function object;
 * SettingReader and SettingWriter are the two objects, so both directions use the same pairs. The
 * sound and voice values are handled by hand in ReadPreferences and WritePreferences, as they need
 * conditions, fallbacks or limits. Writing happens inside one batch, whose end gives the result.
 */
#include "gui/prefs/PreferencesStore.h"

#include "settings/SettingsFile.h"

namespace parlavox {

namespace {

// The two values stored in their own way (the hot key as several elements, the password
// protected), named in the lists below as any other setting.
struct HotKeySetting {};
struct ServerPasswordSetting {};

// The pages' values and their settings, in the settings' order. `each(setting, field)` reads
// or writes one; the sound system's and the codec's values, stored only in some states, are
// not listed.
template <typename General, typename Each> void EachGeneral(General& general, Each each)
{
    // `General` is deduced as a const type when writing and as a plain one when reading, which
    // lets one list serve both directions. A pair added here is read and written without further
    // code.
    each(setting::kNickname, general.nickname);
    each(setting::kPushToTalk, general.pushToTalk);
    each(HotKeySetting{}, general.hotKey);
    each(setting::kMinimizeToTray, general.minimizeToTray);
    each(setting::kStartMinimized, general.startMinimized);
    each(setting::kVoiceActivated, general.voiceActivated);
}

template <typename Hosting, typename Each> void EachHosting(Hosting& hosting, Each each)
{
    each(setting::kServerHostPort, hosting.hostPort);
    each(setting::kServerSoundPort, hosting.soundPort);
    each(setting::kServerName, hosting.serverName);
    each(ServerPasswordSetting{}, hosting.serverPassword);
    each(setting::kHostOnStartup, hosting.hostOnStartup);
    each(setting::kMapPorts, hosting.mapPorts);
    each(setting::kRequireEncryption, hosting.requireEncryption);
    each(setting::kHideAddresses, hosting.hideAddresses);
}

template <typename Client, typename Each> void EachClient(Client& client, Each each)
{
    each(setting::kAutoConnect, client.autoConnect);
    each(setting::kReconnect, client.reconnect);
    each(setting::kEncryptedOnly, client.encryptedOnly);
    each(setting::kClientPort, client.port);
    each(setting::kClientSoundPort, client.soundPort);
    each(setting::kVoiceThroughServer, client.voiceThroughServer);
}

template <typename Events, typename Each> void EachEvent(Events& events, Each each)
{
    each(setting::kNewUserSound, events.newUser);
    each(setting::kRemovedUserSound, events.removedUser);
    each(setting::kNewMessageSound, events.newMessage);
    each(setting::kServerLostSound, events.serverLost);
    each(setting::kHotKeyPressedSound, events.hotKeyPressed);
    each(setting::kChannelMessageSound, events.channelMessage);
}

template <typename Advanced, typename Each> void EachAdvanced(Advanced& advanced, Each each)
{
    each(setting::kMixerAutoSelect, advanced.mixerAutoSelect);
    each(setting::kMixerSelectInput, advanced.mixerSelectInput);
}

// The overloads for the two tag types are not templates, so they win over the general operator()
// when both match exactly. Without them the tags would be passed to Get, as if they were keys of
// the settings.
struct SettingReader {
    const CSettingsFile& settings;

    template <typename Setting, typename Field> void operator()(const Setting& key, Field& field) const
    {
        field = settings.Get(key);
    }
    void operator()(HotKeySetting, HotKey& hotKey) const { settings.GetHotKey(hotKey); }
    void operator()(ServerPasswordSetting, std::string& password) const
    {
        password = settings.GetServerPassword();
    }
};

// The mirror of SettingReader, with the same choice of overload. The fields arrive as const,
// because WritePreferences takes the values by const reference.
struct SettingWriter {
    CSettingsFile& settings;

    template <typename Setting, typename Field> void operator()(const Setting& key, const Field& field) const
    {
        settings.Set(key, field);
    }
    void operator()(HotKeySetting, const HotKey& hotKey) const { settings.SetHotKey(hotKey); }
    void operator()(ServerPasswordSetting, const std::string& password) const
    {
        // A password that cannot be protected keeps the stored one; the other values are
        // still saved, as they always were.
        static_cast<void>(settings.SetServerPassword(password));
    }
};

} // namespace

PreferencesValues ReadPreferences(const CSettingsFile& settings, bool connected)
{
    // Starts with the defaults of the structs. When connected, the sound fields below keep them:
    // output system 1, both drivers -1.
    PreferencesValues values;
    const SettingReader read{settings};
    EachGeneral(values.general, read);
    EachHosting(values.hosting, read);
    EachClient(values.client, read);

    values.sound.connected = connected;
    if (!connected) {
        values.sound.outputSystem = settings.Get(setting::kOutputSystem);
        // A missing driver becomes -1, which the sound page turns into the first entry of its
        // list.
        values.sound.outputDriver = settings.Find(setting::kOutputDriver).value_or(-1);
        values.sound.inputDriver = settings.Find(setting::kInputDriver).value_or(-1);
        values.sound.noiseSuppression = settings.Get(setting::kNoiseSuppression);
        values.sound.echoCancellation = settings.Get(setting::kEchoCancellation);
        values.sound.gainControl = settings.Get(setting::kGainControl);
    }

    // Unlike the sound values, these are read in both states, and the flag is passed on to the
    // page. A missing quality or band mode replaces the struct's default with -1.
    values.voice.connected = connected;
    values.voice.quality = settings.Find(setting::kQuality).value_or(-1);
    values.voice.bandMode = settings.Find(setting::kBandMode).value_or(-1);
    values.voice.opusBitrate = settings.Get(setting::kOpusBitrate);
    // Anything but 10 becomes 20, so a stored 40 is shown as 20.
    values.voice.opusFrameMs = settings.Get(setting::kOpusFrameMs) == 10 ? 10 : 20;
    values.voice.music = settings.Get(setting::kMusicMode);

    EachEvent(values.events, read);
    EachAdvanced(values.advanced, read);
    return values;
}

Result<void> WritePreferences(CSettingsFile& settings, const PreferencesValues& values,
                              const PreferencesAppliers& appliers)
{
    // No return stands between this call and EndBatch below; keep it so, or the batch would stay
    // open and its result would never be checked.
    settings.BeginBatch();
    const SettingWriter write{settings};
    const GeneralValues& general = values.general;
    EachGeneral(general, write);
    // Both appliers are optional, and calling an empty std::function would throw. They run before
    // the save, so they are called whether or not EndBatch succeeds later.
    if (appliers.applyVoiceActivation) {
        appliers.applyVoiceActivation(general.voiceActivated);
    }
    if (appliers.applyPushToTalk) {
        appliers.applyPushToTalk(general.pushToTalk, general.hotKey);
    }
    EachHosting(values.hosting, write);
    EachClient(values.client, write);

    // Decided by the page's state when it was filled: a connection that dropped meanwhile left
    // the page unfilled, and its defaults must not replace the stored drivers.
    if (!values.sound.connected) {
        // Any system other than 2 is stored as 1, for example 0 becomes 1.
        settings.Set(setting::kOutputSystem, values.sound.outputSystem == 2 ? 2 : 1);
        settings.Set(setting::kOutputDriver, values.sound.outputDriver);
        settings.Set(setting::kInputDriver, values.sound.inputDriver);
        settings.Set(setting::kNoiseSuppression, values.sound.noiseSuppression);
        settings.Set(setting::kEchoCancellation, values.sound.echoCancellation);
        settings.Set(setting::kGainControl, values.sound.gainControl);
    }
    // Written whatever values.voice.connected says, because these fields were also read from the
    // settings while connected.
    settings.Set(setting::kQuality, values.voice.quality);
    settings.Set(setting::kBandMode, values.voice.bandMode);
    settings.Set(setting::kOpusBitrate, values.voice.opusBitrate);
    settings.Set(setting::kOpusFrameMs, values.voice.opusFrameMs);
    settings.Set(setting::kMusicMode, values.voice.music);

    EachEvent(values.events, write);
    EachAdvanced(values.advanced, write);
    // The failure carries two texts: the full sentence with the cause appended, and the bare
    // cause. The values have been set by then and the appliers called; neither is undone here.
    if (const Result<void> saved = settings.EndBatch(); !saved) {
        return Failure{"The preferences could not be saved: " + saved.GetFailure().message,
                       saved.GetFailure().message};
    }
    return {};
}

} // namespace parlavox
