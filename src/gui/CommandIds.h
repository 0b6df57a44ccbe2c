#pragma once

namespace parlavox {

// The commands of the main window: its menu, toolbar, accelerators and context menus. The
// numbers are the program's command ids; tests and the command-state rules use them.
enum CommandId : int {
    ID_NONE = 0,
    ID_CONNECT = 130, // Connect / Disconnect
    ID_MANUAL = 133,
    ID_ABOUT = 134,
    ID_PREFERENCES = 135,
    ID_EXIT = 136,
    ID_HOSTING = 137, // Start / Stop hosting
    ID_USER_INFO = 142,
    ID_MUTE = 143,
    ID_CREATE_CHANNEL = 144,
    ID_JOIN_CHANNEL = 145,
    ID_MESSAGES = 147,
    ID_MUTE_ALL = 149,
    ID_FORWARD = 151,
    ID_VOLUME = 152,
    ID_CHANGE_NICK = 157,
    ID_CHANNEL_INFO = 158,
    ID_CHANGE_STATUS = 170,
    ID_READ_STATUS = 171,
    ID_KICK = 173,
    ID_PUSH_TO_TALK = 176,
    ID_VOICE_ACTIVATED = 177,
    ID_WEBSITE = 178,
    ID_HOST_MANAGER = 32788,
    ID_IP_ADDRESS = 32791,
    ID_SERVER_MESSAGES = 32800, // what the servers said about themselves, to read again
    // The admin's commands, on a server that offers the admin extension.
    ID_ADMIN_LOGIN = 32801,
    ID_KICK_BAN = 32802,
    ID_DELETE_CHANNEL = 32803,
};

// The text of the status-bar pane before the first statistics tick.
inline constexpr const char* kInitialStatisticsText = "RX: 0.00KB TX: 0.00KB";

// The prompt of a command: what the status bar shows while its menu item is highlighted and
// what its toolbar button's tooltip says. Null for an id without one.
const char* CommandPrompt(int id);

} // namespace parlavox
