#pragma once

#include <optional>
#include <string>

#include "gui/frame/CommandState.h"

namespace parlavox {

// What the command-state rules look at: the window's connection state and modes, and what is
// selected in the tree. Filled by the window from its controller and its tree each time the
// states are asked.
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
    // The selected channel's path, if a channel item is selected.
    std::optional<std::string> selectedChannel;
    bool selectedChannelIsMine = false;
};

// The state of every command of the main window: enabled, check mark, pressed toolbar button
// and the menu text where it changes. Unknown ids are enabled with no mark. The same rules
// serve the menu bar, the toolbar and every pop-up menu of the window.
CommandState CommandStateOf(int id, const CommandContext& context);

// What the tree says while it is empty: what a person can do in the state the window is in
// (`sessionStarted`: connecting or connected).
const char* EmptyTreeHint(bool sessionStarted, bool hosting);

} // namespace parlavox
