/*
 * Turns plain values into the strings and choices the dialogs and the tree show, without touching
 * a widget. The functions keep no state, so the same input gives the same text. The path functions
 * take optional figures and have an answer for none: dashes in the rows, an empty tooltip and no
 * loss mark.
 */
#include "gui/DialogTexts.h"

#include <cstdio>

#include "protocol/Forwarding.h"

namespace parlavox {

std::string StatusModeText(int32_t statusMode)
{
    switch (statusMode) {
    case 0:
        return "Online";
    case 1:
        return "Away";
    default:
        return {};
    }
}

std::vector<std::string> OperatorNicknames(const std::set<int32_t>& operators,
                                           const std::map<int32_t, std::string>& channelUsers, int32_t myId,
                                           const std::string& myNickname)
{
    std::vector<std::string> nicknames;
    for (const int32_t id : operators) {
        if (id == myId) {
            nicknames.push_back(myNickname);
        } else if (const auto it = channelUsers.find(id); it != channelUsers.end()) {
            nicknames.push_back(it->second);
        }
    }
    return nicknames;
}

std::string JoinOperatorNicknames(const std::vector<std::string>& nicknames)
{
    std::string text;
    for (const std::string& nickname : nicknames) {
        text += nickname + ", ";
    }
    // Each nickname adds at least the two separator characters, so this fails only for an empty
    // list, where the unsigned subtraction would wrap. "A, B, " becomes "A, B".
    if (text.size() > 1) {
        text.resize(text.size() - 2);
    }
    return text;
}

namespace {

constexpr const char* kNothing = "\xE2\x80\x94"; // an em dash

// `format` must consume exactly one double; text beyond 63 characters is cut.
std::string Figure(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

PathTexts MakePathTexts(const std::optional<PathFigures>& figures)
{
    if (!figures) {
        return {kNothing, kNothing, kNothing, kNothing, kNothing, kNothing};
    }
    PathTexts texts;
    texts.path = PathText(*figures);
    // The round trip can be missing while the other figures exist, so it gets its own dash.
    texts.roundTrip = figures->rttMs ? Figure("%.0f ms", *figures->rttMs) : kNothing;
    texts.lost = std::to_string(figures->lost) + Figure(" (%.1f %%)", LossPercent(*figures));
    texts.late = std::to_string(figures->late);
    texts.jitter = Figure("%.1f ms", figures->jitterMs);
    texts.depth = Figure("%.0f ms", figures->depthMs);
    return texts;
}

std::string PathToolTip(const std::optional<PathFigures>& figures)
{
    if (!figures) {
        return {};
    }
    return PathText(*figures) + Figure(", %.0f %% lost", LossPercent(*figures));
}

bool HasLossMark(const std::optional<PathFigures>& figures)
{
    // Strictly greater: exactly 5 % gets no mark. At 5.3 % the mark appears although the rounded
    // tooltip says 5 %.
    return figures && LossPercent(*figures) > kLossMarkPercent;
}

UserInfoTexts MakeUserInfoTexts(const UserInfoValues& v)
{
    const bool hidden = v.address == kHiddenAddress;
    // Filled by position, so the order must match the fields of UserInfoTexts; two swapped strings
    // would still compile.
    return {std::to_string(v.userId),
            v.nickname,
            hidden ? "Address hidden" : v.address,
            hidden ? kNothing : std::to_string(v.soundPort),
            std::to_string(BandModeSampleRate(v.bandMode)),
            std::to_string(v.packetsLost) + "/" + std::to_string(v.packetsReceived),
            std::to_string(v.currentPacket),
            v.forward ? "Yes" : "No",
            v.encryption};
}

StatusChoice ChooseStatus(int32_t mode, const std::string& typedMessage)
{
    return {mode, mode == 0 ? std::string() : typedMessage};
}

std::string DeleteChannelQuestion(const std::string& channelPath)
{
    return "Delete the channel \"" + channelPath +
           "\" and every channel below it?\nEverybody in them is moved to the root channel.";
}

} // namespace parlavox
