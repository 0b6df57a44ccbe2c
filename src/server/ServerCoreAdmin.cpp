// The admin extension: the admin's login, kicks with a ban, channel removal; the ban list.

#include <deque>

#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/LineFields.h"
#include "server/PasswordGuard.h"
#include "server/ServerCore.h"
#include "server/ServerLimits.h"

namespace parlavox {

// Makes a user an admin by password, deletes a branch of channels for an admin, and applies the
// address bans. The line handlers check the login and the fields, then queue a step that carries
// the user's id and no reference, because the user may be gone when the step runs; the step looks
// the id up again and ends quietly if nobody has it. The ban list m_bans takes the bans that
// BanAddress makes for a kick, and is read by RefusedAsBanned for a new connection and by
// RemoveBannedUsers for those already connected.
void CServerCore::OnAdminLogin(CServerUser& user, std::string_view line)
{
    if (!RequireLogin(user, cmd::AdminLogin))
        return;
    std::string password;
    if (!GetStringField(line, "password", password)) {
        SendError(user, ERR_NO_PASSWORD, cmd::AdminLogin);
        return;
    }
    // Held after wrong passwords from the address, as a login is.
    PostAttempt(
        user, [this, id = user.GetUserID(), password = std::move(password)] { AdminLoginStep(id, password); },
        cmd::AdminLogin, false);
}

void CServerCore::AdminLoginStep(int32_t id, const std::string& password)
{
    CServerUser* user = FindUser(id);
    if (user == nullptr)
        return;
    // Copied under the lock, since the settings are shared; the comparison and the answers then
    // run without holding it.
    std::string adminPassword;
    {
        std::lock_guard lock(m_lock);
        adminPassword = m_settings.adminPassword;
    }
    // With no admin password set nobody becomes admin: an empty password from the client would
    // otherwise equal the empty setting.
    if (adminPassword.empty() || !SamePassword(password, adminPassword)) {
        WrongPassword(*user, "admin");
        SendError(*user, ERR_WRONG_ADMIN_PASSWORD, cmd::AdminLogin);
        return;
    }
    m_passwordGuard.Succeeded(user->GetControlAddress());
    // The flag that DeleteChannelStep, ClearHistoryStep and KickStep read through IsAdmin.
    user->SetAdmin();
    m_log.Warning("admin login id=" + std::to_string(id) + " nick=" + LogQuoted(user->GetNickname()) +
                  " from " + user->GetControlAddress().to_string());
    user->SendLine(BuildAdminAccepted());
}

void CServerCore::OnDeleteChannel(CServerUser& user, std::string_view line)
{
    if (!RequireLogin(user, cmd::DeleteChannel))
        return;
    std::string path;
    if (!GetStringField(line, "channel", path)) {
        SendError(user, ERR_NO_CHANNEL, cmd::DeleteChannel);
        return;
    }
    Post([this, id = user.GetUserID(), path = std::move(path)] { DeleteChannelStep(id, path); });
}

// Moves the members of the whole branch to the root first and removes channels only afterwards, so
// no user is left pointing at a destroyed channel.
void CServerCore::DeleteChannelStep(int32_t adminId, const std::string& path)
{
    CServerUser* admin = FindUser(adminId);
    if (admin == nullptr)
        return;
    // Checked here and not in OnDeleteChannel: an admin login is finished by a step of its own, so
    // the flag may not be set yet when the line arrives.
    if (!admin->IsAdmin()) {
        SendError(*admin, ERR_NOT_ADMIN, cmd::DeleteChannel);
        return;
    }
    CServerChannel* doomed = m_root->FindPath(SplitChannelPath(path));
    // The root cannot be deleted, being the place the members are sent to.
    if (doomed == nullptr || doomed == m_root.get()) {
        SendError(*admin, ERR_CHANNEL_NOT_FOUND, cmd::DeleteChannel);
        return;
    }
    // Everybody in it or below goes to the root, as if each had joined it; then the branch
    // goes, the deepest channels first.
    std::vector<CServerChannel*> branch;
    // Goes level by level, so a parent comes before its children: A with children B and C, and D
    // below B, gives A, B, C, D.
    std::deque<CServerChannel*> pending{doomed};
    while (!pending.empty()) {
        CServerChannel* channel = pending.front();
        pending.pop_front();
        branch.push_back(channel);
        for (const auto& child : channel->GetChannels())
            pending.push_back(child.get());
    }
    for (CServerChannel* channel : branch) {
        // A copy, because moving a member changes the channel's own user list, which must not
        // happen while it is walked.
        std::vector<CServerUser*> members;
        for (const auto& [id, member] : channel->GetUsers())
            members.push_back(member);
        for (CServerUser* member : members) {
            LeaveChannel(*member);
            member->SendLine(BuildJoined(m_root->GetPath()));
            EnterChannel(*member, *m_root);
        }
    }
    const std::string doomedPath = doomed->GetPath();
    m_log.Warning("channel " + LogQuoted(doomedPath) + " deleted by admin id=" + std::to_string(adminId) +
                  (doomed->IsPermanent() ? " (permanent: back at the next reload unless taken out of the "
                                           "configuration)"
                                         : ""));
    // Backwards through the list, D, C, B, A in the example above, so a channel has no children
    // left when its turn comes and each pointer still in use is valid.
    for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
        CServerChannel* channel = *it;
        SendToLoggedIn(ShareLine(BuildRemoveChannel(channel->GetPath())));
        CServerChannel* parent = channel->GetParent();
        // Worked out while the channel exists. Only the parent of the deleted branch is pruned;
        // the other parents are still in `branch` and are removed by this loop itself.
        const bool top = channel == doomed;
        ForgetHistory(*channel);
        parent->RemoveChannel(channel->GetName()); // destroys `channel`
        --m_channelCount;
        if (top)
            Prune(parent);
    }
}

