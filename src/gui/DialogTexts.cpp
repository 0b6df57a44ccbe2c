#include "gui/DialogTexts.h"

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
    if (text.size() > 1) {
        text.resize(text.size() - 2);
    }
    return text;
}

UserInfoTexts MakeUserInfoTexts(const UserInfoValues& v)
{
    return {std::to_string(v.userId),
            v.nickname,
            v.address,
            std::to_string(v.soundPort),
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
