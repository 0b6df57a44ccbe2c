// The control lines of a connection and the steps that finish them on the server thread:
// login, join, messages, kick, nickname and status changes.

#include <algorithm>
#include <array>
#include <vector>

#include "audio/opus/OpusFigures.h"
#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"
#include "server/ServerCore.h"
#include "server/ServerLimits.h"

namespace parlavox {

namespace {

// The length a value has on the wire.
std::size_t WireLength(std::string_view value)
{
    // Escaping can lengthen a value, so the limits on nicknames, paths, topics and status messages
    // are compared with this and not with the plain size.
    return EscapeText(value).size();
}

} // namespace

// Finds the command word of a received line in the table and calls its handler with the whole
// line, terminator stripped. Each handler reads its own fields and answers its own errors.
void CServerCore::DispatchLine(CServerUser& user, std::string_view received)
{
    // Pairs a command word with the member function that serves it; a new command needs an entry
    // in the table below and its count raised.
    struct Command {
        std::string_view word;
        CommandHandler handler;
    };
    // Compared in this order.
    static const std::array<Command, 19> kCommands{{
        {cmd::Protocol, &CServerCore::OnProtocol},
        {cmd::StartTls, &CServerCore::OnStartTls},
        {cmd::Connect, &CServerCore::OnConnect},
        {cmd::Quit, &CServerCore::OnQuit},
        {cmd::ChangeNick, &CServerCore::OnChangeNick},
        {cmd::Ping, &CServerCore::OnPing},
        {cmd::Join, &CServerCore::OnJoin},
        {cmd::Pwc, &CServerCore::OnPwc},
        {cmd::WhoAmI, &CServerCore::OnWhoAmI},
        {cmd::ChangeStatus, &CServerCore::OnChangeStatus},
        {cmd::Message, &CServerCore::OnMessage},
        {cmd::Kick, &CServerCore::OnKick},
        {cmd::AdminLogin, &CServerCore::OnAdminLogin},
        {cmd::DeleteChannel, &CServerCore::OnDeleteChannel},
        {cmd::Extensions, &CServerCore::OnExtensions},
        {cmd::Opus, &CServerCore::OnOpus},
        {cmd::HideAddress, &CServerCore::OnHideAddress},
        {cmd::Say, &CServerCore::OnSay},
        {cmd::ClearHistory, &CServerCore::OnClearHistory},
    }};

    // Counted before any check, so a line that is too short or unknown counts as well.
    user.CountLine();
    // Too short to hold a command: dropped without an answer, while an unknown word gets an error.
    if (received.size() < kMinLineLength)
        return;
    const std::string_view line = StripServerTerminator(received);
    const std::string_view word = CommandWord(line);
    for (const Command& command : kCommands) {
        if (IsCommand(word, command.word)) {
            (this->*command.handler)(user, line);
            return;
        }
    }
    SendError(user, ERR_UNKNOWN_COMMAND, word);
}

// Returns false after sending the error itself, so a handler has only to return. `command` is the
// word the error names.
bool CServerCore::RequireLogin(CServerUser& user, std::string_view command)
{
    if (user.IsLoggedIn())
        return true;
    SendError(user, ERR_NOT_LOGGED_IN, command);
    return false;
}

// ---- Login ----------------------------------------------------------------------------------

void CServerCore::OnStartTls(CServerUser& user, std::string_view line)
{
    // A shared copy taken under the lock: the context stays alive for this connection even if
    // m_tlsContext is replaced meanwhile.
    std::shared_ptr<asio::ssl::context> context;
    {
        std::lock_guard lock(m_lock);
        context = m_tlsContext;
    }
    // Only as the first line after a welcome that offered it (or right after a plain
    // protocol); at any other time the server knows no such command, as a server without the
    // extension.
    if (!(user.IsFirstLine() || user.FollowsOnlyProtocol()) || user.IsEncrypted() || !context ||
        !HasExtensionName(user.GetOfferedExtensions(), ext::Tls)) {
        SendError(user, ERR_UNKNOWN_COMMAND, cmd::StartTls);
        return;
    }
    std::string wanted;
    // The result is not checked, as the field is optional: without it no ChaCha20 is found and the
    // voice cipher is set to empty.
    GetStringField(line, "voice", wanted);
    const bool chacha = HasExtensionName(wanted, kVoiceCipherChaCha20);
    // Set before StartTls, because the answer line is built from it.
    user.SetVoiceCipher(chacha ? std::string(kVoiceCipherChaCha20) : std::string());
    user.StartTls(BuildStartTls(user.GetVoiceCipher()), std::move(context));
}

// Stores the client's protocol version, without which OnConnect refuses a login. Where encryption
// is required, a plain connection is turned away here, before it has sent a nickname or a
// password.
void CServerCore::OnProtocol(CServerUser& user, std::string_view line)
{
    bool required = false;
    {
        std::lock_guard lock(m_lock);
        // Read again for every protocol line, so a changed setting holds from the next one on.
        required = m_settings.requireEncryption;
    }
    if (required && !user.IsEncrypted()) {
        const std::string address = user.GetControlAddress().to_string();
        LogRepeated("refused plain connections from " + address,
                    "refused id=" + std::to_string(user.GetUserID()) + " from " + address +
                        ": not encrypted, and the server requires encryption");
        user.SendLine(BuildError(ERR_ENCRYPTION_REQUIRED));
        // Queued before the close is asked for, as in OnQuit. The close waits until the error line
        // has gone out, so the client learns the reason.
        Post([this, id = user.GetUserID()] { RemoveUser(id, DisconnectReason::NotEncrypted); });
        user.CloseConnectionWhenSent();
        return;
    }
    std::string version;
    if (!GetStringField(line, "version", version)) {
        SendError(user, ERR_NO_VERSION, cmd::Protocol);
        return;
    }
    user.SetProtocolVersion(std::move(version));
}

// Settles which of the offered extensions the connection uses. It must come before the login; a
// later attempt is refused and changes nothing.
void CServerCore::OnExtensions(CServerUser& user, std::string_view line)
{
    if (user.IsLoggedIn()) {
        SendError(user, ERR_ALREADY_LOGGED_IN, cmd::Extensions);
        return;
    }
    std::string names;
    GetStringField(line, "names", names);
    // Names this connection was not offered are ignored.
    user.SetUsedExtensions(ChosenExtensions(user.GetOfferedExtensions(), SplitExtensionNames(names)));
}

// Takes the client's description of the Opus sound it sends and, if the user is in a channel, has
// AnnounceOpusStep tell the others.
void CServerCore::OnOpus(CServerUser& user, std::string_view line)
{
    if (!user.UsesExtension(ext::Opus)) {
        SendError(user, ERR_UNKNOWN_COMMAND, cmd::Opus); // as to a server without it
        return;
    }
    // Filled and checked as a whole before it is stored, so a refused line leaves the earlier
    // description as it was. Both bitrate bounds are themselves allowed.
    CServerUser::OpusSent sent;
    if (!GetIntField(line, "frame", sent.frameMs) || !GetIntField(line, "bitrate", sent.bitrate) ||
        !GetStringField(line, "application", sent.application) || !IsOpusFrameMs(sent.frameMs) ||
        sent.bitrate < kOpusMinBitrate || sent.bitrate > kOpusMaxBitrate ||
        (sent.application != kOpusVoice && sent.application != kOpusMusic)) {
        SendError(user, ERR_NO_CODEC, cmd::Opus);
        return;
    }
    user.SetOpusSent(std::move(sent));
    // Before the login nobody hears of it yet; after it the users of the channel hear it, within
    // the user's announcement budget (each line is a line to everyone of the channel).
    if (user.GetChannel() == nullptr)
        return;
    PostAttempt(
        user, [this, id = user.GetUserID()] { AnnounceOpusStep(id); }, cmd::Opus, true);
}

// Tells the members of the user's channel that use the Opus extension, except the user itself. The
// channel is looked up when the step runs, so after a move the line goes to the new channel.
void CServerCore::AnnounceOpusStep(int32_t userId)
{
    const CServerUser* user = FindUser(userId);
    const CServerChannel* channel = user != nullptr ? user->GetChannel() : nullptr;
    if (channel == nullptr)
        return;
    const std::string path = channel->GetPath();
    // Bound by position: the names must keep the order in which OpusSent declares its members.
    const auto& [frameMs, bitrate, application] = user->GetOpusSent();
    const auto described = ShareLine(BuildOpusUser(userId, path, frameMs, bitrate, application));
    for (const auto& [id, member] : channel->GetUsers()) {
        if (id != userId && member->UsesExtension(ext::Opus))
            member->SendLine(described);
    }
}

// Checks a login in a fixed order: sound registered, not yet logged in, protocol version known,
// then the fields one by one. The first thing missing decides the error, and nothing is queued.
// The password itself is checked in LoginStep.
void CServerCore::OnConnect(CServerUser& user, std::string_view line)
{
    if (!user.IsSoundRegistered()) {
        SendError(user, ERR_NOT_REGISTERED, cmd::Connect);
        return;
    }
    if (user.IsLoggedIn()) {
        SendError(user, ERR_ALREADY_LOGGED_IN, cmd::Connect);
        return;
    }
    if (user.GetProtocolVersion().empty()) {
        SendError(user, ERR_NO_PROTOCOL, cmd::Connect);
        return;
    }
    std::string nick;
    // A nickname that is too long on the wire gets the same error as a missing one.
    if (!GetStringField(line, "nick", nick) || WireLength(nick) > kMaxNickLength) {
        SendError(user, ERR_NO_NICK, cmd::Connect);
        return;
    }
    user.SetNickname(nick);
    std::string password;
    if (!GetStringField(line, "password", password)) {
        SendError(user, ERR_NO_PASSWORD, cmd::Connect);
        return;
    }
    // Reused for the four numbers below; each is stored in the user before the next is read.
    int32_t value = 0;
    if (!GetIntField(line, "bandmode", value)) {
        SendError(user, ERR_NO_CODEC, cmd::Connect);
        return;
    }
    user.SetBandMode(value);
    if (!GetIntField(line, "framesize", value)) {
        SendError(user, ERR_NO_CODEC, cmd::Connect);
        return;
    }
    user.SetFrameSize(value);
    if (!GetIntField(line, "encodedframesize", value)) {
        SendError(user, ERR_NO_CODEC, cmd::Connect);
        return;
    }
    user.SetEncodedFrameSize(value);
    if (!GetIntField(line, "fpp", value)) {
        SendError(user, ERR_NO_FPP, cmd::Connect);
        return;
    }
    user.SetFramesPerPacket(value);
    // The password travels with its step only, kept no longer than the check needs.
    PostAttempt(
        user, [this, id = user.GetUserID(), password = std::move(password)] { LoginStep(id, password); },
        cmd::Connect, false);
}

void CServerCore::OnQuit(CServerUser& user, std::string_view)
{
    // Posted before the connection closes, so that whoever sees the close finds the removal
    // already queued.
    Post([this, id = user.GetUserID()] { RemoveUser(id, DisconnectReason::Quit); });
    user.DropConnection();
}

// ---- Nickname and status -------------------------------------------------------------------

void CServerCore::OnChangeNick(CServerUser& user, std::string_view line)
{
    if (!RequireLogin(user, cmd::ChangeNick))
        return;
    std::string nick;
    // Checked before anything is stored, so a refused change keeps the old nickname.
    if (!GetStringField(line, "nick", nick) || WireLength(nick) > kMaxNickLength) {
        SendError(user, ERR_NO_NICK, cmd::ChangeNick);
        return;
    }
    user.SetNickname(nick);
    AnnounceChange(user);
}

void CServerCore::OnChangeStatus(CServerUser& user, std::string_view line)
{
    if (!RequireLogin(user, cmd::ChangeStatus))
        return;
    int32_t mode = 0;
    if (!GetIntField(line, "statusmode", mode)) {
        SendError(user, ERR_NO_STATUSMODE, cmd::ChangeStatus);
        return;
    }
    user.SetStatusMode(mode);
    std::string message;
    // An empty message passes, unlike in OnSay; only a missing or too long one is refused.
    if (!GetStringField(line, "statusmessage", message) || WireLength(message) > kMaxStatusMessageLength) {
        SendError(user, ERR_NO_MESSAGE, cmd::ChangeStatus);
        return;
    }
    user.SetStatusMessage(message);
    AnnounceChange(user);
}

// Sends the user's current record to the others in its channel. It is read when the step runs, so
// it shows the state at that time. For a user in no channel nothing is sent and no presence is
// noted.
void CServerCore::UserChangedStep(int32_t id)
{
    CServerUser* user = FindUser(id);
    if (user == nullptr || user->GetChannel() == nullptr)
        return;
    // Built once and shared by all the members, since the text is the same for each.
    const auto line = ShareLine(BuildUpdateUser(user->AnnouncedRecord(), user->GetChannel()->GetPath()));
    for (const auto& [memberId, member] : user->GetChannel()->GetUsers()) {
        if (memberId != id)
            member->SendLine(line);
    }
    NotePresence(id);
}

// ---- Simple queries ------------------------------------------------------------------------

void CServerCore::OnHideAddress(CServerUser& user, std::string_view)
{
    // Without the extension the answer is the one for an unknown word, as OnSay and OnOpus do for
    // theirs.
    if (!user.UsesExtension(ext::Probe)) {
        SendError(user, ERR_UNKNOWN_COMMAND, cmd::HideAddress);
        return;
    }
    // Taken before the login only: the lines already sent about a user cannot be taken back.
    if (user.IsLoggedIn()) {
        SendError(user, ERR_ALREADY_LOGGED_IN, cmd::HideAddress);
        return;
    }
    user.SetAskedToHideAddress();
}

// Marks the user as active at this moment and answers. It needs no login, so a client can ping
// before it connects.
void CServerCore::OnPing(CServerUser& user, std::string_view)
{
    user.SetLastActivity(m_clock.GetTickCount());
    user.SendLine(BuildPong());
}

// Needs no login either: the answer is built from whatever the user object holds so far.
void CServerCore::OnWhoAmI(CServerUser& user, std::string_view)
{
    user.SendLine(BuildYouAre(user));
}

void CServerCore::OnPwc(CServerUser& user, std::string_view)
{
    if (!RequireLogin(user, cmd::Pwc))
        return;
    const CServerChannel* channel = user.GetChannel();
    // A user in no channel gets an empty path and not an error.
    user.SendLine(BuildPwc(channel != nullptr ? channel->GetPath() : std::string()));
}

// ---- Join ------------------------------------------------------------------------------------

void CServerCore::OnJoin(CServerUser& user, std::string_view line)
{
    if (!RequireLogin(user, cmd::Join))
        return;
    JoinRequest request;
    // All three fields must be present, even for a channel that already exists, where the topic is
    // not used. A missing or too long one gets the same error.
    if (!GetStringField(line, "channel", request.channel) ||
        !GetStringField(line, "password", request.password) ||
        !GetStringField(line, "topic", request.topic) ||
        WireLength(request.channel) > kMaxChannelPathLength || WireLength(request.topic) > kMaxTopicLength) {
        SendError(user, ERR_NO_CHANNEL, cmd::Join);
        return;
    }
    PostAttempt(
        user, [this, id = user.GetUserID(), request = std::move(request)] { JoinStep(id, request); },
        cmd::Join, true);
}

// Walks the path from the root, creates the last channel if only that one is missing, checks the
// password and then moves the user. Until the password has passed, the user stays in its present
// channel.
void CServerCore::JoinStep(int32_t id, const JoinRequest& request)
{
    CServerUser* user = FindUser(id);
    if (user == nullptr)
        return;

    // With no names in the path the loop does not run, and the root is the channel joined.
    const std::vector<std::string> names = SplitChannelPath(request.channel);
    CServerChannel* current = m_root.get();
    // For the names a, b, c with a and b present, c is missing at i = 2; 2 + 1 is not below 3, so
    // it may be created if the bounds allow. With b missing at i = 1, 2 is below 3 and the join is
    // refused. Three names also need a maxJoinDepth of at least 3.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (CServerChannel* existing = current->FindChannel(names[i])) {
            current = existing;
            continue;
        }
        // A path whose parent is missing, a new channel past the bound of all channels or
        // deeper than one user may reach: nothing is created.
        if (i + 1 < names.size() || m_channelCount >= m_options.maxChannels ||
            static_cast<int>(names.size()) > m_options.maxJoinDepth) {
            SendError(*user, ERR_CHANNEL_NOT_FOUND, cmd::Join);
            return;
        }
        CServerChannel& channel = current->AddChannel(names[i]);
        // Kept in step with the tree, as DeleteChannelStep counts down: the bound on new channels
        // is tested against it.
        ++m_channelCount;
        // Password, topic and operator are set before the line below is built, so it describes the
        // finished channel.
        channel.SetPassword(request.password);
        channel.SetTopic(request.topic);
        // The creator becomes operator, which KickStep asks for when the kicker is no admin.
        channel.AddOperator(id);
        SendToLoggedIn(channel.AddChannelLine());
        current = &channel;
    }

    CServerChannel* reached = current;
    // A channel just created carries the request's own password and so passes; the check matters
    // for one that was there before.
    if (!SamePassword(request.password, reached->GetPassword())) {
        WrongPassword(*user, "channel");
        user->SendLine(BuildError(ERR_WRONG_CHANNEL_PASSWORD));
        return;
    }
    // Remembered before LeaveChannel, as the user's channel is another one by the time it is
    // needed below.
    CServerChannel* left = user->GetChannel();
    LeaveChannel(*user);
    const std::string path = reached->GetPath();
    Log("join id=" + std::to_string(id) + " channel=" + LogQuoted(path));
    // The user is told where it is before EnterChannel adds it, the order DeleteChannelStep keeps
    // too.
    user->SendLine(BuildJoined(path));
    EnterChannel(*user, *reached);
    m_welcomeWindow.Arrived(id);
    // Last, when the user is already in its new channel: that may be the old one again or lie
    // below it, and must not be pruned as empty.
    Prune(left);
}

