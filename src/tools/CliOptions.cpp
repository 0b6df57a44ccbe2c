/*
 * Turns the command line and an environment password into one set of options with ranges checked.
 * The option library writes plain values straight into the result, while the words for codec,
 * transmit mode and cleaning, the bitrate and the duration go into locals and are converted once
 * parsing has succeeded. Help, a bad argument or an unreadable password file returns early with a
 * status and text and leaves the options empty, which is how the caller knows not to run.
 */
#include "tools/CliOptions.h"

#include "audio/EncoderThread.h"
#include "tools/ProgramArguments.h"
#include "tools/ProgramSupport.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace parlavox {

// Binding and parsing are two steps: the add_option calls only store references to the variables,
// and ParseProgramArguments fills them. The bound locals must therefore live until it returns, and
// nothing may be derived from them before that.
CliParseResult ParseCliOptions(int argc, const char* const* argv, const char* environmentPassword)
{
    CliOptions options;
    std::string passwordFile;
    double duration = 0.0;
    // The keys are lower case and must match the words that the --transmit check accepts, because
    // the lookup after parsing throws on a word that is missing here.
    const std::map<std::string, TransmitMode> transmitModes{
        {"never", TransmitMode::Never}, {"always", TransmitMode::Always}, {"voice", TransmitMode::Voice}};

    CLI::App app{
        "Parlavox headless client: connects to a Parlavox server, logs in, joins a channel, and takes\n"
        "commands on standard input, one per line:\n"
        "  join PATH [PASSWORD]            create NAME [PASSWORD [TOPIC]] (below the current channel)\n"
        "  msg ID TEXT                     nick NAME\n"
        "  status online|away [MESSAGE]    kick ID [BAN-MINUTES]\n"
        "  talk on|off                     mute ID on|off\n"
        "  volume ID 0..255                forward ID on|off\n"
        "  muteall on|off                  users\n"
        "  admin PASSWORD                  deletechannel PATH\n"
        "  stats                           quit\n"
        "stats prints the stats event now: per user his voice's path, round trip, loss and jitter.\n"
        "admin logs in as the server's admin (where it has an admin password), who may kick in every\n"
        "channel, ban with a kick and delete channels.\n"
        "A word with blanks is written in double quotes (\\\" and \\\\ inside them); TEXT, NAME of nick,\n"
        "MESSAGE and TOPIC are the rest of the line as written. Every notice prints one line on\n"
        "standard output. The password comes from --password-file or else from the environment\n"
        "variable PARLAVOX_PASSWORD.\n"
        "As a bot or a service: with standard input not a terminal and empty from the start (for\n"
        "example < /dev/null) the client stays until --duration, a signal or the connection's end;\n"
        "  parlavox-cli HOST --nick Bot --join /Lobby/ --mic talk.wav --transmit always < /dev/null\n"
        "Exit status: 0 after quit, --duration, a signal or the end of input; 1 when the connection\n"
        "failed or timed out (the connect-failed line says the host, the port and why); 2 for bad\n"
        "arguments; 3 when kicked, the server quit or the connection was lost (without\n"
        "--reconnect); 4 when the server refused the password; 5 when the server is full; 6 when\n"
        "the server's key is not the one pinned for it or it offers no encryption any more (without\n"
        "--trust-new-key), or it offers none with --require-encryption.\n"
        "The server's key is pinned at the first connection in known-servers in the data folder\n"
        "($PARLAVOX_HOME, else $XDG_CONFIG_HOME/parlavox, else ~/.config/parlavox).",
        "parlavox-cli"};
    app.add_option("HOST", options.host, "Server host name or address")->required();
    app.set_version_flag("--version", VersionText("parlavox-cli"), "Print the version and exit");
    app.add_option("--port", options.port, "Server TCP port (default 10300)")->check(PortNumber(1));
    app.add_option("--sound-port", options.soundPort, "Server UDP sound port (default 10301)")
        ->check(PortNumber(1));
    // A validator returns an empty string to accept and a message to refuse. The check is needed
    // beside required(), which is satisfied by --nick "" as well.
    app.add_option("--nick", options.nick, "Nickname")->required()->check([](const std::string& nick) {
        return nick.empty() ? std::string("the nickname is empty") : std::string();
    });
    app.add_option("--password-file", passwordFile, "File whose first line is the server password");
    app.add_option("--band-mode", options.bandMode, "0 narrowband, 1 wideband, 2 ultra-wideband (default 1)")
        ->check(CLI::Range(0, 2));
    app.add_option("--quality", options.quality, "Speex quality 1..10 (default 4)")->check(CLI::Range(1, 10));
    // Kept as a word because no option field holds it: opus replaces the band mode after parsing,
    // and speex leaves the band mode as given.
    std::string codec = "speex";
    app.add_option("--codec", codec,
                   "speex, or opus: Opus at 48 kHz to the users whose clients take it (the server's\n"
                   "opus extension), wideband Speex of --quality to the others (default speex)")
        ->check(CLI::IsMember({"speex", "opus"}, CLI::ignore_case));
    int bitrate = kOpusDefaultBitrate;
    // One option takes two units, so the check allows two separate ranges: 40 and 40000 both pass,
    // while 200 lies between them and is refused. Text that is not a number gets the same message.
    // The value is brought to bit/s only after parsing.
    app.add_option("--bitrate", bitrate,
                   "Opus bitrate, 16000..128000 bit/s or 16..128 kbit/s (default 40000)")
        ->check([](const std::string& text) {
            int value = 0;
            const bool number = CLI::detail::lexical_cast(text, value);
            return number && ((value >= 16 && value <= 128) ||
                              (value >= kOpusMinBitrate && value <= kOpusMaxBitrate))
                       ? std::string()
                       : std::string("the bitrate is 16000..128000 bit/s (or 16..128 kbit/s)");
        });
    app.add_option("--frame-ms", options.opus.frameMs, "Opus frame duration, 10 or 20 ms (default 20)")
        ->check(CLI::IsMember({10, 20}));
    bool music = false;
    app.add_flag("--music", music, "Opus for music: the codec's music mode, no cleaning of the microphone");
    app.add_option("--join", options.join, "Channel to join after the login, e.g. /Lobby/");
    app.add_option("--mic", options.micFile,
                   "WAVE file played as the microphone, in real time, from the login (and the --join) on");
    // The default must be a key of transmitModes too, since the lookup runs whether or not the
    // option was given.
    std::string transmit = "never";
    app.add_option("--transmit", transmit,
                   "always (push-to-talk held), voice (voice activation) or never (default never)")
        ->check(CLI::IsMember({"always", "voice", "never"}, CLI::ignore_case));
    app.add_option("--voice-level", options.voiceLevel, "Voice-activation level 0..20 (default 10)")
        ->check(CLI::Range(0, 20));
    std::string clean; // empty: the default, which depends on --mic
    app.add_option("--clean", clean,
                   "on: noise suppression and echo cancellation of the microphone before the voice\n"
                   "gate and the encoder; off: the microphone as recorded (default off with --mic,\n"
                   "whose file is no room to clean, on otherwise)")
        ->check(CLI::IsMember({"on", "off"}, CLI::ignore_case));
    app.add_option("--record", options.recordFile, "Write what the speaker plays to this 16-bit WAVE file");
    // Read into a plain number; whether it was given at all is asked of the parser later, so that
    // the optional field stays empty without it.
    app.add_option("--duration", duration, "End after this many seconds")->check(CLI::PositiveNumber);
    app.add_flag("--json", options.json, "Print notices as JSON objects, one per line");
    app.add_flag("--no-extensions", options.noExtensions,
                 "Use none of the server's extensions (encryption, Opus, ...): talk the plain protocol");
    app.add_flag("--all-users", options.allUsers,
                 "See the users of every channel, not only of mine, where the server offers it\n"
                 "(presence events; users lists each channel's users)");
    app.add_flag("--no-encryption", options.noEncryption,
                 "Keep the control connection plain even when the server offers TLS (the other\n"
                 "extensions are used as offered)");
    app.add_flag("--reconnect", options.reconnect,
                 "When the connection is lost or the server stops after the login, connect again:\n"
                 "at once, then after 1, 2, 4 ... 30 s, until logged in again (a reconnecting line\n"
                 "says when the next try is due; the --join channel is joined again)");
    app.add_flag("--trust-new-key", options.trustNewKey,
                 "Go on with a server whose key is not the one pinned for it, or that offers no\n"
                 "encryption any more, and pin it as it is now (without it the run ends with\n"
                 "status 6 before the login)");
    app.add_flag("--require-encryption", options.requireEncryption,
                 "Connect only to a server that offers encryption (one without ends the run with\n"
                 "status 6 before the login)");

    CliParseResult result;
    std::ostringstream out;
    std::ostringstream err;
    // A status here means the program is not to run, for help and version as much as for an error.
    // The result goes back without options, and the texts for the two output streams stay apart.
    if (const auto exitCode = ParseProgramArguments(app, argc, argv, out, err)) {
        result.exitCode = *exitCode;
        result.output = out.str();
        result.errors = err.str();
        return result;
    }

    // The file wins over the environment, and a file that cannot be read ends the parsing instead
    // of falling back to the variable. With neither of them the password stays empty.
    if (!passwordFile.empty()) {
        const Result<std::string> password = ReadPasswordFile(passwordFile);
        if (!password) {
            result.exitCode = kExitBadArguments;
            result.errors =
                "parlavox-cli: cannot read the password file " + password.GetFailure().message + "\n";
            return result;
        }
        options.password = *password;
    } else if (environmentPassword != nullptr) {
        options.password = environmentPassword;
    }
    // The check ignores case, so Always can arrive as typed and has to be lowered before the
    // lookup. The lambda takes an unsigned char because tolower is undefined for negative values,
    // which a plain char may hold for bytes above 127.
    std::transform(transmit.begin(), transmit.end(), transmit.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    options.transmit = transmitModes.at(transmit);
    std::transform(clean.begin(), clean.end(), clean.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An explicit word decides; an empty one follows the microphone. With --mic talk.wav alone the
    // result is false, with neither option true, and with --mic talk.wav --clean ON true again, as
    // the word was lowered just before.
    options.clean = clean.empty() ? options.micFile.empty() : clean == "on";
    std::transform(codec.begin(), codec.end(), codec.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // This overrides --band-mode: with --band-mode 0 --codec opus the session runs with BAND_OPUS.
    if (codec == "opus") {
        options.bandMode = BAND_OPUS;
    }
    // Values up to 128 can only be kbit/s, as the check lets nothing through between 128 and the
    // lowest bit/s rate: 64 becomes 64000, and 40000 stays as it is.
    options.opus.bitrate = bitrate <= 128 ? bitrate * 1000 : bitrate;
    options.opus.application = music ? OpusApplication::Music : OpusApplication::Voice;
    // Asking for the count tells a missing option from a given one, so no special number has to
    // stand for a run without an end.
    if (app.count("--duration") > 0) {
        options.durationSeconds = duration;
    }
    result.options = std::move(options);
    return result;
}

} // namespace parlavox
