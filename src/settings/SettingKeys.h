#pragma once

#include "settings/HostEntry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace parlavox {

// What a stored integer outside its setting's range reads as.
enum class OutOfRange {
    Default, // the setting's default, as a missing element does (a value the program cannot use)
    Clamp,   // the nearest bound (a position on a scale)
};

// One setting of the settings file: the element `element` in the section `section` below the
// root, its value type (bool, int32_t or std::string) and what a missing element reads as.
// CSettingsFile::Get and Set read and write every setting through its key.
template <typename T> struct SettingKey;

template <> struct SettingKey<bool> {
    const char* section;
    const char* element;
    bool defaultValue = false; // also for a text that is no truth value
};

template <> struct SettingKey<std::string> {
    const char* section;
    const char* element; // missing: the empty text
};

template <> struct SettingKey<int32_t> {
    // The value the old files (and the legacy import) store for "not set".
    static constexpr int32_t kStoredMissing = -1;

    const char* section;
    const char* element;
    int32_t defaultValue = 0;
    int32_t min = std::numeric_limits<int32_t>::min();
    int32_t max = std::numeric_limits<int32_t>::max();
    OutOfRange outOfRange = OutOfRange::Default;

    // The stored value as the program uses it; nullopt when it stands for the default: a stored
    // -1, or a value outside the range of an OutOfRange::Default setting.
    constexpr std::optional<int32_t> Known(int32_t stored) const
    {
        if (stored == kStoredMissing) {
            return std::nullopt;
        }
        if (stored >= min && stored <= max) {
            return stored;
        }
        if (outOfRange == OutOfRange::Clamp) {
            return std::clamp(stored, min, max);
        }
        return std::nullopt;
    }
    constexpr int32_t Bounded(int32_t stored) const { return Known(stored).value_or(defaultValue); }
};

using BoolSetting = SettingKey<bool>;
using IntSetting = SettingKey<int32_t>;
using TextSetting = SettingKey<std::string>;

