// Everyone in view (ext::AllUsers): a client that uses it is told, besides the plain lines of
// its own channel, where every other logged-in user is and with what nickname and status.

#include <unordered_map>

#include "protocol/Commands.h"
#include "server/ServerCore.h"
#include "server/ServerLimits.h"

namespace parlavox {

bool CServerCore::ShowsAllUsers() const
{
    std::lock_guard lock(m_lock);
    return m_settings.showAllUsers;
}

void CServerCore::NotePresence(int32_t id)
{
    if (m_presenceReaders.empty())
        return;
    for (const int32_t readerId : m_presenceReaders) {
        if (readerId == id)
            continue;
        if (CServerUser* reader = FindUser(readerId); reader != nullptr && reader->PresenceFeed() != nullptr)
            reader->PresenceFeed()->Mark(id);
    }
    if (!m_presenceFlushPosted) {
        m_presenceFlushPosted = true;
        Post([this] { FlushPresence(); });
    }
}

void CServerCore::StartPresence(CServerUser& reader)
{
    if (!reader.UsesExtension(ext::AllUsers) || !ShowsAllUsers())
        return;
    reader.StartPresenceFeed();
    for (const auto& [id, user] : m_users) {
        if (id != reader.GetUserID() && user->IsLoggedIn())
            reader.PresenceFeed()->Mark(id);
    }
    m_presenceReaders.insert(reader.GetUserID());
    FlushPresence();
}

void CServerCore::NoteChannelLeft(CServerUser& reader, const CServerChannel& channel)
{
    CPresenceFeed* feed = reader.PresenceFeed();
    if (feed == nullptr)
        return;
    for (const auto& [id, member] : channel.GetUsers()) {
        if (id != reader.GetUserID())
            feed->Mark(id);
    }
    if (!m_presenceFlushPosted) {
        m_presenceFlushPosted = true;
        Post([this] { FlushPresence(); });
    }
}

void CServerCore::FlushPresence()
{
    m_presenceFlushPosted = false;
    // Each user's line is built once per flush and shared by the readers' queues.
    std::unordered_map<int32_t, SharedLine> lines;
    const auto lineOf = [&](int32_t id, const CServerUser* user) -> const SharedLine& {
        SharedLine& line = lines[id];
        if (!line) {
            line = ShareLine(user != nullptr ? BuildPresence(*user, user->GetChannel()->GetPath())
                                             : BuildPresenceGone(id));
        }
        return line;
    };
    for (const int32_t readerId : m_presenceReaders) {
        CServerUser* reader = FindUser(readerId);
        CPresenceFeed* feed = reader != nullptr ? reader->PresenceFeed() : nullptr;
        if (feed == nullptr)
            continue;
        while (!feed->IsEmpty() && reader->QueuedBytes() < kPresenceHoldBytes) {
            const int32_t id = feed->Front();
            feed->PopFront();
            const CServerUser* user = FindUser(id);
            if (user != nullptr && !user->IsLoggedIn())
                user = nullptr; // the id of one who left, taken by a newcomer not yet logged in
            // The plain lines tell the reader of the users of its own channel.
            if (user != nullptr &&
                (user->GetChannel() == nullptr || user->GetChannel() == reader->GetChannel()))
                continue;
            reader->SendLine(lineOf(id, user));
        }
    }
}

} // namespace parlavox
