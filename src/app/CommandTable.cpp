/*
 * Holds the window's commands as one constant table and answers questions about it: which row an
 * id has, what state its rule gives, and which commands stand in a given menu or bar. A row
 * carries its own texts, rule and spots, so a command is added or moved by editing its row alone.
 * State queries go from the id to its row and then call that row's rule with the caller's context.
 * Layout queries gather the matching spots, sort them and insert separators, so the order of the
 * rows does not decide the order on screen.
 */
#include "app/CommandTable.h"

#include <algorithm>
#include <tuple>

namespace parlavox {

namespace {

using enum CommandPlace;

// The spots read: place, group, order in the group (see CommandSpot).
constexpr CommandRow kCommands[] = {
    // File
    {.id = ID_HOST_MANAGER, .text = "Host &Manager\tF8", .spots = {{FileMenu, 1, 1}}},
    {.id = ID_HOSTING,
     .text = "Start &hosting\tF3",
     .alternateText = "Stop &hosting\tF3",
     .statusTip = "Host a session",
     .icon = {"network-server", ":/parlavox/icons/hosting.svg", CommandPicture::Hosting},
     .rule = rules::Hosting,
     .spots = {{FileMenu, 2, 1}, {ToolBar, 1, 2}, {Tray, 1, 1}}},
    {.id = ID_CONNECT,
     .text = "&Connect\tF2",
     .alternateText = "&Disconnect\tF2",
     .statusTip = "Connect to server",
     .icon = {"network-connect", ":/parlavox/icons/connect.svg", CommandPicture::Connect},
     .rule = rules::Session,
     .spots = {{FileMenu, 2, 2}, {ToolBar, 1, 1}, {Tray, 1, 2}}},
    {.id = ID_SERVER_MESSAGES,
     .text = "Server m&essages",
     .statusTip = "Read again what the servers said about themselves",
     .spots = {{FileMenu, 2, 3}}},
    {.id = ID_PREFERENCES,
     .text = "&Preferences\tF4",
     .statusTip = "Change preferences",
     .spots = {{FileMenu, 3, 1}}},
    {.id = ID_EXIT,
     .text = "E&xit\tAlt-F4",
     .statusTip = "Quit program",
     .spots = {{FileMenu, 4, 1}, {Tray, 2, 1}}},
    // Me
    {.id = ID_CHANGE_NICK,
     .text = "Change &nick\tF5",
     .statusTip = "Change your nick",
     .rule = rules::Connected,
     .spots = {{MeMenu, 1, 1}}},
    {.id = ID_CHANGE_STATUS,
     .text = "Change &status\tF6",
     .statusTip = "Change your status",
     .rule = rules::Connected,
     .spots = {{MeMenu, 1, 2}}},
    {.id = ID_PUSH_TO_TALK,
     .text = "Use &Push-to-talk",
     .statusTip = "Use Push-to-talk",
     .icon = {"input-keyboard", ":/parlavox/icons/push-to-talk.svg", CommandPicture::Microphone},
     .checkable = true,
     .rule = rules::PushToTalk,
     .spots = {{MeMenu, 2, 1}, {ToolBar, 2, 1}}},
    {.id = ID_VOICE_ACTIVATED,
     .text = "&Voice activated",
     .statusTip = "Voice activation",
     .icon = {"audio-input-microphone", ":/parlavox/icons/voice-activated.svg", CommandPicture::Microphone},
     .checkable = true,
     .rule = rules::VoiceActivated,
     .spots = {{MeMenu, 2, 2}, {ToolBar, 2, 2}}},
    {.id = ID_ADMIN_LOGIN,
     .text = "Log in as &admin\u2026",
     .statusTip = "Log in as admin of this server",
     .rule = rules::AdminLogin,
     .spots = {{MeMenu, 3, 1}}},
    // Users
    {.id = ID_USER_INFO,
     .text = "&View user info",
     .statusTip = "View user properties",
     .rule = rules::UserSelected,
     .spots = {{UsersMenu, 1, 1}}},
    {.id = ID_MESSAGES,
     .text = "&Messages",
     .statusTip = "Send and receive messages",
     .rule = rules::UserSelected,
     .spots = {{UsersMenu, 1, 2}}},
    {.id = ID_FORWARD,
     .text = "&Forward through server",
     .statusTip = "Forward sound packets for this user through server",
     .checkable = true,
     .rule = rules::ForwardUser,
     .spots = {{UsersMenu, 1, 3}}},
    {.id = ID_MUTE,
     .text = "&Mute",
     .statusTip = "Mute user",
     .checkable = true,
     .rule = rules::MuteUser,
     .spots = {{UsersMenu, 1, 4}}},
    {.id = ID_VOLUME,
     .text = "&Volume",
     .statusTip = "Change user's volume",
     .rule = rules::HeardUserSelected,
     .spots = {{UsersMenu, 1, 5}}},
    {.id = ID_READ_STATUS,
     .text = "&Read status message",
     .statusTip = "Read users status message",
     .rule = rules::OtherUserSelected,
     .spots = {{UsersMenu, 1, 6}}},
    {.id = ID_KICK,
     .text = "&Kick",
     .statusTip = "Kick user off the server",
     .rule = rules::KickUser,
     .spots = {{UsersMenu, 1, 7}}},
    {.id = ID_KICK_BAN,
     .text = "Kick and &ban\u2026",
     .statusTip = "Kick user off the server and refuse the address for a while",
     .rule = rules::KickAndBan,
     .spots = {{UsersMenu, 1, 8}}},
    // Channels
    {.id = ID_CREATE_CHANNEL,
     .text = "&Create channel",
     .statusTip = "Create a new subchannel",
     .rule = rules::Connected,
     .spots = {{ChannelsMenu, 1, 1}}},
    {.id = ID_JOIN_CHANNEL,
     .text = "&Join channel",
     .statusTip = "Join selected channel",
     .rule = rules::JoinChannel,
     .spots = {{ChannelsMenu, 1, 2}}},
    {.id = ID_CHANNEL_INFO,
     .text = "&View channel info",
     .statusTip = "View channel properties",
     .rule = rules::ChannelSelected,
     .spots = {{ChannelsMenu, 1, 3}}},
    {.id = ID_DELETE_CHANNEL,
     .text = "&Delete channel",
     .statusTip = "Delete the channel and its subchannels",
     .rule = rules::DeleteChannel,
     .spots = {{ChannelsMenu, 1, 4}}},
    {.id = ID_MUTE_ALL,
     .text = "&Mute all",
     .statusTip = "Mute all users in the channel",
     .icon = {"audio-volume-muted", ":/parlavox/icons/mute-all.svg", CommandPicture::Speaker},
     .checkable = true,
     .rule = rules::MuteAll,
     .spots = {{ChannelsMenu, 2, 1}, {ToolBar, 3, 1}}},
    // Help
    {.id = ID_MANUAL, .text = "&Manual", .statusTip = "Read the manual", .spots = {{HelpMenu, 1, 1}}},
    {.id = ID_WEBSITE, .text = "&Website", .rule = rules::Website, .spots = {{HelpMenu, 1, 2}}},
    {.id = ID_IP_ADDRESS, .text = "What is my &IP-address?", .spots = {{HelpMenu, 1, 3}}},
    {.id = ID_ABOUT, .text = "&About", .statusTip = "View program properties", .spots = {{HelpMenu, 1, 4}}},
};

} // namespace

// The span views a constant array that lives as long as the program, so callers may keep it, or
// pointers to its rows, without copying.
std::span<const CommandRow> CommandTable()
{
    return kCommands;
}

// A linear search that returns the first match, so an id given to two rows would leave the second
// one unreachable here. ID_NONE has no row and gives null.
const CommandRow* FindCommandRow(int id)
{
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [id](const CommandRow& row) { return row.id == id; });
    // The search reports a miss as the pointer one past the last row, which must not be
    // dereferenced; it is turned into null so that callers have a plain test.
    return found == std::end(kCommands) ? nullptr : found;
}

