/*
 * Maps a command id to its fixed English prompt through one switch, with no state behind it.
 */
#include "gui/CommandIds.h"

namespace parlavox {

// The results are string literals, so they stay valid for the whole run and must not be freed. A
// prompt doesn't follow the command's state: ID_CONNECT reads "Connect to server" even when it
// would disconnect.
const char* CommandPrompt(int id)
{
    switch (id) {
    case ID_CONNECT: return "Connect to server";
    case ID_MANUAL: return "Read the manual";
    case ID_ABOUT: return "View program properties";
    case ID_SERVER_MESSAGES:
        return "Read again what the servers said about themselves";
    case ID_PREFERENCES: return "Change preferences";
    case ID_EXIT: return "Quit program";
    case ID_HOSTING: return "Host a session";
    case ID_USER_INFO: return "View user properties";
    case ID_MUTE: return "Mute user";
    case ID_CREATE_CHANNEL: return "Create a new subchannel";
    case ID_JOIN_CHANNEL: return "Join selected channel";
    case ID_MESSAGES: return "Send and receive messages";
    case ID_MUTE_ALL: return "Mute all users in the channel";
    case ID_FORWARD: return "Forward sound packets for this user through server";
    case ID_VOLUME: return "Change user's volume";
    case ID_CHANGE_NICK: return "Change your nick";
    case ID_CHANNEL_INFO: return "View channel properties";
    case ID_CHANGE_STATUS: return "Change your status";
    case ID_READ_STATUS: return "Read users status message";
    case ID_KICK: return "Kick user off the server";
    case ID_ADMIN_LOGIN: return "Log in as admin of this server";
    case ID_KICK_BAN: return "Kick user off the server and refuse the address for a while";
    case ID_DELETE_CHANNEL: return "Delete the channel and its subchannels";
    case ID_PUSH_TO_TALK: return "Use Push-to-talk";
    case ID_VOICE_ACTIVATED: return "Voice activation";
    // ID_NONE, ID_WEBSITE, ID_HOST_MANAGER and ID_IP_ADDRESS end here, as does any number outside
    // the enum, so callers must check for null before making a string of it.
    default: return nullptr;
    }
}

} // namespace parlavox
