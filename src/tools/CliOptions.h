#pragma once

#include <optional>

#include "audio/opus/OpusEncoder.h"
#include <string>

namespace parlavox {

// How parlavox-cli sends its microphone: never, for the whole run (push-to-talk held), or when
// the voice-activation gate opens.
enum class TransmitMode { Never, Always, Voice };

// The command line of parlavox-cli, checked.
struct CliOptions {
    std::string host;
    int port = 10300;
    int soundPort = 10301;
    std::string nick;
    // From --password-file (its first line) or else PARLAVOX_PASSWORD; never an argument value.
    std::string password;
    int bandMode = 1; // --codec opus: BAND_OPUS (and wideband Speex for plain peers)
    int quality = 4;
    OpusEncoderSettings opus; // --bitrate, --frame-ms, --music
    std::string join;         // empty: stay in the root channel
    std::string micFile;
    TransmitMode transmit = TransmitMode::Never;
    int voiceLevel = 10;
    // --clean: the microphone's cleaning (noise suppression and echo cancellation) before the
    // voice gate and the encoder. Off by default for a --mic file: a recording is no room, and
    // the cleaning would take a steady sound in it for noise and never open the voice gate.
    bool clean = true;
    std::string recordFile;
    std::optional<double> durationSeconds;
    bool json = false;
    // --reconnect: a logged-in session that is lost (or whose server stops) is tried again, at
    // once and then after 1, 2, 4 ... 30 s, until it is back or the run ends.
    bool reconnect = false;
    // --no-extensions: a plain client of the protocol, whatever the server offers.
    bool noExtensions = false;
    // --trust-new-key: a server whose key is not the one pinned for it, or that offers no
    // encryption any more, is taken as it is now (and pinned so) instead of ending the run.
    bool trustNewKey = false;
    // --require-encryption: a server that offers no encryption ends the run.
    bool requireEncryption = false;
    // The pins of the servers' keys ("known-servers" in the data folder); the program's main
    // sets it. Empty: none are kept.
    std::string knownServersFile;
    // --all-users: on a server that offers it, the users of every channel are told too.
    bool allUsers = false;
    // --no-encryption: the control connection stays plain (the tls extension is not used); the
    // other extensions are used as offered.
    bool noEncryption = false;
};

// What parsing gave: the options to run with, or the status to exit with and the text to show
// (the help on standard output with status 0, a bad argument on standard error with status 2).
struct CliParseResult {
    std::optional<CliOptions> options;
    int exitCode = 0;
    std::string output;
    std::string errors;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitConnectFailed = 1;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitSessionEnded = 3;  // kicked, server quit, connection lost
inline constexpr int kExitWrongPassword = 4; // the server refused the password
inline constexpr int kExitServerFull = 5;    // the server has as many users as it allows
// The server's key is not the one pinned for it, it offers no encryption any more, or it offers
// none and only encryption was allowed.
inline constexpr int kExitServerKeyRefused = 6;

// Parses the arguments. `environmentPassword` is the value of PARLAVOX_PASSWORD (null when it is
// not set); it is used when no --password-file is given.
CliParseResult ParseCliOptions(int argc, const char* const* argv, const char* environmentPassword);

} // namespace parlavox
