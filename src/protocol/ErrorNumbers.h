#pragma once

#include <string>

namespace parlavox {

// The `number` of an `error` line. Only the server sends them.
enum ErrorNumber : int {
    ERR_KICK_NO_ID = 100,             // kick without id
    ERR_NO_NICK = 101,                // connect or changenick without nick
    ERR_NO_PASSWORD = 102,            // connect without password
    ERR_NO_CODEC = 103,               // connect without bandmode, framesize or encodedframesize
    ERR_NO_VERSION = 104,             // protocol without version
    ERR_NO_CHANNEL = 105,             // join without channel, password or topic; kick without channel
    ERR_NO_STATUSMODE = 106,          // changestatus without statusmode
    ERR_NO_MESSAGE = 108,             // changestatus without statusmessage; message without message
    ERR_NO_RECIPIENT = 110,           // message without to
    ERR_NO_FPP = 111,                 // connect without fpp
    ERR_UNKNOWN_COMMAND = 204,        // unknown command word
    ERR_KICK_NOT_FOUND = 206,         // kick: no such user in that channel with the kicker
    ERR_WRONG_SERVER_PASSWORD = 300,  // connect: wrong server password
    ERR_WRONG_CHANNEL_PASSWORD = 301, // join: wrong channel password
    ERR_CHANNEL_NOT_FOUND = 302,      // join: a parent name is missing; kick: no such channel
    ERR_SERVER_FULL = 303,            // connect: the server has as many users as it allows; also
                                      // a newcomer for whom no descriptor is left, closed after it
    ERR_NOT_OPERATOR = 304,           // kick: the kicker is not an operator of the channel
    ERR_TOO_MANY_WAITING = 305,       // join or connect: as many of the user's attempts wait
                                      // out a wrong-password hold as the server keeps
    ERR_NOT_ADMIN = 306,              // deletechannel, or kick with a ban, from a user who is no
                                      // admin (admin extension)
    ERR_WRONG_ADMIN_PASSWORD = 307,   // adminlogin: wrong admin password, or the server has none
    ERR_ENCRYPTION_REQUIRED = 308,    // protocol in plain to a server that takes encrypted
                                      // connections only (tls extension)
    ERR_CHAT_TOO_FAST = 330,          // say: the user's chat lines passed their budget (chat extension)
    ERR_ALREADY_LOGGED_IN = 400,      // connect twice
    ERR_NO_PROTOCOL = 401,            // connect before protocol
    ERR_NOT_LOGGED_IN = 402,          // a command that needs the login before it completed
    ERR_NOT_REGISTERED = 403,         // connect before the sound registration
};

// The sentence a client shows for an error that its user's own action caused, in the user's
// words; an unknown number gets a sentence that names it.
std::string ErrorSentence(int number);

} // namespace parlavox
