/*
 * Parses an INI file once, in the constructor, into a list of sections with their keys and value
 * texts, and answers lookups from that list. The three Read methods share Find, which locates the
 * value, and then apply their own rules for missing or empty text. Values are stored trimmed but
 * with their quotes and full length; quotes and excess length are taken off at lookup.
 */
#include "settings/IniFile.h"

#include "common/NamedFile.h"
#include "settings/XmlValues.h"

#include <cctype>
#include <optional>
#include <strings.h>

namespace parlavox {

namespace {

std::string_view Trim(std::string_view text)
{
    // isspace is undefined for negative arguments other than EOF, and bytes from 0x80 up are
    // negative where char is signed, hence the cast.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Unquote(std::string_view value)
{
    // The size check keeps a lone quote from counting as both ends. "a b" in double quotes gives a
    // b, while a value that opens with one kind of quote and closes with the other stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string_view Cut(std::string_view text)
{
    return text.substr(0, CIniFile::kMaxValueLength);
}

} // namespace

CIniFile::CIniFile(std::filesystem::path fileName) : m_fileName(std::move(fileName))
{
    // Without a file name there are no sections, yet the object counts as readable; ReadString and
    // ReadInteger then ignore their defaults, while ReadBoolean still returns its own.
    if (m_fileName.empty()) {
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(m_fileName, ec)) {
        m_readable = !ec;
        return;
    }
    const Result<std::string> text = ReadNamedFile(m_fileName.string(), kMaxFileBytes);
    m_readable = static_cast<bool>(text);
    if (text) {
        Parse(*text);
    }
}

void CIniFile::Parse(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    Section* current = nullptr; // values before the first section belong to none
    while (!text.empty()) {
        // Either character ends a line, so CR LF yields an extra empty line, which the test below
        // drops.
        const size_t end = text.find_first_of("\r\n");
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) {
                continue;
            }
            const std::string_view name = Trim(line.substr(1, close - 1));
            // A repeated section is kept apart; lookups stop at the first one of a name.
            m_sections.push_back({std::string(name), {}});
            // push_back may move the sections, so the pointer is taken anew after it and stays
            // good until the next section is added.
            current = &m_sections.back();
            continue;
        }
        // Only the first '=' splits the line: a=b=c stores the key a with the value b=c.
        const size_t equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) {
            continue;
        }
        current->values.emplace_back(std::string(key), std::string(Trim(line.substr(equals + 1))));
    }
}

std::optional<std::string> CIniFile::Find(std::string_view section, std::string_view key) const
{
    for (const Section& candidate : m_sections) {
        if (!SameName(candidate.name, section)) {
            continue;
        }
        for (const auto& [name, value] : candidate.values) {
            if (SameName(name, key)) {
                // Quotes go before the cut, so a quoted value of 299 characters survives whole
                // although it takes 301 in the file.
                return std::string(Cut(Unquote(value)));
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string CIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const
{
    if (m_fileName.empty()) {
        return {};
    }
    std::optional<std::string> value = Find(section, key);
    if (!value || value->empty()) {
        return std::string(Cut(defaultValue));
    }
    return *value;
}

int32_t CIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const
{
    if (m_fileName.empty()) {
        return 0;
    }
    const std::optional<std::string> value = Find(section, key);
    // Unlike in ReadString, an empty value does not give the default here; its text goes to
    // ParseIntegerText like any other.
    return value ? ParseIntegerText(*value) : defaultValue;
}

bool CIniFile::ReadBoolean(std::string_view section, std::string_view key, bool defaultValue) const
{
    const std::optional<std::string> value = Find(section, key);
    if (!value || value->empty()) {
        return defaultValue;
    }
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(value->front())));
    return first == '1' || first == 'O' || first == 'Y';
}

} // namespace parlavox
