/*
 * Carries the values of an old INI file into the settings object and then deletes the INI file.
 * ImportLegacySettings opens the file, lets ImportValues copy the values, and takes the result of
 * SetVersion as the word on whether they were saved. The order matters: the INI file is removed
 * only after that save has succeeded, so an import that failed to save can be run again from the
 * same source.
 */
#include "settings/LegacyImport.h"

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <system_error>

namespace parlavox {

namespace {

std::string Numbered(const char* base, int32_t index)
{
    return std::string(base).append(std::to_string(index));
}

void ImportLatestHosts(const CIniFile& ini, CSettingsFile& settings)
{
    const char* section = "Latest hosts";
    // The spellings `LastestCount` and `LastestServerPassword`, like `Compresssion` further on,
    // are lookup keys: a value is found only under these letters, and another spelling would
    // quietly give the default.
    const int32_t count = std::min(ini.ReadInteger(section, "LastestCount", 0), kMaxImportedLatestHosts);
    // Runs from the highest number down, so LatestHost0 is added last; a count of 3 gives the
    // order 2, 1, 0. A missing, zero or negative count adds nothing.
    for (int32_t n = count - 1; n >= 0; --n) {
        HostEntry host;
        host.address = ini.ReadString(section, Numbered("LatestHost", n), "");
        host.port = ini.ReadInteger(section, Numbered("LatestHostPort", n), -1);
        host.soundport = ini.ReadInteger(section, Numbered("LatestHostSoundPort", n), -1);
        host.password = ini.ReadString(section, Numbered("LastestServerPassword", n), "");
        settings.AddLatestHost(host);
    }
}

// Every value in the order the earlier program's import wrote them; each write saves the file,
// and a failed save is caught up by the final one.
void ImportValues(const CIniFile& ini, CSettingsFile& settings)
{
    // A number missing from the file is handed on as -1 and a missing text as an empty string, so
    // these calls overwrite the settings whether or not the file holds the value.
    settings.Set(setting::kAutoConnect, ini.ReadBoolean("Client settings", "AutoConnectLatest", false));
    settings.Set(setting::kBandMode, ini.ReadInteger("Compresssion", "BandMode", -1));
    settings.Set(setting::kClientPort, ini.ReadInteger("Client settings", "ClientPort", -1));
    settings.Set(setting::kClientSoundPort, ini.ReadInteger("Client settings", "ClientSoundPort", -1));
    settings.Set(setting::kQuality, ini.ReadInteger("Compresssion", "Quality", -1));
    settings.Set(setting::kHotKeyPressedSound, ini.ReadString("Events", "HotKeyPath", ""));
    settings.Set(setting::kNewMessageSound, ini.ReadString("Events", "NewMessagePath", ""));
    settings.Set(setting::kNewUserSound, ini.ReadString("Events", "NewUserPath", ""));
    settings.Set(setting::kRemovedUserSound, ini.ReadString("Events", "RemovedUserPath", ""));
    settings.Set(setting::kServerLostSound, ini.ReadString("Events", "ServerLostPath", ""));
    settings.Set(setting::kUserReturnedSound, ini.ReadString("Events", "UserReturnedPath", ""));
    settings.Set(setting::kHostOnStartup, ini.ReadBoolean("Hosting", "HostOnStartUp", false));
    settings.Set(setting::kServerHostPort, ini.ReadInteger("Hosting", "HostPort", -1));
    settings.Set(setting::kServerSoundPort, ini.ReadInteger("Hosting", "SoundPort", -1));

    HotKey hotKey;
    hotKey.win = ini.ReadBoolean("General", "WinKey", false);
    hotKey.ctrl = ini.ReadBoolean("General", "CtrlKey", false);
    hotKey.alt = ini.ReadBoolean("General", "AltKey", false);
    hotKey.shift = ini.ReadBoolean("General", "ShiftKey", false);
    const int32_t key = ini.ReadInteger("General", "Key", -1);
    // A missing key code reads as -1 and becomes 0, which HotKey takes as modifiers only. With
    // CtrlKey=1 and no Key the result is Ctrl alone; with none of the five values it is the empty
    // combination.
    hotKey.key = key == -1 ? 0 : key;
    settings.SetHotKey(hotKey);

    ImportLatestHosts(ini, settings);

    settings.Set(setting::kMinimizeToTray, ini.ReadBoolean("General", "MinToTray", false));
    settings.Set(setting::kNickname, ini.ReadString("General", "Nickname", ""));
    settings.Set(setting::kPushToTalk, ini.ReadBoolean("General", "PushToTalk", false));
    settings.Set(setting::kReconnect, ini.ReadBoolean("Client settings", "AutoReconnect", false));
    settings.Set(setting::kServerName, ini.ReadString("Hosting", "ServerName", ""));
    // A password that cannot be protected is not imported; the rest goes on, as it always has.
    static_cast<void>(settings.SetServerPassword(ini.ReadString("Hosting", "ServerPassword", "")));
    settings.Set(setting::kInputDriver, ini.ReadInteger("Sound System", "SoundInputDriver", -1));
    settings.Set(setting::kOutputDriver, ini.ReadInteger("Sound System", "SoundOutputDriver", -1));
    settings.Set(setting::kOutputSystem, ini.ReadInteger("Sound System", "SoundOutputSystem", -1));
    settings.Set(setting::kMasterVolume, ini.ReadInteger("Sound System", "SoundOutputVolume", -1));
    settings.Set(setting::kStartMinimized, ini.ReadBoolean("General", "StartMinimized", false));
    settings.Set(setting::kVoiceActivated, ini.ReadBoolean("General", "VoiceActivated", false));
    settings.Set(setting::kVoiceActivationLevel, ini.ReadInteger("General", "VoiceActivationLevel", -1));

    // A placement without a size (the section is missing) would move the window nowhere sensible;
    // the window then keeps the position it is given by default.
    const char* placement = "Parlavox settingsfile";
    const int32_t width = ini.ReadInteger(placement, "width", -1);
    const int32_t height = ini.ReadInteger(placement, "height", -1);
    // Both sizes must be present and not negative: width=800 without a height reads as 800 and -1,
    // and no placement is set. A missing left or top does not prevent the call and goes in as -1.
    if (width >= 0 && height >= 0) {
        settings.SetWindowPlacement(ini.ReadInteger(placement, "left", -1),
                                    ini.ReadInteger(placement, "top", -1), width, height);
    }
}

} // namespace

Result<void> ImportLegacySettings(CSettingsFile& settings, const std::filesystem::path& iniFile)
{
    {
        const CIniFile ini(iniFile);
        // The constructor has already read the file, so a refusal here comes before any setting is
        // changed. A missing file counts as readable, and the import then runs on defaults alone.
        if (!ini.IsReadable()) {
            return Failure{"The legacy settings file \"" + iniFile.string() + "\" cannot be read"};
        }
        ImportValues(ini, settings);
    }
    if (const Result<void> saved = settings.SetVersion(); !saved) {
        return Failure{"The imported settings could not be saved: " + saved.GetFailure().message,
                       saved.GetFailure().message};
    }
    std::error_code ec;
    // remove returns false with `ec` clear when the file does not exist, and that counts as
    // success. When a real error is reported, the imported settings are already saved.
    if (!std::filesystem::remove(iniFile, ec) && ec) {
        return Failure{"The legacy settings file \"" + iniFile.string() +
                           "\" could not be deleted: " + ec.message(),
                       ec.message()};
    }
    return {};
}

} // namespace parlavox
