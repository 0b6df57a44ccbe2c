// The standard-input commands of a parlavox-cli session and the tree that `users` prints.

#include <functional>
#include <optional>

#include "client/ClientThread.h"
#include "protocol/Commands.h"
#include "tools/CliInput.h"
#include "tools/CliSession.h"

namespace parlavox {

// A line flagged as too long is refused before parsing, so whatever text came with it never runs
// as a command.
void CCliSession::HandleLine(const std::string& line, bool tooLong)
{
    if (tooLong) {
        Refuse("the line is longer than " + std::to_string(CCliInput::kMaxLine) + " bytes");
        return;
    }
    Execute(ParseCliCommand(line));
}

// Every refusal takes this one form. It leaves the exit code and the session state alone, so a bad
// command does not end the run.
void CCliSession::Refuse(const std::string& reason)
{
    m_printer.Print(CliEvent("bad-command").Add("reason", reason));
}

// Prints the refusal itself, so a caller only has to skip its action on false. The flag belongs to
// the main thread, which is where commands run.
bool CCliSession::RequireLogin()
{
    if (!m_loggedIn) {
        Refuse("not logged in yet");
        return false;
    }
    return true;
}

// Asks the client directly, so a client must exist. The callers put RequireLogin first for that
// reason, and so that a missing login is the reason reported.
bool CCliSession::RequireChat()
{
    if (!m_client->UsesExtension(ext::Chat)) {
        Refuse("the server offers no channel chat");
        return false;
    }
    return true;
}

// Looks in the view, which knows only the notices handled so far: a user whose leaving is still
// queued passes. Users listed under `others` do not count.
bool CCliSession::RequireUserInMyChannel(int id)
{
    if (m_view.GetMyChannel().users.count(id) != 0) {
        return true;
    }
    Refuse("no user " + std::to_string(id) + " in this channel");
    return false;
}

// The visitor is compiled once for each command type, and `if constexpr` drops the branches that
// do not fit, so each branch may use fields only its own type has. The chain has no final else: a
// new command type without a branch here compiles and silently does nothing.
void CCliSession::Execute(const CliCommand& command)
{
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, clicmd::Empty>) {
            } else if constexpr (std::is_same_v<T, clicmd::Bad>) {
                Refuse(c.reason);
            } else if constexpr (std::is_same_v<T, clicmd::Quit>) {
                // The quit message is wanted only if the login was already sent. End merely
                // records this; the loop stops after the current event.
                End(kExitOk, m_connected);
            } else if constexpr (std::is_same_v<T, clicmd::Users>) {
                PrintUsers();
            } else if constexpr (std::is_same_v<T, clicmd::Stats>) {
                // The snapshot comes first so the statistics include the present figures of users
                // still in the channel. Without a client the byte counts are 0.
                SnapshotUsers();
                PrintStats(m_client ? m_client->Voice().GetRxBytes() : 0,
                           m_client ? m_client->Voice().GetTxBytes() : 0);
            } else if constexpr (std::is_same_v<T, clicmd::Talk>) {
                if (c.on) {
                    m_client->Voice().StartTransmit();
                } else {
                    m_client->Voice().StopTransmit();
                }
            } else if constexpr (std::is_same_v<T, clicmd::MuteAll>) {
                m_client->Voice().SetMuteAll(c.on);
            } else if constexpr (std::is_same_v<T, clicmd::Join>) {
                if (RequireLogin()) {
                    RequestJoin(c.path, c.password, "");
                }
            } else if constexpr (std::is_same_v<T, clicmd::Create>) {
                // The current path must end in a slash: from "/" the name Music gives "/Music/",
                // and from "/Music/" the name Jazz gives "/Music/Jazz/".
                if (RequireLogin()) {
                    // Below the current channel, as the window's Create channel command does.
                    RequestJoin(m_myChannelPath + c.name + "/", c.password, c.topic);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Message>) {
                // Unlike kick, this does not require the user to be in my channel; the id is
                // passed on as given.
                if (RequireLogin()) {
                    m_client->SendTextMessage(c.id, c.text);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Nick>) {
                if (RequireLogin()) {
                    m_client->ChangeNick(c.nick);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Status>) {
                if (RequireLogin()) {
                    m_client->ChangeStatus(c.mode, c.message);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Kick>) {
                // The && stops at the first failure, so one command prints at most one refusal.
                if (RequireLogin() && RequireUserInMyChannel(c.id)) {
                    m_client->KickUser(c.id, c.banMinutes);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Admin>) {
                if (RequireLogin()) {
                    m_client->AdminLogin(c.password);
                }
            } else if constexpr (std::is_same_v<T, clicmd::DeleteChannel>) {
                if (RequireLogin()) {
                    m_client->DeleteChannel(c.path);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Say>) {
                if (RequireLogin() && RequireChat()) {
                    m_client->SayToChannel(c.text);
                }
            } else if constexpr (std::is_same_v<T, clicmd::ClearHistory>) {
                if (RequireLogin() && RequireChat()) {
                    m_client->ClearChannelHistory(c.path);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Forward>) {
                if (RequireLogin() && RequireUserInMyChannel(c.id)) {
                    m_client->SetUserForward(c.id, c.on);
                }
            } else if constexpr (std::is_same_v<T, clicmd::Mute> || std::is_same_v<T, clicmd::Volume>) {
                if (RequireLogin() && RequireUserInMyChannel(c.id)) {
                    // Both commands share the checks above, but only Mute has `on` and only Volume
                    // has `volume`, so the choice must be made at compile time.
                    if constexpr (std::is_same_v<T, clicmd::Mute>) {
                        m_client->Voice().SetUserMute(c.id, c.on);
                    } else {
                        m_client->Voice().SetUserVolume(c.id, c.volume);
                    }
                }
            }
        },
        command);
}

// One walk over the channel tree builds two forms of the same content, indented text lines and
// structured records, and the printer gets both. A field added to one form should be added to the
// other.
void CCliSession::PrintUsers()
{
    std::vector<std::string> lines;
    std::vector<CliRecord> channels;
    // Compared by address during the walk, so it must point into the same tree that GetRoot
    // returns.
    const SessionChannel* mine = &m_view.GetMyChannel();
    const auto userRecord = [this](const UserValue& user, bool me) {
        CliRecord record;
        record.Add("id", user.id)
            .Add("nick", user.nickname)
            .Add("channel", user.channelPath)
            .Add("status", user.statusMode == 1 ? "away" : "online")
            .Add("status-message", user.statusMessage)
            .Add("me", me);
        // What this client does with the user's sound (volume -1: none of it is played here,
        // as for myself).
        const bool heard = m_view.IsInMyChannel(user.id);
        // The voice side is asked only about other users in my channel. For myself and for users
        // elsewhere the value stays empty and the fallbacks below apply.
        const auto sound = me || !heard ? std::nullopt : m_client->Voice().GetUserSound(user.id);
        // With no sound settings, `forward` comes from the user value and volume is -1; `muted` is
        // then false for myself and true for anyone else.
        record.Add("forward", sound ? sound->forward : user.forward)
            .Add("muted", sound ? sound->muted : !me)
            .Add("volume", sound ? sound->volume : -1);
        return record;
    };
    // A std::function because the lambda calls itself by name. Each level indents by two spaces
    // and users by two more: at depth 2 a channel starts after 4 spaces and its users after 6.
    std::function<void(const SessionChannel&, int)> walk = [&](const SessionChannel& channel, int depth) {
        const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
        const ChannelValue& value = channel.value;
        CliRecord record;
        record.Add("path", value.path).Add("topic", value.topic).Add("protected", value.isProtected);
        lines.push_back(indent + FormatText(CliEvent("channel")
                                                .Add("path", value.path)
                                                .Add("topic", value.topic)
                                                .Add("protected", value.isProtected)));
        std::vector<CliRecord> users;
        if (&channel == mine) {
            users.push_back(userRecord(m_view.GetMyself(), true));
        }
        for (const auto& [id, user] : channel.users) {
            users.push_back(userRecord(user, false));
        }
        // Of other channels, where the server shows everyone (--all-users).
        for (const auto& [id, user] : channel.others) {
            users.push_back(userRecord(user, false));
        }
        // The text lines must be made before the user records are moved into the channel record
        // below.
        for (const CliRecord& user : users) {
            CliEvent line("user");
            line.record = user;
            lines.push_back(indent + "  " + FormatText(line));
        }
        record.Add("users", std::move(users));
        // Added before the children are visited, so parents precede their subchannels. This list
        // is flat; in it only the path shows the nesting.
        channels.push_back(std::move(record));
        for (const auto& child : channel.channels) {
            walk(*child, depth + 1);
        }
    };
    walk(m_view.GetRoot(), 0);
    m_printer.PrintBlock(lines, CliEvent("users").Add("channels", std::move(channels)));
}

} // namespace parlavox
