/*
 * Turns a snapshot of the window's state into how a command looks: enabled, checked, pressed or
 * showing its alternate text. The rules read nothing but the context they are given and keep no
 * state, so they can run in any order and as often as needed. The user rules build on two shared
 * tests, one for a user other than oneself and a narrower one that also leaves out users of other
 * channels.
 */
#include "app/CommandRules.h"

namespace parlavox {

namespace {

CommandState Enabled(bool enabled, bool checked = false)
{
    CommandState state;
    state.enabled = enabled;
    state.checked = checked;
    return state;
}

// The has_value test is needed because selectedUserIsMe is false by default: with nothing
// selected, that flag alone would pass for another user.
bool OtherUser(const CommandContext& context)
{
    return context.selectedUser.has_value() && !context.selectedUserIsMe;
}

bool HeardUser(const CommandContext& context)
{
    return OtherUser(context) && !context.selectedUserElsewhere;
}

} // namespace

namespace rules {

CommandState Always(const CommandContext&)
{
    return Enabled(true);
}

CommandState Session(const CommandContext& context)
{
    CommandState state;
    state.alternate = context.connecting || context.connected;
    state.pressed = state.alternate;
    return state;
}

CommandState Hosting(const CommandContext& context)
{
    CommandState state;
    state.alternate = context.hosting;
    state.pressed = context.hosting;
    // A running host keeps the command usable even while stoppingHosting is set. With hosting
    // false and stoppingHosting true it is disabled; with both false it is enabled.
    state.enabled = context.hosting || !context.stoppingHosting;
    return state;
}

CommandState Connected(const CommandContext& context)
{
    return Enabled(context.connected);
}

CommandState PushToTalk(const CommandContext& context)
{
    return Enabled(true, context.pushToTalk);
}

CommandState VoiceActivated(const CommandContext& context)
{
    return Enabled(true, context.voiceActivated);
}

CommandState MuteAll(const CommandContext& context)
{
    // Without a connection the mark goes too, even if muteAll is still set in the context.
    return Enabled(context.connected, context.connected && context.muteAll);
}

CommandState UserSelected(const CommandContext& context)
{
    return Enabled(context.connected && context.selectedUser.has_value());
}

CommandState OtherUserSelected(const CommandContext& context)
{
    return Enabled(context.connected && OtherUser(context));
}

CommandState MuteUser(const CommandContext& context)
{
    // Only the first argument asks for a connection. The mark follows the selection and the muted
    // flag, so a disabled item can still be checked.
    return Enabled(context.connected && HeardUser(context), HeardUser(context) && context.selectedUserMuted);
}

CommandState ForwardUser(const CommandContext& context)
{
    return Enabled(context.connected && HeardUser(context),
                   HeardUser(context) && context.selectedUserForwarded);
}

CommandState HeardUserSelected(const CommandContext& context)
{
    return Enabled(context.connected && HeardUser(context));
}

CommandState KickUser(const CommandContext& context)
{
    return Enabled(context.connected && OtherUser(context) &&
                   (!context.selectedUserElsewhere || context.admin));
}

CommandState AdminLogin(const CommandContext& context)
{
    return Enabled(context.connected && context.adminOffered && !context.admin);
}

CommandState KickAndBan(const CommandContext& context)
{
    return Enabled(context.connected && context.admin && OtherUser(context) &&
                   context.selectedUserInMyChannel);
}

CommandState DeleteChannel(const CommandContext& context)
{
    // has_value must stand before the comparison with the root path, because dereferencing an
    // empty optional is undefined behaviour.
    return Enabled(context.connected && context.admin && context.selectedChannel.has_value() &&
                   *context.selectedChannel != "/");
}

CommandState JoinChannel(const CommandContext& context)
{
    return Enabled(context.connected && context.selectedChannel.has_value() &&
                   !context.selectedChannelIsMine);
}

CommandState ChannelSelected(const CommandContext& context)
{
    return Enabled(context.selectedChannel.has_value());
}

CommandState Website(const CommandContext& context)
{
    return Enabled(context.websiteConfigured);
}

} // namespace rules

const char* EmptyTreeHint(bool sessionStarted, bool hosting)
{
    // Tested before hosting, so with both true the connecting hint wins.
    if (sessionStarted)
        return "Connecting\u2026";
    if (hosting)
        return "Your server is running.\nPress F2 to connect to it or to another server.";
    return "Not connected.\nPress F2 to connect to a server, or F3 to host one.";
}

} // namespace parlavox