// Returns true when the connection has been answered and is closing, so the caller must not go on
// with it. The client is told only that the server is full; the ban and its reason go to the log.
bool CServerCore::RefusedAsBanned(CUserSocket& connection, const std::string& peerText)
{
    const asio::ip::address address = connection.GetRemoteAddress();
    const BanRule* ban = m_bans.Find(address, WallClock::now());
    if (ban == nullptr)
        return false;
    LogRepeated("refused banned " + address.to_string(),
                "refused connection from " + peerText + ": banned (" + ban->AddressText() +
                    (ban->reason.empty() ? "" : ": " + ban->reason) + ")");
    connection.SendLine(BuildError(ERR_SERVER_FULL));
    connection.CloseWhenSent();
    return true;
}

// Collects the ids first and removes afterwards, since RemoveUser changes m_users and would upset
// a loop over it.
void CServerCore::RemoveBannedUsers()
{
    const WallClock::time_point now = WallClock::now();
    std::vector<int32_t> banned;
    for (const auto& [id, user] : m_users) {
        if (m_bans.Find(user->GetControlAddress(), now) != nullptr)
            banned.push_back(id);
    }
    for (const int32_t id : banned) {
        CServerUser* user = FindUser(id);
        m_log.Warning("removing id=" + std::to_string(id) + " from " + user->GetControlAddress().to_string() +
                      ": the address is banned");
        user->SendLine(BuildKicked());
        user->CloseConnectionWhenSent();
        RemoveUser(id, DisconnectReason::Banned);
    }
}

// Bans the user's control address for the given minutes from now. An IPv6 address that wraps an
// IPv4 one is unwrapped first, so ::ffff:a.b.c.d is banned as a.b.c.d.
void CServerCore::BanAddress(const CServerUser& user, int minutes, int32_t adminId)
{
    const asio::ip::address& address = user.GetControlAddress();
    std::optional<BanRule> rule =
        ParseBanAddress(address.is_v6() && address.to_v6().is_v4_mapped()
                            ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                            : address.to_string());
    if (!rule)
        return; // the server takes IPv4 only
    rule->reason = "kicked by admin id=" + std::to_string(adminId);
    rule->until = WallClock::now() + std::chrono::minutes(minutes);
    m_log.Warning("ban " + rule->AddressText() + " for " + std::to_string(minutes) +
                  " minutes by admin id=" + std::to_string(adminId));
    m_bans.AddKickBan(std::move(*rule));
}

} // namespace parlavox
