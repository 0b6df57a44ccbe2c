#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/UserRecord.h"

namespace parlavox {

// One builder per command of the control protocol. Each returns the complete line, CR LF
// included, with its fields in the command's order and every string value escaped. These are
// the only places where the wire format of a line is written.

inline constexpr std::string_view kProtocolVersion = "2.0";

// Command words, as sent (receivers compare them without regard to case).
namespace cmd {
inline constexpr std::string_view Protocol = "protocol";
inline constexpr std::string_view Connect = "connect";
inline constexpr std::string_view Join = "join";
inline constexpr std::string_view ChangeNick = "changenick";
inline constexpr std::string_view ChangeStatus = "changestatus";
inline constexpr std::string_view Message = "message";
inline constexpr std::string_view Kick = "kick";
inline constexpr std::string_view Ping = "ping";
inline constexpr std::string_view Quit = "quit";
inline constexpr std::string_view WhoAmI = "whoami";
inline constexpr std::string_view Pwc = "pwc";
inline constexpr std::string_view Welcome = "welcome";
inline constexpr std::string_view Accepted = "accepted";
inline constexpr std::string_view AddUser = "adduser";
inline constexpr std::string_view UpdateUser = "updateuser";
inline constexpr std::string_view RemoveUser = "removeuser";
inline constexpr std::string_view AddChannel = "addchannel";
inline constexpr std::string_view UpdateChannel = "updatechannel";
inline constexpr std::string_view RemoveChannel = "removechannel";
inline constexpr std::string_view Joined = "joined";
inline constexpr std::string_view YouAre = "youare";
inline constexpr std::string_view Pong = "pong";
inline constexpr std::string_view MessageDeliver = "messagedeliver";
inline constexpr std::string_view Kicked = "kicked";
inline constexpr std::string_view ServerUpdate = "serverupdate";
inline constexpr std::string_view Error = "error";
// The admin extension (offered as "admin" in welcome's extensions).
inline constexpr std::string_view AdminLogin = "adminlogin";
inline constexpr std::string_view AdminAccepted = "adminaccepted";
inline constexpr std::string_view DeleteChannel = "deletechannel";
// The extensions a client uses of those offered (client to server, before connect).
inline constexpr std::string_view Extensions = "extensions";
// The opus extension: what a client sends (client to server), and another user's Opus (server
// to a client that uses opus).
inline constexpr std::string_view Opus = "opus";
inline constexpr std::string_view OpusUser = "opususer";
// Probe extension: before the login, the user's address is to be announced to nobody.
inline constexpr std::string_view HideAddress = "hideaddress";
// The tls extension: the switch of the control connection to TLS, asked and answered.
inline constexpr std::string_view StartTls = "starttls";
// The chat extension (offered as "chat").
inline constexpr std::string_view Say = "say";
inline constexpr std::string_view Said = "said";
inline constexpr std::string_view ChannelMessage = "channelmessage";
inline constexpr std::string_view ClearHistory = "clearhistory";
inline constexpr std::string_view HistoryCleared = "historycleared";
} // namespace cmd

// The extensions a server may offer in the `extensions` field of `welcome` (names separated by
// commas); a client uses only those offered. docs/protocol-extensions.md describes each.
namespace ext {
inline constexpr std::string_view Admin = "admin";
inline constexpr std::string_view Tls = "tls";
inline constexpr std::string_view Opus = "opus";
inline constexpr std::string_view AllUsers = "allusers";
inline constexpr std::string_view Chat = "chat";
inline constexpr std::string_view Probe = "probe";
} // namespace ext

// True when `name` is one of the comma-separated names of `list` ("admin,tls").
bool HasExtensionName(std::string_view list, std::string_view name);
// The names of a comma-separated list, empty names left out.
std::vector<std::string> SplitExtensionNames(std::string_view list);
// The names of `wanted` that `offered` has, comma-separated, in the order of `wanted`.
std::string ChosenExtensions(std::string_view offered, std::span<const std::string> wanted);

// Client to server.
std::string BuildProtocol(std::string_view version = kProtocolVersion);
std::string BuildConnect(std::string_view nick, std::string_view password, int32_t bandMode,
                         int32_t frameSize, int32_t encodedFrameSize, int32_t framesPerPacket);
std::string BuildJoin(std::string_view channel, std::string_view password, std::string_view topic);
std::string BuildChangeNick(std::string_view nick);
std::string BuildChangeStatus(int32_t statusMode, std::string_view statusMessage);
std::string BuildMessage(int32_t to, std::string_view text);
std::string BuildKick(std::string_view channel, int32_t id);
// An admin's kick that also refuses the user's address for `banMinutes` (admin extension).
std::string BuildKick(std::string_view channel, int32_t id, int32_t banMinutes);
std::string BuildAdminLogin(std::string_view password);
std::string BuildDeleteChannel(std::string_view channel);
std::string BuildPing();
std::string BuildHideAddress();
std::string BuildQuit(); // also sent by the server when it stops
std::string BuildWhoAmI();
std::string BuildPwcRequest();
// The extensions the client uses (names separated by commas); sent only when not empty.
std::string BuildExtensions(std::string_view names);
// Client to server and the server's answer (tls extension): the voice ciphers the client can
// (comma-separated), or the one the server picked (empty: none in common).
std::string BuildStartTls(std::string_view voiceCiphers);
// The voice cipher of sealed datagrams (src/security/VoiceSeal.h).
inline constexpr std::string_view kVoiceCipherChaCha20 = "chacha20-poly1305";

// The opus extension. What this client sends in the Opus band mode: frames of `frameMs` (10 or
// 20), `bitrate` bits per second, `application` "voice" or "music".
inline constexpr std::string_view kOpusVoice = "voice";
inline constexpr std::string_view kOpusMusic = "music";
std::string BuildOpus(int32_t frameMs, int32_t bitrate, std::string_view application);

// Server to client.
// `extensions` (names separated by commas) goes out only when not empty.
std::string BuildWelcome(int32_t id, std::string_view serverName, std::string_view extensions = {});
std::string BuildAdminAccepted();
std::string BuildAccepted(const CUserRecord& user);
std::string BuildAddUser(const CUserRecord& user, std::string_view channel, int32_t forward);
// The same with `probe=1` at its end (probe extension): to a client that uses the probe, about
// a user who does too.
std::string BuildAddUser(const CUserRecord& user, std::string_view channel, int32_t forward, bool probes);
std::string BuildUpdateUser(const CUserRecord& user, std::string_view channel);
std::string BuildRemoveUser(int32_t id, std::string_view channel);
// A channel as both lines describe it: its path ("/" for the root, "/A/B/" below it), whether
// it takes a password (1) or not (0), its topic and its operators' ids (the server's tree gives
// them through BuildAddChannel and BuildUpdateChannel of a CServerChannel).
std::string BuildAddChannel(std::string_view path, int32_t isProtected, std::string_view topic,
                            const std::set<int32_t>& operators);
std::string BuildUpdateChannel(std::string_view path, int32_t isProtected, std::string_view topic,
                               const std::set<int32_t>& operators);
std::string BuildRemoveChannel(std::string_view channel);
std::string BuildJoined(std::string_view channel);
std::string BuildYouAre(const CUserRecord& user);
std::string BuildPong();
std::string BuildMessageDeliver(int32_t from, std::string_view text);
// The `from` of a message the server itself sends (its welcome text); no user has this id, so
// a client that knows nothing of it drops the message as one from an unknown sender.
inline constexpr int32_t kServerSenderId = 0;
// The messages a welcome text goes out as: one per line (ended by CR LF, LF or CR), blank
// lines left out.
std::vector<std::string> WelcomeLines(std::string_view welcome);
std::string BuildKicked();
std::string BuildServerUpdate(std::string_view serverName);
std::string BuildPwc(std::string_view channel);
std::string BuildError(int32_t number);
// The opus extension: user `id` of `channel` uses opus too; frame 0 (bitrate 0, application
// empty) when the user sends Speex and only takes Opus.
std::string BuildOpusUser(int32_t id, std::string_view channel, int32_t frameMs, int32_t bitrate,
                          std::string_view application);

// Everyone in view (offered as "allusers"): where every logged-in user is, sent only to the
// clients that use the extension.
namespace cmd {
inline constexpr std::string_view Presence = "presence";
inline constexpr std::string_view PresenceGone = "presencegone";
} // namespace cmd
// A user's nickname, channel and status as they are now.
std::string BuildPresence(const CUserRecord& user, std::string_view channel);
// The user logged out.
std::string BuildPresenceGone(int32_t id);

// The longest text of a chat line, counted as written on the wire (escaped): its channelmessage
// also carries the nickname and the channel's path and stays within one line.
inline constexpr std::size_t kMaxChatTextLength = 3072;

// The chat extension. A chat line of user `from` (its nickname as it was) in `channel`, sent at
// `time` (UTC, "2026-12-19T21:04:05Z"); `history`: kept from before and given on a join.
std::string BuildSay(std::string_view text);
std::string BuildSaid(int32_t delivered, int32_t missed);
std::string BuildChannelMessage(int32_t from, std::string_view nick, std::string_view channel,
                                std::string_view time, std::string_view text, bool history);
std::string BuildClearHistory(std::string_view channel);
std::string BuildHistoryCleared(std::string_view channel);

} // namespace parlavox