CommandState CommandStateOf(int id, const CommandContext& context)
{
    const CommandRow* row = FindCommandRow(id);
    // The rule can be called without a null check of its own: a row that names none, such as
    // ID_EXIT, keeps the default rules::Always. An id without a row gets a default-built state,
    // whatever the context holds.
    return row != nullptr ? row->rule(context) : CommandState{};
}

// Builds the list anew from the table on each call, in three steps: collect, sort, then separate
// the groups. A place that no row names gives an empty list.
std::vector<int> CommandsAt(CommandPlace place)
{
    // Pairs a spot with its command's id, since the sort needs the group and order while the
    // result needs the id.
    struct Item {
        CommandSpot spot;
        CommandId id;
    };
    std::vector<Item> items;
    for (const CommandRow& row : kCommands) {
        for (const CommandSpot& spot : row.spots) {
            // A row has three spots and leaves the unused ones at CommandPlace::None, so they
            // match no real menu or bar. The scan does not stop at the first match: a row with two
            // spots in the same place would be listed twice.
            if (spot.place == place) {
                items.push_back({spot, row.id});
            }
        }
    }
    // Compares the group first and the order only within a group. For the toolbar this puts
    // ID_CONNECT (1, 1) before ID_HOSTING (1, 2), though its row comes later. std::sort is not
    // stable, so two commands with the same group and order in one place would have no defined
    // sequence; keep these pairs distinct.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.spot.group, a.spot.order) < std::tie(b.spot.group, b.spot.order);
    });
    std::vector<int> ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A separator goes in only where the group changes between neighbours, so none stands
        // first or last, and gaps in the group numbers do no harm. The tray's spots (1, 1), (1, 2)
        // and (2, 1) give ID_HOSTING, ID_CONNECT, ID_NONE, ID_EXIT. This relies on the sort above:
        // unsorted items could split a group and add extra separators.
        if (i > 0 && items[i].spot.group != items[i - 1].spot.group) {
            ids.push_back(ID_NONE);
        }
        ids.push_back(items[i].id);
    }
    return ids;
}

} // namespace parlavox
