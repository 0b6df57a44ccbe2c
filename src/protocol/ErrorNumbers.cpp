/*
 * Turns an error number of the control protocol into an English sentence for a person to read,
 * through a single switch with a fallback for numbers it does not list.
 */
#include "protocol/ErrorNumbers.h"

namespace parlavox {

// Returns a sentence for every number, never an empty string, so a caller can show the result
// without checking it. The sentences carry no closing full stop.
std::string ErrorSentence(int number)
{
    switch (number) {
    case ERR_KICK_NO_ID:
        return "The kick named no user";
    case ERR_NO_NICK:
        return "The nickname is missing or too long";
    case ERR_NO_PASSWORD:
        return "The login carried no password";
    case ERR_NO_CODEC:
        return "The login carried no voice codec settings";
    case ERR_NO_VERSION:
        return "The protocol line carried no version";
    // One number stands for several causes, a missing or overlong name or topic, so the sentence
    // has to name them all. The nickname and message cases work the same way.
    case ERR_NO_CHANNEL:
        return "The channel name or topic is missing or too long";
    case ERR_NO_STATUSMODE:
        return "The status carried no mode";
    case ERR_NO_MESSAGE:
        return "The message or status message is missing or too long";
    case ERR_NO_RECIPIENT:
        return "The message named no recipient";
    case ERR_NO_FPP:
        return "The login carried no frames per packet";
    case ERR_UNKNOWN_COMMAND:
        return "The server does not know that command";
    // Covers both a user who is gone and one in another channel; the number does not tell which.
    case ERR_KICK_NOT_FOUND:
        return "No such user: not connected, or not in your channel";
    case ERR_WRONG_SERVER_PASSWORD:
        return "Incorrect password for joining server";
    case ERR_WRONG_CHANNEL_PASSWORD:
        return "Incorrect password for joining channel";
    case ERR_CHANNEL_NOT_FOUND:
        return "That channel does not exist and cannot be created there";
    case ERR_SERVER_FULL:
        return "The server is full";
    case ERR_NOT_OPERATOR:
        return "Only an operator of the channel may kick users out of it";
    case ERR_NOT_ADMIN:
        return "Only an admin of the server may do that";
    case ERR_WRONG_ADMIN_PASSWORD:
        return "Incorrect admin password";
    case ERR_ENCRYPTION_REQUIRED:
        return "encryption required";
    case ERR_TOO_MANY_WAITING:
        return "Too many of your requests wait for the server already; try again later";
    case ERR_CHAT_TOO_FAST:
        return "You are writing too fast; the line was not sent";
    case ERR_ALREADY_LOGGED_IN:
        return "You are logged in already";
    // This sentence and the one for ERR_NOT_REGISTERED show the order a login needs: the protocol
    // greeting and the sound link both come before it.
    case ERR_NO_PROTOCOL:
        return "The login came before the protocol greeting";
    case ERR_NOT_LOGGED_IN:
        return "You are not logged in yet";
    case ERR_NOT_REGISTERED:
        return "The login came before the sound link was up";
    // Reached by a number without a case of its own, for example from a server that knows more
    // errors. The number is put in the text so that it can still be looked up.
    default:
        return "The server refused the command (error " + std::to_string(number) + ")";
    }
}

} // namespace parlavox
