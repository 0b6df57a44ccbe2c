#include "app/CommandRules.h"

#include "gui/CommandIds.h"

namespace parlavox {

namespace {

CommandState Enabled(bool enabled, bool checked = false)
{
    CommandState state;
    state.enabled = enabled;
    state.checked = checked;
    return state;
}

} // namespace

CommandState CommandStateOf(int id, const CommandContext& context)
{
    const bool session = context.connecting || context.connected;
    const bool userSelected = context.selectedUser.has_value();
    const bool otherUserSelected = userSelected && !context.selectedUserIsMe;
    switch (id) {
    case ID_CONNECT: {
        CommandState state;
        state.text = session ? "&Disconnect\tF2" : "&Connect\tF2";
        state.pressed = session;
        return state;
    }
    case ID_HOSTING: {
        CommandState state;
        state.text = context.hosting ? "Stop &hosting\tF3" : "Start &hosting\tF3";
        state.pressed = context.hosting;
        state.enabled = context.hosting || !context.stoppingHosting;
        return state;
    }
    case ID_CHANGE_NICK:
    case ID_CHANGE_STATUS:
    case ID_CREATE_CHANNEL:
        return Enabled(context.connected);
    case ID_PUSH_TO_TALK:
        return Enabled(true, context.pushToTalk);
    case ID_VOICE_ACTIVATED:
        return Enabled(true, context.voiceActivated);
    case ID_USER_INFO:
    case ID_MESSAGES:
        return Enabled(context.connected && userSelected);
    case ID_MUTE:
        return Enabled(context.connected && otherUserSelected, otherUserSelected && context.selectedUserMuted);
    case ID_FORWARD:
        return Enabled(context.connected && otherUserSelected,
                       otherUserSelected && context.selectedUserForwarded);
    case ID_VOLUME:
    case ID_READ_STATUS:
    case ID_KICK:
        return Enabled(context.connected && otherUserSelected);
    case ID_ADMIN_LOGIN:
        return Enabled(context.connected && context.adminOffered && !context.admin);
    case ID_KICK_BAN:
        // The kick names my channel, so the user must be in it; an admin needs no operator.
        return Enabled(context.connected && context.admin && otherUserSelected &&
                       context.selectedUserInMyChannel);
    case ID_DELETE_CHANNEL:
        return Enabled(context.connected && context.admin && context.selectedChannel.has_value() &&
                       *context.selectedChannel != "/");
    case ID_JOIN_CHANNEL:
        return Enabled(context.connected && context.selectedChannel.has_value() && !context.selectedChannelIsMine);
    case ID_CHANNEL_INFO:
        return Enabled(context.selectedChannel.has_value());
    case ID_WEBSITE:
        return Enabled(context.websiteConfigured);
    case ID_MUTE_ALL:
        return Enabled(context.connected, context.connected && context.muteAll);
    default:
        return Enabled(true);
    }
}

const char* EmptyTreeHint(bool sessionStarted, bool hosting)
{
    if (sessionStarted)
        return "Connecting\u2026";
    if (hosting)
        return "Your server is running.\nPress F2 to connect to it or to another server.";
    return "Not connected.\nPress F2 to connect to a server, or F3 to host one.";
}

} // namespace parlavox
