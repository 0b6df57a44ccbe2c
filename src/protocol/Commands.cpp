/*
 * Builds the text lines of the protocol, one function per command, and takes apart the
 * comma-separated extension lists and the welcome text. A Build function starts a CLineWriter with
 * the command word, chains the fields in the order they are to appear and ends with Finish, which
 * adds the line end and hands the string over. UserIdentity, UserCodec and BuildChannelLine write
 * the groups of fields that several commands share, so a change there alters all of those lines at
 * once.
 */
#include "protocol/Commands.h"

#include "protocol/LineFields.h"

#include <algorithm>

namespace parlavox {

namespace {

// Writes one line: the command word, then each field after one space, then CR LF.
class CLineWriter {
public:
    explicit CLineWriter(std::string_view command) : m_line(command) {}

    // Returns the writer itself so that calls can be chained; Int("id", 7) appends a space and
    // id=7.
    CLineWriter& Int(std::string_view key, int32_t value)
    {
        Key(key);
        m_line += std::to_string(value);
        return *this;
    }

    // The value passes through EscapeText before it is put between quotes, so callers hand over
    // raw text and must not escape it themselves.
    CLineWriter& Text(std::string_view key, std::string_view value)
    {
        Key(key);
        m_line += '"';
        m_line += EscapeText(value);
        m_line += '"';
        return *this;
    }

    // Written without quotes, in the form FormatIdList gives the set.
    CLineWriter& Ids(std::string_view key, const std::set<int32_t>& ids)
    {
        Key(key);
        m_line += FormatIdList(ids);
        return *this;
    }

    std::string Finish()
    {
        m_line += "\r\n";
        // Moves the line out of the writer, so Finish must be the last call and be made only once.
        return std::move(m_line);
    }

private:
    // Each field brings its own leading space, so no separator is left over before the line end.
    // The key is written as given, without escaping.
    void Key(std::string_view key)
    {
        m_line += ' ';
        m_line += key;
        m_line += '=';
    }

