#pragma once

#include "settings/HotKey.h"

#include <cstdint>
#include <string>

namespace parlavox {

// The plain values of the Preferences pages. The main window fills them from the settings
// before the sheet is shown and writes them back after OK; the pages never touch the settings.

struct GeneralValues {
    std::string nickname;
    bool pushToTalk = false;
    HotKey hotKey;
    bool voiceActivated = false;
    bool minimizeToTray = false;
    bool startMinimized = false;
};

struct HostingValues {
    std::string serverName;
    std::string serverPassword;
    int32_t hostPort = 10300;
    int32_t soundPort = 10301;
    bool hostOnStartup = false;
    bool mapPorts = false;
    bool requireEncryption = false;
    bool hideAddresses = false;
};

struct ClientValues {
    bool autoConnect = false;
    bool reconnect = false;
    int32_t port = 0;
    int32_t soundPort = 0;
    bool encryptedOnly = false;
    bool voiceThroughServer = false;
};

struct SoundSystemValues {
    // A connection existed when the sheet was filled: the page only shows, and nothing of it is
    // written back, whatever happens to the connection meanwhile.
    bool connected = false;
    int32_t outputSystem = 1; // 1 ALSA, 2 JACK
    int32_t inputDriver = -1;
    int32_t outputDriver = -1;
    // The microphone's cleaning before the encoder and the voice gate, for the next connection.
    bool noiseSuppression = true;
    bool echoCancellation = true;
    bool gainControl = false;
};

struct VoiceQualityValues {
    bool connected = false;
    int32_t bandMode = 1; // 0..2 Speex, 3 Opus; -1: not stored
    int32_t quality = 4;  // -1: not stored
    // The Opus band mode.
    int32_t opusBitrate = 40000; // bits per second
    int32_t opusFrameMs = 20;    // 10 or 20
    bool music = false;          // "Music (no voice processing)"
};

struct EventValues {
    std::string newUser;
    std::string removedUser;
    std::string serverLost;
    std::string newMessage;
    std::string hotKeyPressed;
    std::string channelMessage;
};

struct AdvancedValues {
    bool mixerAutoSelect = false;
    int32_t mixerSelectInput = -1;
};

struct PreferencesValues {
    GeneralValues general;
    HostingValues hosting;
    ClientValues client;
    SoundSystemValues sound;
    VoiceQualityValues voice;
    EventValues events;
    AdvancedValues advanced;
};

} // namespace parlavox
