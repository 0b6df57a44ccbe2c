#pragma once

#include <optional>
#include <string>

#include "gui/frame/CommandState.h"

namespace parlavox {

// What the command-state rules look at: the window's connection state and modes, and what is
// selected in the tree. The window fills it once per refresh of its commands, from its
// controller, its session view and its tree.
struct CommandContext {
    bool connecting = false;
    bool connected = false;
    bool hosting = false;
    bool stoppingHosting = false; // a stopped server has not ended yet
    bool pushToTalk = false;
    bool voiceActivated = false;
    bool muteAll = false;
    bool websiteConfigured = false; // a web address was set at build time
    bool adminOffered = false;      // the server offers the admin extension
    bool admin = false;             // it accepted my admin password in this session
    // The selected user, if a user item is selected.
    std::optional<int> selectedUser;
    bool selectedUserIsMe = false;
    bool selectedUserMuted = false;
    bool selectedUserForwarded = false;
    bool selectedUserInMyChannel = false;
    // The selected user is of another channel (the server shows everyone): I can write to it,
    // but I neither hear it nor does it hear me.
    bool selectedUserElsewhere = false;
    // The selected channel's path, if a channel item is selected.
    std::optional<std::string> selectedChannel;
    bool selectedChannelIsMine = false;
};

// A command's state rule: a pure function of the context. Each row of the command table
// (app/CommandTable) names one.
using CommandRule = CommandState (*)(const CommandContext& context);

// The rules the commands use; "enabled when ..." unless said otherwise.
namespace rules {
CommandState Always(const CommandContext& context);
// Connect / Disconnect: the alternate text and the pressed button while connecting or connected.
CommandState Session(const CommandContext& context);
// Start / Stop hosting: the alternate text and the pressed button while hosting; disabled while
// a stopped server has not ended yet.
CommandState Hosting(const CommandContext& context);
CommandState Connected(const CommandContext& context);
// Always enabled, checked while the mode is on.
CommandState PushToTalk(const CommandContext& context);
CommandState VoiceActivated(const CommandContext& context);
// Connected, checked while everybody is muted.
CommandState MuteAll(const CommandContext& context);
// Connected and a user (myself too) selected.
CommandState UserSelected(const CommandContext& context);
// Connected and a user other than myself selected; MuteUser and ForwardUser are checked while
// that user is muted, or forwarded through the server.
CommandState OtherUserSelected(const CommandContext& context);
CommandState MuteUser(const CommandContext& context);
CommandState ForwardUser(const CommandContext& context);
// Connected and a user other than myself selected whose voice I hear (not one of another channel).
CommandState HeardUserSelected(const CommandContext& context);
// Connected and a user other than myself selected; one of another channel only for an admin.
CommandState KickUser(const CommandContext& context);
// Connected to a server that offers the admin extension, not yet as admin.
CommandState AdminLogin(const CommandContext& context);
// As admin, another user of my channel selected (the kick names my channel; an admin needs no
// operator).
CommandState KickAndBan(const CommandContext& context);
// As admin, a channel other than the root selected.
CommandState DeleteChannel(const CommandContext& context);
// Connected and a channel other than mine selected.
CommandState JoinChannel(const CommandContext& context);
// A channel selected (connected or not).
CommandState ChannelSelected(const CommandContext& context);
// A web address was set at build time.
CommandState Website(const CommandContext& context);
} // namespace rules

// What the tree says while it is empty: what a person can do in the state the window is in
// (`sessionStarted`: connecting or connected).
const char* EmptyTreeHint(bool sessionStarted, bool hosting);

} // namespace parlavox
