#include "protocol/LineFields.h"

#include <cstddef>
#include <limits>
#include <optional>

namespace parlavox {

namespace {

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) {
            break;
        }
        result.append(text, pos, hit - pos);
        result.append(to);
        pos = hit + from.size();
    }
    result.append(text, pos, std::string::npos);
    text = std::move(result);
}

// A quote at `pos` ends a quoted value unless a backslash stands right before it.
bool IsClosingQuote(std::string_view line, std::size_t pos)
{
    return line[pos] == kQuote && line[pos - 1] != kBackslash;
}

// The position just after "key=" of the first field named `key`, or nothing. A field starts
// at a space outside every quoted value. Quotes follow the same rules as the string reader:
// any quote outside a value opens one, and the first later quote not preceded by a backslash
// closes it. The command word is never a field because no space stands before it.
std::optional<std::size_t> FindFieldValue(std::string_view line, std::string_view key)
{
    if (key.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == kQuote) {
            std::size_t close = line.find(kQuote, i + 1);
            while (close != std::string_view::npos && !IsClosingQuote(line, close)) {
                close = line.find(kQuote, close + 1);
            }
            if (close == std::string_view::npos) {
                return std::nullopt; // the rest of the line lies inside an unterminated value
            }
            i = close;
        } else if (line[i] == ' ') {
            const std::size_t keyStart = i + 1;
            const std::size_t equals = keyStart + key.size();
            if (equals < line.size() && line[equals] == '=' && line.substr(keyStart, key.size()) == key) {
                return equals + 1;
            }
        }
    }
    return std::nullopt;
}

bool IsAtoiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string EscapeText(std::string_view text)
{
    std::string result(text);
    ReplaceAll(result, "\"", "\\\"");
    ReplaceAll(result, "\r\n", "\\r\\n");
    return result;
}

std::string UnescapeText(std::string_view text)
{
    std::string result(text);
    ReplaceAll(result, "\\\"", "\"");
    ReplaceAll(result, "\\r\\n", "\r\n");
    return result;
}

int32_t AtoiSaturated(std::string_view text)
{
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    std::size_t i = 0;
    while (i < text.size() && IsAtoiSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kMax + 1) {
            magnitude = kMax + 1; // stays past the range however many digits follow
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > kMax) {
        return static_cast<int32_t>(kMax);
    }
    if (value < kMin) {
        return static_cast<int32_t>(kMin);
    }
    return static_cast<int32_t>(value);
}

bool GetIntField(std::string_view line, std::string_view key, int32_t& value)
{
    const auto start = FindFieldValue(line, key);
    if (!start) {
        return false;
    }
    const std::string_view rest = line.substr(*start);
    value = AtoiSaturated(rest.substr(0, rest.find(' ')));
    return true;
}

bool GetStringField(std::string_view line, std::string_view key, std::string& value)
{
    const auto start = FindFieldValue(line, key);
    if (!start) {
        return false;
    }
    const std::size_t open = line.find(kQuote, *start);
    if (open == std::string_view::npos) {
        return false;
    }
    for (std::size_t close = open + 1; close < line.size(); ++close) {
        if (IsClosingQuote(line, close)) {
            value = UnescapeText(line.substr(open + 1, close - open - 1));
            return true;
        }
    }
    return false;
}

bool GetIdListField(std::string_view line, std::string_view key, std::set<int32_t>& ids)
{
    const auto start = FindFieldValue(line, key);
    if (!start) {
        return false;
    }
    const std::size_t open = line.find('[', *start);
    if (open == std::string_view::npos) {
        return false;
    }
    const std::size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) {
        return false;
    }
    std::string_view items = line.substr(open + 1, close - open - 1);
    // Every piece that a comma ends counts, even an empty one (it reads 0); the piece after the
    // last comma counts only when it is not empty.
    for (std::size_t comma = items.find(','); comma != std::string_view::npos; comma = items.find(',')) {
        ids.insert(AtoiSaturated(items.substr(0, comma)));
        items.remove_prefix(comma + 1);
    }
    if (!items.empty()) {
        ids.insert(AtoiSaturated(items));
    }
    return true;
}

std::string FormatIdList(const std::set<int32_t>& ids)
{
    std::string text = "[";
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        if (it != ids.begin()) {
            text += ',';
        }
        text += std::to_string(*it);
    }
    text += ']';
    return text;
}

} // namespace parlavox