// ---- Messages --------------------------------------------------------------------------------

void CServerCore::OnMessage(CServerUser& user, std::string_view line)
{
    if (!RequireLogin(user, cmd::Message))
        return;
    int32_t to = 0;
    if (!GetIntField(line, "to", to)) {
        SendError(user, ERR_NO_RECIPIENT, cmd::Message);
        return;
    }
    std::string text;
    // Measured on the complete line the recipient will get, with the sender's id and the escaping,
    // so what MessageStep sends fits the line limit.
    if (!GetStringField(line, "message", text) ||
        BuildMessageDeliver(user.GetUserID(), text).size() > kMaxLineLength) {
        SendError(user, ERR_NO_MESSAGE, cmd::Message);
        return;
    }
    Post([this, from = user.GetUserID(), to, text = std::move(text)] { MessageStep(from, to, text); });
}

// Delivers a private message. The sender hears only of an unknown recipient: neither a delivery
// nor a message dropped for a slow recipient is reported to it.
void CServerCore::MessageStep(int32_t from, int32_t to, const std::string& text)
{
    // Sent by a user still connected; any connected user may be the recipient, logged in or
    // not; an unknown id is refused as a kick of nobody is.
    CServerUser* sender = FindUser(from);
    if (sender == nullptr)
        return;
    CServerUser* recipient = FindUser(to);
    if (recipient == nullptr) {
        SendError(*sender, ERR_KICK_NOT_FOUND, cmd::Message);
        return;
    }
    // The limit is the one SayStep uses: exactly at it the message still goes out, above it the
    // message is dropped and logged.
    if (recipient->QueuedBytes() > kMaxQueuedBytesForMessages) {
        LogRepeated("dropped messages from " + sender->GetControlAddress().to_string(),
                    "dropped message from id=" + std::to_string(from) + " to id=" + std::to_string(to) +
                        ": the recipient is not keeping up");
        return;
    }
    recipient->SendLine(BuildMessageDeliver(from, text));
}

