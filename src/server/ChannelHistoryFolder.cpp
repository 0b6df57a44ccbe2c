/*
 * Writes a channel's chat lines to a text file under a header line, and checks such a file line by
 * line when reading it back. Save and Load both find the file through FileOf; since that name is
 * only a hash, the channel named in the header settles whose history it is. Load passes the text
 * to Fault and returns either every chat line or none, moving a refused file out of the way.
 */
#include "server/ChannelHistoryFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/NamedFile.h"
#include "protocol/Commands.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"
#include "server/ServerLimits.h"
#include "settings/AtomicFile.h"

namespace parlavox {

namespace {

constexpr std::string_view kHeaderWord = "parlavox-channel-history";
constexpr std::string_view kVersion = "1";

std::string Header(const std::string& channel)
{
    return std::string(kHeaderWord) + " version=" + std::string(kVersion) + " channel=\"" +
           EscapeText(channel) + "\"\r\n";
}

// FNV-1a: stable across builds and machines, unlike std::hash.
uint64_t PathHash(std::string_view text)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // The cast matters where char is signed: a byte such as 0xE9 would otherwise be
        // sign-extended, flip the upper bits too and give another file name.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Splits at CR LF; false when the text does not end with one or holds a bare CR or LF.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines)
{
    // Empty text succeeds with no lines, so the caller has to check for that itself.
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = text.substr(0, end);
        // The search stops at the first CR LF pair, so a stray one can sit before it: "a\r\r\n"
        // gives "a\r", which is refused here.
        if (line.find_first_of("\r\n") != std::string_view::npos)
            return false;
        lines.push_back(line);
        text.remove_prefix(end + 2);
    }
    return true;
}

bool IsChatLineOf(std::string_view line, const std::string& channel)
{
    std::string named;
    std::string text;
    int32_t from = 0;
    // The 2 adds back the CR LF that SplitLines cut off, so the limit applies to the whole line.
    return line.size() + 2 <= kMaxLineLength && IsCommand(CommandWord(line), cmd::ChannelMessage) &&
           GetStringField(line, "channel", named) && named == channel && GetIntField(line, "from", from) &&
           GetStringField(line, "text", text);
}

// Why the text is not a history of `channel`; empty when it is one.
std::string Fault(std::string_view text, const std::string& channel, std::vector<std::string>& kept)
{
    std::vector<std::string_view> lines;
    if (!SplitLines(text, lines) || lines.empty())
        return "not made of whole lines";
    std::string named;
    std::string version;
    const std::string_view header = lines.front();
    if (!IsCommand(CommandWord(header), kHeaderWord) || !GetStringField(header, "channel", named))
        return "no history header";
    if (named != channel)
        return "the history of another channel";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!IsChatLineOf(lines[i], channel))
            return "line " + std::to_string(i + 1) + " is no chat line of the channel";
        kept.emplace_back(std::string(lines[i]) + "\r\n");
    }
    return {};
}

} // namespace

std::filesystem::path CChannelHistoryFolder::FileOf(const std::string& channel) const
{
    // 16 hex digits, 8 characters of suffix and the terminator take 25 bytes.
    char name[40];
    std::snprintf(name, sizeof name, "%016" PRIx64 ".history", PathHash(channel));
    return m_folder / name;
}

LoadedChannelHistory CChannelHistoryFolder::Load(const std::string& channel) const
{
    LoadedChannelHistory loaded;
    const std::filesystem::path path = FileOf(channel);
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link goes on to be read instead of
    // passing as a channel without history.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return loaded;
    const Result<std::string> text = ReadNamedFile(path.string(), kMaxFileBytes);
    std::string fault;
    if (!text) {
        fault = text.GetFailure().message;
    } else {
        fault = Fault(*text, channel, loaded.lines);
    }
    if (fault.empty())
        return loaded;
    // Fault may have kept lines before it met the bad one; a partial history is not returned.
    loaded.lines.clear();
    const std::filesystem::path aside = path.string() + ".corrupt";
    // An earlier file of that name is replaced, so only the latest refused one remains.
    std::filesystem::rename(path, aside, error);
    if (error) {
        loaded.problems.push_back("history of channel " + channel + " in " + path.string() + " not read (" +
                                  fault + ") and not set aside: " + error.message());
    } else {
        loaded.problems.push_back("history of channel " + channel + " in " + path.string() + " not read (" +
                                  fault + "); set aside as " + aside.string());
    }
    return loaded;
}

Result<void> CChannelHistoryFolder::Save(const std::string& channel,
                                         const std::vector<SharedLine>& lines) const
{
    const std::filesystem::path path = FileOf(channel);
    if (lines.empty()) {
        std::error_code error;
        // Removing a file that does not exist sets no error, so clearing a channel that was never
        // saved succeeds.
        std::filesystem::remove(path, error);
        if (error)
            return Failure{"Unable to remove \"" + path.string() + "\": " + error.message(), error.message()};
        return {};
    }
    std::error_code made;
    // A failure here is not reported by itself, because mkdir then fails as well. Only the last
    // folder gets mode 0700; one that already exists keeps its mode.
    std::filesystem::create_directories(m_folder.parent_path(), made);
    if (mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const std::string cause = std::strerror(errno);
        return Failure{"Unable to create the folder \"" + m_folder.string() + "\": " + cause, cause};
    }
    std::string content = Header(channel);
    // Lines are joined as they are, so each must bring its own CR LF, or the next Load refuses the
    // file.
    for (const SharedLine& line : lines)
        content += *line;
    return WriteFileAtomically(path, content, 0600);
}

} // namespace parlavox