// The settings of "Parlavox.xml", by section. The host lists, the hot key, the window placement
// and the protected server password have their own functions in CSettingsFile.
namespace setting {

constexpr int32_t kPortMax = 65535;

// general
inline constexpr TextSetting kNickname{"general", "nickname"};
inline constexpr BoolSetting kStartMinimized{"general", "start-minimized"};
inline constexpr BoolSetting kMinimizeToTray{"general", "minimize-to-tray"};
inline constexpr BoolSetting kPushToTalk{"general", "push-to-talk"};
inline constexpr BoolSetting kVoiceActivated{"general", "voice-activated"};
inline constexpr IntSetting kVoiceActivationLevel{.section = "general",
                                                  .element = "voice-activation-level",
                                                  .defaultValue = 10,
                                                  .min = 0,
                                                  .max = 20,
                                                  .outOfRange = OutOfRange::Clamp};

// hosting
inline constexpr TextSetting kServerName{"hosting", "server-name"};
inline constexpr IntSetting kServerHostPort{
    .section = "hosting", .element = "hostport", .defaultValue = kDefaultHostPort, .min = 0, .max = kPortMax};
inline constexpr IntSetting kServerSoundPort{.section = "hosting",
                                             .element = "soundport",
                                             .defaultValue = kDefaultSoundPort,
                                             .min = 0,
                                             .max = kPortMax};
inline constexpr BoolSetting kHostOnStartup{"hosting", "host-on-startup"};
// Open the host and sound ports on the router while hosting.
inline constexpr BoolSetting kMapPorts{"hosting", "map-ports"};
// The hosted server refuses clients that do not encrypt the connection.
inline constexpr BoolSetting kRequireEncryption{"hosting", "require-encryption"};
// The hosted server announces no user's address: all voice goes through it.
inline constexpr BoolSetting kHideAddresses{"hosting", "hide-addresses"};

// client (port 0: any free port)
inline constexpr IntSetting kClientPort{
    .section = "client", .element = "port", .defaultValue = 0, .min = 0, .max = kPortMax};
inline constexpr IntSetting kClientSoundPort{
    .section = "client", .element = "soundport", .defaultValue = 0, .min = 0, .max = kPortMax};
inline constexpr BoolSetting kAutoConnect{"client", "auto-connect"};
inline constexpr BoolSetting kReconnect{"client", "reconnect"};
// Connect only to servers that offer encryption.
inline constexpr BoolSetting kEncryptedOnly{"client", "encrypted-only"};
// My voice goes to everybody through the server, and the server tells nobody my address.
inline constexpr BoolSetting kVoiceThroughServer{"client", "voice-through-server"};

// soundsystem
// 1 ALSA, 2 JACK.
inline constexpr IntSetting kOutputSystem{
    .section = "soundsystem", .element = "output-system", .defaultValue = 1, .min = 1, .max = 2};
// Indexes into the system's device list; 0 is its first device.
inline constexpr IntSetting kInputDriver{
    .section = "soundsystem", .element = "input-driver", .defaultValue = 0, .min = 0};
inline constexpr IntSetting kOutputDriver{
    .section = "soundsystem", .element = "output-driver", .defaultValue = 0, .min = 0};
// The microphone's cleaning before the encoder and the voice gate.
inline constexpr BoolSetting kNoiseSuppression{"soundsystem", "noise-suppression", true};
inline constexpr BoolSetting kEchoCancellation{"soundsystem", "echo-cancellation", true};
inline constexpr BoolSetting kGainControl{"soundsystem", "gain-control", false};
inline constexpr IntSetting kMasterVolume{.section = "soundsystem",
                                          .element = "volume",
                                          .defaultValue = 127,
                                          .min = 0,
                                          .max = 255,
                                          .outOfRange = OutOfRange::Clamp};

// compression: the band modes and qualities the codec has; anything else reads as the default,
// so a band mode the codec lacks never gives a sample rate of 0.
// 0..2 the Speex band modes, 3 Opus at 48 kHz (our clients' extension; Speex for plain peers).
inline constexpr IntSetting kBandMode{
    .section = "compression", .element = "bandmode", .defaultValue = 1, .min = 0, .max = 3};
inline constexpr IntSetting kQuality{
    .section = "compression", .element = "quality", .defaultValue = 4, .min = 1, .max = 10};
// The Opus band mode: bits per second, frame duration (10 or 20 ms; any other reads as 20) and
// music (the codec's music mode, no cleaning of the microphone).
inline constexpr IntSetting kOpusBitrate{.section = "compression",
                                         .element = "opus-bitrate",
                                         .defaultValue = 40000,
                                         .min = 16000,
                                         .max = 128000,
                                         .outOfRange = OutOfRange::Clamp};
inline constexpr IntSetting kOpusFrameMs{
    .section = "compression", .element = "opus-frame-ms", .defaultValue = 20, .min = 10, .max = 20};
inline constexpr BoolSetting kMusicMode{"compression", "music-mode", false};

// events: sound files, relative to the data folder or absolute
inline constexpr TextSetting kNewUserSound{"events", "newuser"};
inline constexpr TextSetting kNewMessageSound{"events", "newmessage"};
inline constexpr TextSetting kRemovedUserSound{"events", "removeduser"};
inline constexpr TextSetting kServerLostSound{"events", "serverlost"};
inline constexpr TextSetting kUserReturnedSound{"events",
                                                "userreturned"}; // the legacy import's; nothing reads it
inline constexpr TextSetting kHotKeyPressedSound{"events", "hotkeypressed"};
// A line in my channel's chat; empty (silence) until the user picks a file.
inline constexpr TextSetting kChannelMessageSound{"events", "channelmessage"};

// advanced
inline constexpr BoolSetting kMixerAutoSelect{"advanced", "mixer-auto-select"};
// The mixer input chosen while talking; -1: the one selected when talking starts.
inline constexpr IntSetting kMixerSelectInput{
    .section = "advanced", .element = "mixer-select-input", .defaultValue = -1};

// Every setting of the table, for the code that goes over all of them (the tests).
inline constexpr std::array kBoolSettings{
    &kStartMinimized,   &kMinimizeToTray,    &kPushToTalk,  &kVoiceActivated,  &kHostOnStartup,
    &kMapPorts,         &kRequireEncryption, &kAutoConnect, &kReconnect,       &kEncryptedOnly,
    &kNoiseSuppression, &kEchoCancellation,  &kGainControl, &kMixerAutoSelect, &kMusicMode,
    &kHideAddresses,    &kVoiceThroughServer};
inline constexpr std::array kIntSettings{
    &kVoiceActivationLevel, &kServerHostPort, &kServerSoundPort, &kClientPort,
    &kClientSoundPort,      &kOutputSystem,   &kInputDriver,     &kOutputDriver,
    &kMasterVolume,         &kBandMode,       &kQuality,         &kMixerSelectInput,
    &kOpusBitrate,          &kOpusFrameMs};
inline constexpr std::array kTextSettings{&kNickname,          &kServerName,         &kNewUserSound,
                                          &kNewMessageSound,   &kRemovedUserSound,   &kServerLostSound,
                                          &kUserReturnedSound, &kHotKeyPressedSound, &kChannelMessageSound};

} // namespace setting

} // namespace parlavox