// ---- Kick ------------------------------------------------------------------------------------

void CServerCore::OnKick(CServerUser& user, std::string_view line)
{
    if (!RequireLogin(user, cmd::Kick))
        return;
    KickRequest request;
    if (!GetIntField(line, "id", request.id)) {
        SendError(user, ERR_KICK_NO_ID, cmd::Kick);
        return;
    }
    if (!GetStringField(line, "channel", request.channel)) {
        SendError(user, ERR_NO_CHANNEL, cmd::Kick);
        return;
    }
    // An admin's ban, in minutes: at most a year; anything else bans nobody.
    if (GetIntField(line, "ban", request.banMinutes))
        request.banMinutes = std::clamp(request.banMinutes, 0, kMaxBanMinutes);
    // A ban asked for by somebody who is no admin is not refused here but in KickStep, where the
    // flag is read.
    Post([this, id = user.GetUserID(), request = std::move(request)] { KickStep(id, request); });
}

// Checks the channel, then the kicker's rights, then the target, and answers the first failure.
// Nothing is banned, closed or removed before all of them have passed.
void CServerCore::KickStep(int32_t kickerId, const KickRequest& request)
{
    CServerUser* kicker = FindUser(kickerId);
    if (kicker == nullptr)
        return;
    CServerChannel* channel = m_root->FindPath(SplitChannelPath(request.channel));
    if (channel == nullptr) {
        SendError(*kicker, ERR_CHANNEL_NOT_FOUND, cmd::Kick);
        return;
    }
    // An admin kicks in every channel, permanent ones too, and without being in it.
    const bool admin = kicker->IsAdmin();
    // OnKick has already clamped the minutes, so a ban of -5 arrives as 0 and is an ordinary kick
    // that needs no admin.
    if (request.banMinutes > 0 && !admin) {
        SendError(*kicker, ERR_NOT_ADMIN, cmd::Kick);
        return;
    }
    if (!admin && !channel->IsOperator(kickerId)) {
        SendError(*kicker, ERR_NOT_OPERATOR, cmd::Kick);
        return;
    }
    CServerUser* target = FindUser(request.id);
    // The target must be in exactly the named channel; one below it does not count. An operator
    // must be in that channel as well, and each of these cases gets the same answer.
    if (target == nullptr || target->GetChannel() != channel || (!admin && kicker->GetChannel() != channel)) {
        SendError(*kicker, ERR_KICK_NOT_FOUND, cmd::Kick);
        return;
    }
    Log("kick id=" + std::to_string(request.id) + " by " + (admin ? "admin " : "") +
        "id=" + std::to_string(kickerId) + " channel=" + LogQuoted(channel->GetPath()));
    // Before the removal, because the ban is made from the target's address.
    if (request.banMinutes > 0)
        BanAddress(*target, request.banMinutes, kickerId);
    // The line is queued first and the connection closes once it is sent, so the client learns of
    // the kick. Neither `target` nor `kicker` may be used after RemoveUser.
    target->SendLine(BuildKicked());
    target->CloseConnectionWhenSent();
    RemoveUser(request.id, DisconnectReason::Kicked); // may remove the kicker itself
}

} // namespace parlavox
