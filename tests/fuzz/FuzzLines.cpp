// Arbitrary bytes through the line assembler, the dispatch helpers and every field reader.
// Besides never crashing or reading outside a buffer, it checks two promises of the readers:
// a string value read from a line never ends in a backslash (so a line built from read values
// cannot run one value into the next), and any text that does not end in a backslash and holds
// no escaped CR LF reads back exactly from every field of an adduser line built with it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "protocol/Commands.h"
#include "protocol/LineAssembler.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"

namespace {

using namespace parlavox;

constexpr std::array kIntKeys = {"id",   "soundport", "bandmode",   "framesize", "encodedframesize",
                                 "fpp",  "forward",   "statusmode", "protected", "to",
                                 "from", "number"};
constexpr std::array kTextKeys = {"nick",  "address", "channel",    "statusmessage", "password",
                                  "topic", "version", "servername", "message",       "voice"};
constexpr std::array kCommands = {cmd::Protocol, cmd::Connect, cmd::Join,    cmd::Message,
                                  cmd::Kick,     cmd::Ping,    cmd::AddUser, cmd::Error,
                                  cmd::Pwc,      cmd::Quit,    cmd::StartTls};

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void ReadEveryField(std::string_view line)
{
    for (const char* key : kIntKeys) {
        int32_t value = 0;
        GetIntField(line, key, value);
    }
    for (const char* key : kTextKeys) {
        std::string value;
        if (GetStringField(line, key, value)) {
            Require(value.empty() || value.back() != '\\');
        }
    }
    std::set<int32_t> ids;
    GetIdListField(line, "operators", ids);
    const std::string_view word = CommandWord(line);
    for (std::string_view command : kCommands) {
        IsCommand(word, command);
    }
}

void DispatchLine(std::string_view line)
{
    if (line.size() < kMinLineLength) {
        return;
    }
    ReadEveryField(StripServerTerminator(line));
    ReadEveryField(StripClientTerminator(line));
}

// The first byte chooses the size of the reads, so that lines are split at every position.
void FeedAssembler(const uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    const std::size_t readSize = data[0] % 64 + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    CLineAssembler assembler;
    std::string line;
    while (!stream.empty() && !assembler.Overflowed()) {
        const auto space = assembler.FreeSpace();
        const std::size_t count = std::min({readSize, stream.size(), space.size()});
        std::copy_n(stream.begin(), count, space.begin());
        assembler.Commit(count);
        stream.remove_prefix(count);
        while (assembler.NextLine(line)) {
            Require(line.size() <= CLineAssembler::kMaxLineLength && line.back() == '\n');
            DispatchLine(line);
        }
    }
}

void CheckReadBack(std::string_view text)
{
    if ((!text.empty() && text.back() == '\\') || text.find("\\r\\n") != std::string_view::npos) {
        return;
    }
    const std::string value(text);
    CUserRecord user(7);
    user.SetNickname(value);
    user.SetStatusMessage(value);
    user.SetAddress("10.0.0.1");
    user.SetSoundPort(4000);
    const std::string built = BuildAddUser(user, value, 1);
    const std::string_view line = StripClientTerminator(built);
    std::string nick, address, channel, status;
    int32_t id = 0, soundport = 0, forward = 0, fpp = 0;
    Require(GetStringField(line, "nick", nick) && nick == value);
    Require(GetStringField(line, "address", address) && address == "10.0.0.1");
    Require(GetStringField(line, "channel", channel) && channel == value);
    Require(GetStringField(line, "statusmessage", status) && status == value);
    Require(GetIntField(line, "id", id) && id == 7);
    Require(GetIntField(line, "soundport", soundport) && soundport == 4000);
    Require(GetIntField(line, "forward", forward) && forward == 1);
    Require(GetIntField(line, "fpp", fpp) && fpp == -1);
    // The starttls request and answer carry the voice ciphers the same way.
    std::string voice;
    const std::string startTls = BuildStartTls(value);
    Require(GetStringField(StripClientTerminator(startTls), "voice", voice) && voice == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FeedAssembler(data, size);
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    ReadEveryField(whole);
    CheckReadBack(whole);
    UnescapeText(whole);
    return 0;
}
