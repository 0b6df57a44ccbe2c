/*
 * Turns one line of text into a JsonValue tree by recursive descent and offers typed lookups on
 * the result. ParseJson runs Whole, which calls Value once and accepts the result only if nothing
 * but blanks follows. Value picks the kind from the next character and calls itself for members
 * and items, and the helpers move one shared position forward. A failure at any depth travels up
 * as nullopt, so no partial tree gets out.
 */
#include "e2e/JsonLine.h"

#include <cctype>

namespace parlavox::e2e {

namespace {

// Holds a view, not a copy, so the text must outlive the parser. The position is never reset, so
// one object parses one text.
class CJsonParser {
public:
    explicit CJsonParser(std::string_view text) : m_text(text) {}

    std::optional<JsonValue> Whole()
    {
        auto value = Value(0);
        SkipBlanks();
        if (!value || m_at != m_text.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    // Bounds the recursion. The outermost value has depth 0, so a value inside 32 containers still
    // parses and one inside 33 fails.
    static constexpr int kMaxDepth = 32;

    void SkipBlanks()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])) != 0) {
            ++m_at;
        }
    }
    // Blanks are skipped even when the character doesn't match; the character itself is then left
    // for the caller.
    bool Take(char c)
    {
        SkipBlanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Near the end substr gives a shorter piece, which compares unequal. What follows the word
    // isn't checked here: "nullx" leaves "x", which then fails in Whole or in the enclosing
    // container.
    bool Word(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) == word) {
            m_at += word.size();
            return true;
        }
        return false;
    }

    std::optional<std::string> String()
    {
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') {
                return out;
            }
            // Control characters must come escaped. Without the cast, bytes from 0x80 up could be
            // negative where char is signed and would be rejected too.
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) {
                return std::nullopt;
            }
            const char e = m_text[m_at++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                // Checked once here so that the loop can read four digits without testing the end.
                if (m_at + 4 > m_text.size()) {
                    return std::nullopt;
                }
                unsigned long code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char digit = m_text[m_at++];
                    if (std::isxdigit(static_cast<unsigned char>(digit)) == 0) {
                        return std::nullopt;
                    }
                    // For 00e9 the code goes 0, 0, 14, 14 * 16 + 9 = 233, stored as the single
                    // byte 0xE9.
                    code =
                        code * 16 + static_cast<unsigned long>(std::stoi(std::string(1, digit), nullptr, 16));
                }
                if (code > 0xff) {
                    return std::nullopt; // the program writes only 8-bit text
                }
                out += static_cast<char>(code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<JsonValue> Value(int depth)
    {
        if (depth > kMaxDepth) {
            return std::nullopt;
        }
        SkipBlanks();
        if (m_at >= m_text.size()) {
            return std::nullopt;
        }
        // Starts as Null with flag false, so the null and false branches need not set those
        // fields.
        JsonValue value;
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            value.type = JsonValue::Type::Object;
            // The empty object is handled first because the loop below demands a member after "{"
            // and after each comma, which also rejects a trailing comma.
            if (Take('}')) {
                return value;
            }
            do {
                SkipBlanks();
                auto key = String();
                if (!key || !Take(':')) {
                    return std::nullopt;
                }
                auto member = Value(depth + 1);
                if (!member) {
                    return std::nullopt;
                }
                // A repeated key overwrites the earlier member.
                value.members[*key] = std::move(*member);
            } while (Take(','));
            return Take('}') ? std::optional(value) : std::nullopt;
        }
        if (c == '[') {
            ++m_at;
            value.type = JsonValue::Type::Array;
            if (Take(']')) {
                return value;
            }
            do {
                auto item = Value(depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                value.items.push_back(std::move(*item));
            } while (Take(','));
            return Take(']') ? std::optional(value) : std::nullopt;
        }
        if (c == '"') {
            auto text = String();
            if (!text) {
                return std::nullopt;
            }
            value.type = JsonValue::Type::String;
            value.text = std::move(*text);
            return value;
        }
        if (Word("true")) {
            value.type = JsonValue::Type::Bool;
            value.flag = true;
            return value;
        }
        if (Word("false")) {
            value.type = JsonValue::Type::Bool;
            return value;
        }
        if (Word("null")) {
            return value;
        }
        // Takes an optional minus and digits only. For "1.5" it stops after the 1, and the ".5"
        // left over makes the caller fail.
        const std::size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-') {
            ++m_at;
        }
        while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])) != 0) {
            ++m_at;
        }
        // Text that starts no known value also ends up here, with nothing consumed.
        if (m_at == start || (m_at == start + 1 && m_text[start] == '-')) {
            return std::nullopt;
        }
        // At most 18 characters, sign included, so the value stays below 10^18 and stoll cannot go
        // out of range.
        if (m_at - start > 18) {
            return std::nullopt;
        }
        value.type = JsonValue::Type::Number;
        value.number = std::stoll(std::string(m_text.substr(start, m_at - start)));
        return value;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

// The pointer leads into this value's own map, so it is good only while this value and that member
// exist.
const JsonValue* JsonValue::Find(const std::string& key) const
{
    const auto member = members.find(key);
    return member == members.end() ? nullptr : &member->second;
}

// A member of another type counts as missing, so a number isn't converted to text.
std::string JsonValue::String(const std::string& key) const
{
    const JsonValue* member = Find(key);
    return member != nullptr && member->type == Type::String ? member->text : "";
}

// A stored -1 looks the same as a missing member; use Find to tell them apart.
int64_t JsonValue::Number(const std::string& key) const
{
    const JsonValue* member = Find(key);
    return member != nullptr && member->type == Type::Number ? member->number : -1;
}

std::optional<JsonValue> ParseJson(std::string_view line)
{
    return CJsonParser(line).Whole();
}

} // namespace parlavox::e2e
