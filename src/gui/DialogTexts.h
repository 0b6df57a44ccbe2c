#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/EncoderThread.h" // BandModeSampleRate
#include "client/PathWatch.h"

namespace parlavox {

// What the small dialogs show and hand back, apart from their widgets.

// "Online" for status mode 0, "Away" for 1, empty for any other mode.
std::string StatusModeText(int32_t statusMode);

// The nicknames of a channel's operators, in ascending id order: those of the channel's own
// users (id to nickname), and mine when I am an operator of it wherever I am.
std::vector<std::string> OperatorNicknames(const std::set<int32_t>& operators,
                                           const std::map<int32_t, std::string>& channelUsers, int32_t myId,
                                           const std::string& myNickname);

// The nicknames joined with ", " (empty for none).
std::string JoinOperatorNicknames(const std::vector<std::string>& nicknames);

// The values of the user information dialog, taken once when it opens.
struct UserInfoValues {
    int32_t userId = 0;
    std::string nickname;
    std::string address;
    int32_t soundPort = 0;
    int32_t bandMode = -1;
    int32_t packetsLost = 0;
    int32_t packetsReceived = 0;
    int32_t currentPacket = 0;
    bool forward = false;
    std::string encryption = {}; // "Encrypted (TLS 1.3, ChaCha20-Poly1305)" or "Not encrypted"
};

struct UserInfoTexts {
    std::string userId;
    std::string nickname;
    std::string address;
    std::string port;
    std::string frequency;
    std::string packetLoss; // lost/received
    std::string currentPacket;
    std::string forward; // "Yes" or "No"
    std::string encryption = {};
    bool operator==(const UserInfoTexts&) const = default;
};

// An address the server keeps to itself (0.0.0.0) shows as "Address hidden", its port as "—".
UserInfoTexts MakeUserInfoTexts(const UserInfoValues& values);

// The user information's live rows: how the user's voice reaches me and how well.
struct PathTexts {
    std::string path;      // "direct", "relayed: no direct path (his router)", ..., "—"
    std::string roundTrip; // "48 ms", "—" without an answered probe (a plain peer)
    std::string lost;      // "12 (2.4 %)" in the last 10 s
    std::string late;      // "3"
    std::string jitter;    // "4.2 ms"
    std::string depth;     // "60 ms"
    bool operator==(const PathTexts&) const = default;
};
// "—" everywhere for a user who is not in my channel (none).
PathTexts MakePathTexts(const std::optional<PathFigures>& figures);
// The tree's tooltip on a user, one line: "relayed: forced by the server, 3 % lost".
std::string PathToolTip(const std::optional<PathFigures>& figures);
// A user whose loss passes this gets the loss mark in the tree.
inline constexpr double kLossMarkPercent = 5.0;
bool HasLossMark(const std::optional<PathFigures>& figures);

// The status chosen in the change status dialog: going Online clears the message.
struct StatusChoice {
    int32_t mode = 0;
    std::string message;
    bool operator==(const StatusChoice&) const = default;
};
StatusChoice ChooseStatus(int32_t mode, const std::string& typedMessage);

// The question before an admin deletes the channel of that path.
std::string DeleteChannelQuestion(const std::string& channelPath);

} // namespace parlavox
