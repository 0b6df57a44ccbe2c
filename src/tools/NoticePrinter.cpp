#include "tools/NoticePrinter.h"

#include <cstdio>

namespace parlavox {

CliRecord& CliRecord::Add(std::string key, int64_t value)
{
    fields.emplace_back(std::move(key), value);
    return *this;
}

CliRecord& CliRecord::Add(std::string key, bool value)
{
    fields.emplace_back(std::move(key), value);
    return *this;
}

CliRecord& CliRecord::Add(std::string key, std::string value)
{
    fields.emplace_back(std::move(key), std::move(value));
    return *this;
}

CliRecord& CliRecord::Add(std::string key, std::vector<CliRecord> value)
{
    fields.emplace_back(std::move(key), std::move(value));
    return *this;
}

namespace {

std::string Hex(const char* format, unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, byte);
    return escaped;
}

void AppendJsonFields(std::string& out, const CliRecord& record, bool first);

void AppendJsonValue(std::string& out, const CliValue& value)
{
    if (const auto* number = std::get_if<int64_t>(&value)) {
        out += std::to_string(*number);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        out += *flag ? "true" : "false";
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        out += JsonString(*text);
    } else {
        out += '[';
        bool firstRecord = true;
        for (const CliRecord& record : std::get<std::vector<CliRecord>>(value)) {
            out += firstRecord ? "{" : ", {";
            AppendJsonFields(out, record, true);
            out += '}';
            firstRecord = false;
        }
        out += ']';
    }
}

void AppendJsonFields(std::string& out, const CliRecord& record, bool first)
{
    for (const auto& [key, value] : record.fields) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += JsonString(key);
        out += ": ";
        AppendJsonValue(out, value);
    }
}

bool IsBareWord(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f || c == '"' || c == '\\' || c == '=' || c == '[' || c == ']' ||
            c == ';') {
            return false;
        }
    }
    return true;
}

// The two quoted forms: JSON (\b and \f too, \u00XX from 0x7f up, plain ASCII) and the readable
// one (\xNN for the other control characters, bytes from 0x80 up as they are).
enum class QuoteStyle { Json, Readable };

std::string Quote(std::string_view text, QuoteStyle style)
{
    const bool json = style == QuoteStyle::Json;
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (json && (c == '\b' || c == '\f')) {
                out += c == '\b' ? "\\b" : "\\f";
            } else if (byte < 0x20 || byte == 0x7f || (json && byte > 0x7f)) {
                out += Hex(json ? "\\u%04x" : "\\x%02x", byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string TextValue(std::string_view text)
{
    return IsBareWord(text) ? std::string(text) : Quote(text, QuoteStyle::Readable);
}

void AppendTextFields(std::string& out, const CliRecord& record, bool first);

void AppendTextValue(std::string& out, const CliValue& value)
{
    if (const auto* number = std::get_if<int64_t>(&value)) {
        out += std::to_string(*number);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        out += *flag ? "1" : "0";
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        out += TextValue(*text);
    } else {
        out += '[';
        bool firstRecord = true;
        for (const CliRecord& record : std::get<std::vector<CliRecord>>(value)) {
            if (!firstRecord) {
                out += "; ";
            }
            AppendTextFields(out, record, true);
            firstRecord = false;
        }
        out += ']';
    }
}

void AppendTextFields(std::string& out, const CliRecord& record, bool first)
{
    for (const auto& [key, value] : record.fields) {
        if (!first) {
            out += ' ';
        }
        first = false;
        out += key;
        out += '=';
        AppendTextValue(out, value);
    }
}

} // namespace

std::string JsonString(std::string_view text)
{
    return Quote(text, QuoteStyle::Json);
}

std::string FormatJson(const CliEvent& event)
{
    std::string out = "{\"event\": " + JsonString(event.name);
    AppendJsonFields(out, event.record, false);
    out += '}';
    return out;
}

std::string FormatText(const CliEvent& event)
{
    std::string out = event.name;
    AppendTextFields(out, event.record, false);
    return out;
}

void CNoticePrinter::Print(const CliEvent& event)
{
    m_out << (m_json ? FormatJson(event) : FormatText(event)) << '\n' << std::flush;
}

void CNoticePrinter::PrintBlock(const std::vector<std::string>& lines, const CliEvent& asJson)
{
    if (m_json) {
        Print(asJson);
        return;
    }
    for (const std::string& line : lines) {
        m_out << line << '\n';
    }
    m_out << std::flush;
}

} // namespace parlavox
