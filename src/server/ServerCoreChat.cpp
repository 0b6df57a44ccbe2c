// The chat extension: a line to the chat clients of the sender's channel, the channel's kept
// history given to newcomers, on disk for permanent channels, and an admin's clear.

#include <ctime>

#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/LineFields.h"
#include "server/ServerCore.h"
#include "server/ServerLimits.h"

namespace parlavox {

// Passes a line of chat to the members of a channel, keeps it as history under the channel's path,
// and moves that history to and from disk. OnSay checks a line and queues SayStep, which sends it
// and adds it to m_history; SendHistory gives the kept lines to one user, ClearHistoryStep and
// ForgetHistory empty them, and LoadHistory and SaveHistory do no file work without
// m_historyFolder. The assert keeps the longest text, nickname and channel path together more than
// 120 below the line limit, so raising one of them too far fails the build.
static_assert(kMaxChatTextLength + kMaxNickLength + kMaxChannelPathLength + 120 < kMaxLineLength);

namespace {

// The time of a chat line: UTC to the second, "2026-12-19T21:04:05Z".
std::string ChatTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The variant that fills the caller's own struct; gmtime would return a static one shared
    // between threads.
    gmtime_r(&now, &utc);
    // Room to spare: the text is 20 characters long, 21 with its closing zero.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool UsesChat(const CServerUser& user)
{
    return user.UsesExtension(ext::Chat);
}

} // namespace

void CServerCore::OnSay(CServerUser& user, std::string_view line)
{
    // To a plain client the command does not exist.
    if (!UsesChat(user)) {
        SendError(user, ERR_UNKNOWN_COMMAND, cmd::Say);
        return;
    }
    if (!RequireLogin(user, cmd::Say))
        return;
    std::string text;
    // The limit applies to the escaped text, because escaping can lengthen it and that is the form
    // the line carries.
    if (!GetStringField(line, "text", text) || text.empty() || EscapeText(text).size() > kMaxChatTextLength) {
        SendError(user, ERR_NO_MESSAGE, cmd::Say);
        return;
    }
    // Taken last, so a line refused for its login or its text costs nothing of the budget, and a
    // line over the budget never reaches the queue.
    if (!user.ChatBudget().Take(m_clock.GetTickCount())) {
        SendError(user, ERR_CHAT_TOO_FAST, cmd::Say);
        return;
    }
    Post([this, id = user.GetUserID(), text = std::move(text)] { SayStep(id, text); });
}

// Sends one shared line to the channel and reports to the sender how many members got it. In a
// channel of five where one member has no chat and another is too far behind, the sender reads 2
// delivered and 2 missed.
void CServerCore::SayStep(int32_t id, const std::string& text)
{
    CServerUser* sender = FindUser(id);
    // The user may have left the server since OnSay queued the step, or be in no channel.
    if (sender == nullptr || sender->GetChannel() == nullptr)
        return;
    const CServerChannel& channel = *sender->GetChannel();
    const std::string path = channel.GetPath();
    // Taken once, so the live line and the kept one show the same time.
    const std::string time = ChatTimeNow();
    const auto line = ShareLine(BuildChannelMessage(id, sender->GetNickname(), path, time, text, false));
    int32_t delivered = 0;
    int32_t missed = 0;
    for (const auto& [memberId, member] : channel.GetUsers()) {
        if (memberId == id)
            continue;
        // A member that does not keep up loses the line, as a text message is dropped.
        if (UsesChat(*member) && member->QueuedBytes() <= kMaxQueuedBytesForMessages) {
            member->SendLine(line);
            ++delivered;
        } else {
            ++missed;
        }
    }
    // The sender sees its line as the others do, in the channel's order and with the server's time.
    sender->SendLine(line);
    sender->SendLine(BuildSaid(delivered, missed));
    // The kept line is built separately: its last argument marks it as history, where the live
    // line has false.
    if (m_options.channelHistory != ChannelHistoryMode::Off)
        m_history.Add(path,
                      ShareLine(BuildChannelMessage(id, sender->GetNickname(), path, time, text, true)));
}

void CServerCore::SendHistory(CServerUser& user, const CServerChannel& channel)
{
    if (!UsesChat(user))
        return;
    for (const SharedLine& line : m_history.Lines(channel.GetPath()))
        user.SendLine(line);
}

void CServerCore::OnClearHistory(CServerUser& user, std::string_view line)
{
    if (!UsesChat(user)) {
        SendError(user, ERR_UNKNOWN_COMMAND, cmd::ClearHistory);
        return;
    }
    if (!RequireLogin(user, cmd::ClearHistory))
        return;
    std::string path;
    if (!GetStringField(line, "channel", path)) {
        SendError(user, ERR_NO_CHANNEL, cmd::ClearHistory);
        return;
    }
    Post([this, id = user.GetUserID(), path = std::move(path)] { ClearHistoryStep(id, path); });
}

void CServerCore::ClearHistoryStep(int32_t adminId, const std::string& path)
{
    CServerUser* admin = FindUser(adminId);
    if (admin == nullptr)
        return;
    // Tested when the step runs, for the reason given in DeleteChannelStep.
    if (!admin->IsAdmin()) {
        SendError(*admin, ERR_NOT_ADMIN, cmd::ClearHistory);
        return;
    }
    // Unlike a deletion, a clear accepts the root, which has a history too.
    const CServerChannel* channel = m_root->FindPath(SplitChannelPath(path));
    if (channel == nullptr) {
        SendError(*admin, ERR_CHANNEL_NOT_FOUND, cmd::ClearHistory);
        return;
    }
    const std::string channelPath = channel->GetPath();
    m_history.Clear(channelPath);
    m_log.Warning("history of channel " + LogQuoted(channelPath) +
                  " cleared by admin id=" + std::to_string(adminId));
    const auto cleared = ShareLine(BuildHistoryCleared(channelPath));
    for (const auto& [id, member] : channel->GetUsers()) {
        // The admin is skipped here and gets the line after the loop, so it is told exactly once,
        // whether or not it is in the channel.
        if (id != adminId && UsesChat(*member))
            member->SendLine(cleared);
    }
    admin->SendLine(cleared);
}

// DeleteChannelStep calls this before it removes the channel, while the path can still be read
// from it.
void CServerCore::ForgetHistory(const CServerChannel& channel)
{
    m_history.Clear(channel.GetPath());
}

// Reads a channel's history from disk into m_history, at most once for each path.
void CServerCore::LoadHistory(const CServerChannel& channel)
{
    if (!m_historyFolder)
        return;
    const std::string path = channel.GetPath();
    // insert reports false for a path already noted. It is noted before the read, so a file with
    // problems is not read again on a later call.
    if (!m_historyLoaded.insert(path).second)
        return;
    LoadedChannelHistory loaded = m_historyFolder->Load(path);
    // Problems do not stop the load: each is logged, and the lines that could be read are still
    // restored.
    for (const std::string& problem : loaded.problems)
        m_log.Warning(problem);
    if (!loaded.lines.empty()) {
        m_history.Restore(path, loaded.lines);
        Log("history of channel " + LogQuoted(path) + ": " + std::to_string(loaded.lines.size()) +
            " lines read");
    }
}

// Writes the changed histories of the root and the permanent channels. A path whose channel is
// gone, or is a temporary one, is passed over, and a failed save is logged without stopping the
// others.
void CServerCore::SaveHistory()
{
    const std::set<std::string> changed = m_history.TakeChanged();
    if (!m_historyFolder)
        return;
    for (const std::string& path : changed) {
        const CServerChannel* channel = m_root->FindPath(SplitChannelPath(path));
        // The root is always there, as a permanent channel is.
        if (channel == nullptr || !(channel->IsPermanent() || channel == m_root.get()))
            continue;
        const Result<void> saved = m_historyFolder->Save(path, m_history.Lines(path));
        if (!saved)
            m_log.Error("history of channel " + LogQuoted(path) +
                        " not saved: " + saved.GetFailure().message);
    }
}

} // namespace parlavox
