#include "server/ServerLog.h"

#include <cstdio>
#include <ctime>

namespace parlavox {

void CStderrServerLog::Log(const std::string& line)
{
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

std::string LogText(std::string_view text, std::size_t limit)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    std::size_t taken = 0;
    for (const char c : text) {
        if (taken == limit) {
            out += "...";
            break;
        }
        ++taken;
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string LogQuoted(std::string_view text)
{
    std::string quoted(1, '"');
    quoted += LogText(text);
    quoted += '"';
    return quoted;
}

} // namespace parlavox