    std::string m_line;
};

// The fields that accepted, adduser, updateuser and youare open with.
CLineWriter& UserIdentity(CLineWriter& writer, const CUserRecord& user)
{
    return writer.Int("id", user.GetUserID())
        .Text("nick", user.GetNickname())
        .Text("address", user.GetAddress())
        .Int("soundport", user.GetSoundPort());
}

// BuildYouAre is the one caller that leaves out fpp; accepted, adduser and updateuser carry it.
CLineWriter& UserCodec(CLineWriter& writer, const CUserRecord& user, bool withFramesPerPacket)
{
    writer.Int("bandmode", user.GetBandMode())
        .Int("framesize", user.GetFrameSize())
        .Int("encodedframesize", user.GetEncodedFrameSize());
    if (withFramesPerPacket) {
        writer.Int("fpp", user.GetFramesPerPacket());
    }
    return writer;
}

// The add and update lines for a channel differ only in the command word, so both come from here.
std::string BuildChannelLine(std::string_view command, std::string_view path, int32_t isProtected,
                             std::string_view topic, const std::set<int32_t>& operators)
{
    return CLineWriter(command)
        .Text("channel", path)
        .Int("protected", isProtected)
        .Text("topic", topic)
        .Ids("operators", operators)
        .Finish();
}

// For commands without fields: the line is the command word and CR LF.
std::string BuildBare(std::string_view command)
{
    return CLineWriter(command).Finish();
}

} // namespace

std::string BuildProtocol(std::string_view version)
{
    return CLineWriter(cmd::Protocol).Text("version", version).Finish();
}

// All six fields are written whatever their values, so an empty password still appears as a field.
std::string BuildConnect(std::string_view nick, std::string_view password, int32_t bandMode,
                         int32_t frameSize, int32_t encodedFrameSize, int32_t framesPerPacket)
{
    return CLineWriter(cmd::Connect)
        .Text("nick", nick)
        .Text("password", password)
        .Int("bandmode", bandMode)
        .Int("framesize", frameSize)
        .Int("encodedframesize", encodedFrameSize)
        .Int("fpp", framesPerPacket)
        .Finish();
}

std::string BuildHideAddress()
{
    return CLineWriter(cmd::HideAddress).Finish();
}

std::string BuildJoin(std::string_view channel, std::string_view password, std::string_view topic)
{
    return CLineWriter(cmd::Join)
        .Text("channel", channel)
        .Text("password", password)
        .Text("topic", topic)
        .Finish();
}

std::string BuildChangeNick(std::string_view nick)
{
    return CLineWriter(cmd::ChangeNick).Text("nick", nick).Finish();
}

std::string BuildChangeStatus(int32_t statusMode, std::string_view statusMessage)
{
    return CLineWriter(cmd::ChangeStatus)
        .Int("statusmode", statusMode)
        .Text("statusmessage", statusMessage)
        .Finish();
}

// The sender names the receiver in "to"; BuildMessageDeliver writes the same text field behind
// "from".
std::string BuildMessage(int32_t to, std::string_view text)
{
    return CLineWriter(cmd::Message).Int("to", to).Text("message", text).Finish();
}

// Without a ban the field is left out altogether; the overload below writes it even when
// banMinutes is 0.
std::string BuildKick(std::string_view channel, int32_t id)
{
    return CLineWriter(cmd::Kick).Text("channel", channel).Int("id", id).Finish();
}

std::string BuildKick(std::string_view channel, int32_t id, int32_t banMinutes)
{
    return CLineWriter(cmd::Kick).Text("channel", channel).Int("id", id).Int("ban", banMinutes).Finish();
}

std::string BuildAdminLogin(std::string_view password)
{
    return CLineWriter(cmd::AdminLogin).Text("password", password).Finish();
}

std::string BuildDeleteChannel(std::string_view channel)
{
    return CLineWriter(cmd::DeleteChannel).Text("channel", channel).Finish();
}

std::string BuildPing()
{
    return BuildBare(cmd::Ping);
}

std::string BuildQuit()
{
    return BuildBare(cmd::Quit);
}

std::string BuildWhoAmI()
{
    return BuildBare(cmd::WhoAmI);
}

// Shares its command word with BuildPwc: this form has no fields, the other names a channel.
std::string BuildPwcRequest()
{
    return BuildBare(cmd::Pwc);
}

std::string BuildOpus(int32_t frameMs, int32_t bitrate, std::string_view application)
{
    return CLineWriter(cmd::Opus)
        .Int("frame", frameMs)
        .Int("bitrate", bitrate)
        .Text("application", application)
        .Finish();
}

// The same three codec fields as BuildOpus, preceded by the user's id and channel.
std::string BuildOpusUser(int32_t id, std::string_view channel, int32_t frameMs, int32_t bitrate,
                          std::string_view application)
{
    return CLineWriter(cmd::OpusUser)
        .Int("id", id)
        .Text("channel", channel)
        .Int("frame", frameMs)
        .Int("bitrate", bitrate)
        .Text("application", application)
        .Finish();
}

std::string BuildExtensions(std::string_view names)
{
    return CLineWriter(cmd::Extensions).Text("names", names).Finish();
}

// Compares whole entries, exactly: "chat" is not found in "chat2,voice", and neither case nor
// spaces are evened out. An empty list holds nothing, not even an empty name.
bool HasExtensionName(std::string_view list, std::string_view name)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // With no comma left, the count is npos and substr takes the whole rest, so the last entry
        // needs no special case.
        if (list.substr(0, comma) == name) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

// Empty entries are dropped and duplicates kept: ",a,,b,a" gives a, b, a.
std::vector<std::string> SplitExtensionNames(std::string_view list)
{
    std::vector<std::string> names;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (comma != 0) {
            names.emplace_back(list.substr(0, comma));
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return names;
}

// The result follows the order of wanted, not of offered: with "a,b,c" offered and c, x, a, c
// wanted, it is "c,a".
std::string ChosenExtensions(std::string_view offered, std::span<const std::string> wanted)
{
    std::string chosen;
    for (const std::string& name : wanted) {
        // The empty name is refused first because HasExtensionName would find it in a list such as
        // "a,,b". The last test looks in what has been chosen so far and so drops repeats.
        if (!name.empty() && HasExtensionName(offered, name) && !HasExtensionName(chosen, name)) {
            if (!chosen.empty()) {
                chosen += ',';
            }
            chosen += name;
        }
    }
    return chosen;
}

// The ciphers travel as one text field, exactly as the caller lists them; nothing is split or
// checked here.
std::string BuildStartTls(std::string_view voiceCiphers)
{
    CLineWriter writer(cmd::StartTls);
    writer.Text("voice", voiceCiphers);
    return writer.Finish();
}

// Splits at CR, LF or CR LF and drops empty lines, so two lines with a blank one between them give
// just two entries.
std::vector<std::string> WelcomeLines(std::string_view welcome)
{
    std::vector<std::string> lines;
    while (!welcome.empty()) {
        // Without a further line end the search gives npos, which min turns into the length of the
        // rest.
        const std::size_t end = std::min(welcome.find_first_of("\r\n"), welcome.size());
        if (end > 0)
            lines.emplace_back(welcome.substr(0, end));
        welcome.remove_prefix(end);
        // Takes away one line end per turn. Any turn therefore shortens the text by at least one
        // character, which is what ends the loop.
        if (welcome.starts_with("\r\n"))
            welcome.remove_prefix(2);
        else if (!welcome.empty())
            welcome.remove_prefix(1);
    }
    return lines;
}

std::string BuildWelcome(int32_t id, std::string_view serverName, std::string_view extensions)
{
    CLineWriter writer(cmd::Welcome);
    writer.Int("id", id).Text("servername", serverName);
    // With no extensions the field is missing rather than empty, so the line then holds only id
    // and servername.
    if (!extensions.empty()) {
        writer.Text("extensions", extensions);
    }
    return writer.Finish();
}

std::string BuildAdminAccepted()
{
    return BuildBare(cmd::AdminAccepted);
}

std::string BuildAccepted(const CUserRecord& user)
{
    CLineWriter writer(cmd::Accepted);
    // The helper changes this writer and returns a reference to it, so the result can be ignored
    // here and the next call goes on with the same line.
    UserIdentity(writer, user);
    return UserCodec(writer, user, true).Finish();
}

std::string BuildAddUser(const CUserRecord& user, std::string_view channel, int32_t forward)
{
    // Passing false leaves out the probe field and gives the line without it.
    return BuildAddUser(user, channel, forward, false);
}

std::string BuildAddUser(const CUserRecord& user, std::string_view channel, int32_t forward, bool probes)
{
    CLineWriter writer(cmd::AddUser);
    UserIdentity(writer, user).Text("channel", channel);
    // Order of the line: identity, channel, codec, forward, status, and the optional probe at the
    // very end.
    UserCodec(writer, user, true)
        .Int("forward", forward)
        .Int("statusmode", user.GetStatusMode())
        .Text("statusmessage", user.GetStatusMessage());
    // Absence stands for false; probe=0 is not written.
    if (probes)
        writer.Int("probe", 1);
    return writer.Finish();
}

// The fields of adduser without forward and probe. The full record is written, not just what
// changed.
std::string BuildUpdateUser(const CUserRecord& user, std::string_view channel)
{
    CLineWriter writer(cmd::UpdateUser);
    UserIdentity(writer, user).Text("channel", channel);
    return UserCodec(writer, user, true)
        .Int("statusmode", user.GetStatusMode())
        .Text("statusmessage", user.GetStatusMessage())
        .Finish();
}

std::string BuildRemoveUser(int32_t id, std::string_view channel)
{
    return CLineWriter(cmd::RemoveUser).Int("id", id).Text("channel", channel).Finish();
}

std::string BuildAddChannel(std::string_view path, int32_t isProtected, std::string_view topic,
                            const std::set<int32_t>& operators)
{
    return BuildChannelLine(cmd::AddChannel, path, isProtected, topic, operators);
}

// Carries protection, topic and operators together, so the caller must pass the current value of
// each, even for those that stay the same.
std::string BuildUpdateChannel(std::string_view path, int32_t isProtected, std::string_view topic,
                               const std::set<int32_t>& operators)
{
    return BuildChannelLine(cmd::UpdateChannel, path, isProtected, topic, operators);
}

std::string BuildRemoveChannel(std::string_view channel)
{
    return CLineWriter(cmd::RemoveChannel).Text("channel", channel).Finish();
}

std::string BuildJoined(std::string_view channel)
{
    return CLineWriter(cmd::Joined).Text("channel", channel).Finish();
}

// Identity and codec only: no channel, no status and no fpp.
std::string BuildYouAre(const CUserRecord& user)
{
    CLineWriter writer(cmd::YouAre);
    UserIdentity(writer, user);
    return UserCodec(writer, user, false).Finish();
}

std::string BuildPong()
{
    return BuildBare(cmd::Pong);
}

std::string BuildMessageDeliver(int32_t from, std::string_view text)
{
    return CLineWriter(cmd::MessageDeliver).Int("from", from).Text("message", text).Finish();
}

std::string BuildKicked()
{
    return BuildBare(cmd::Kicked);
}

std::string BuildServerUpdate(std::string_view serverName)
{
    return CLineWriter(cmd::ServerUpdate).Text("servername", serverName).Finish();
}

std::string BuildPwc(std::string_view channel)
{
    return CLineWriter(cmd::Pwc).Text("channel", channel).Finish();
}

std::string BuildError(int32_t number)
{
    return CLineWriter(cmd::Error).Int("number", number).Finish();
}

// Carries less than adduser: the address, sound port and codec fields are left out.
std::string BuildPresence(const CUserRecord& user, std::string_view channel)
{
    return CLineWriter(cmd::Presence)
        .Int("id", user.GetUserID())
        .Text("nick", user.GetNickname())
        .Text("channel", channel)
        .Int("statusmode", user.GetStatusMode())
        .Text("statusmessage", user.GetStatusMessage())
        .Finish();
}

// The id alone names the user here, whereas BuildRemoveUser also gives the channel.
std::string BuildPresenceGone(int32_t id)
{
    return CLineWriter(cmd::PresenceGone).Int("id", id).Finish();
}

// ---- The chat extension ------------------------------------------------------------------

std::string BuildSay(std::string_view text)
{
    return CLineWriter(cmd::Say).Text("text", text).Finish();
}

std::string BuildSaid(int32_t delivered, int32_t missed)
{
    return CLineWriter(cmd::Said).Int("delivered", delivered).Int("missed", missed).Finish();
}

// The time is text the caller has already formatted; it is quoted and escaped like the other text
// fields but not checked.
std::string BuildChannelMessage(int32_t from, std::string_view nick, std::string_view channel,
                                std::string_view time, std::string_view text, bool history)
{
    CLineWriter writer(cmd::ChannelMessage);
    writer.Int("from", from)
        .Text("nick", nick)
        .Text("channel", channel)
        .Text("time", time)
        .Text("text", text);
    // Only a message from the history is marked; a live one has no such field.
    if (history)
        writer.Int("history", 1);
    return writer.Finish();
}

std::string BuildClearHistory(std::string_view channel)
{
    return CLineWriter(cmd::ClearHistory).Text("channel", channel).Finish();
}

// Has the same single field as BuildClearHistory, so only the command word tells the two lines
// apart.
std::string BuildHistoryCleared(std::string_view channel)
{
    return CLineWriter(cmd::HistoryCleared).Text("channel", channel).Finish();
}

} // namespace parlavox
