#pragma once

#include <array>
#include <span>
#include <vector>

#include "app/CommandRules.h"
#include "gui/Pictures.h"

namespace parlavox {

// The commands of the main window, in the order of the menus. Tests and the window name a
// command by its id; each has one row in the command table.
enum CommandId : int {
    ID_NONE = 0, // no command; a separator in a list of commands
    // File
    ID_HOST_MANAGER,
    ID_HOSTING,         // Start / Stop hosting
    ID_CONNECT,         // Connect / Disconnect
    ID_SERVER_MESSAGES, // what the servers said about themselves, to read again
    ID_PREFERENCES,
    ID_EXIT,
    // Me
    ID_CHANGE_NICK,
    ID_CHANGE_STATUS,
    ID_PUSH_TO_TALK,
    ID_VOICE_ACTIVATED,
    ID_ADMIN_LOGIN, // the admin's commands need a server that offers the admin extension
    // Users
    ID_USER_INFO,
    ID_MESSAGES,
    ID_FORWARD,
    ID_MUTE,
    ID_VOLUME,
    ID_READ_STATUS,
    ID_KICK,
    ID_KICK_BAN,
    // Channels
    ID_CREATE_CHANNEL,
    ID_JOIN_CHANNEL,
    ID_CHANNEL_INFO,
    ID_DELETE_CHANNEL,
    ID_MUTE_ALL,
    // Help
    ID_MANUAL,
    ID_WEBSITE,
    ID_IP_ADDRESS,
    ID_ABOUT,
};

// Where a command stands. The Users and the Channels menu are also the tree's context menus, of
// a user item and of a channel item; the tray is the menu of the icon in the notification area.
enum class CommandPlace { None, FileMenu, MeMenu, UsersMenu, ChannelsMenu, HelpMenu, ToolBar, Tray };

// A command's spot in one place: item `order` of group `group`. The items of a place stand by
// group, then by order; a separator stands between two groups.
struct CommandSpot {
    CommandPlace place = CommandPlace::None;
    int group = 0;
    int order = 0;
};

// One command, whole: what it shows, the rule of its state and where it stands. What it does is
// the window's (CMainDlg::HandlerOf).
struct CommandRow {
    CommandId id = ID_NONE;
    // The menu text; after a tab the key that runs the command, as the menu shows it. The key is
    // written only there: the shortcut is read from it.
    const char* text = "";
    // Shown instead of the text while the rule says so; null for none.
    const char* alternateText = nullptr;
    // What the status bar says while the item is highlighted, and the toolbar button's tooltip;
    // null for none.
    const char* statusTip = nullptr;
    CommandIconName icon = {}; // none: the command has no icon (only toolbar buttons show one)
    bool checkable = false;    // the menu item has room for a check mark
    CommandRule rule = rules::Always;
    CommandSpot spots[3] = {};
};

// The menus of the window's bar, left to right.
struct MenuOfBar {
    CommandPlace place;
    const char* title;
};
inline constexpr std::array<MenuOfBar, 5> kMenuBar{{{CommandPlace::FileMenu, "&File"},
                                                    {CommandPlace::MeMenu, "&Me"},
                                                    {CommandPlace::UsersMenu, "&Users"},
                                                    {CommandPlace::ChannelsMenu, "&Channels"},
                                                    {CommandPlace::HelpMenu, "&Help"}}};

// Every command of the window.
std::span<const CommandRow> CommandTable();
// The row of `id`; null for an id without one.
const CommandRow* FindCommandRow(int id);
// The state of command `id` under its rule; unknown ids are enabled with no mark. The same
// rules serve the menu bar, the toolbar, the tray and every context menu of the window.
CommandState CommandStateOf(int id, const CommandContext& context);
// The commands at `place` in their order, ID_NONE where a separator stands.
std::vector<int> CommandsAt(CommandPlace place);

} // namespace parlavox
