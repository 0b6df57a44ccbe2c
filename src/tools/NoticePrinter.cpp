/*
 * Turns an event, a name and its ordered fields, into one line of output, either JSON or readable
 * text. AppendFields and AppendValue walk the record for both forms and call each other for nested
 * lists; what differs, from separators to the way text is quoted, comes from the RecordForm they
 * are passed. FormatJson and FormatText write the name first and then hand over to that walk.
 * CNoticePrinter picks between them by its mode and flushes the stream.
 */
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

CliRecord& CliRecord::Add(std::string key, double value)
{
    fields.emplace_back(std::move(key), value);
    return *this;
}

CliRecord& CliRecord::Add(std::string key, std::optional<double> value)
{
    // An empty optional still adds its key, with monostate as the value, so the field prints as
    // null in JSON and as - in text instead of going missing.
    if (value)
        return Add(std::move(key), *value);
    fields.emplace_back(std::move(key), std::monostate{});
    return *this;
}

CliRecord& CliRecord::Add(std::string key, std::optional<std::string> value)
{
    if (value)
        return Add(std::move(key), std::move(*value));
    fields.emplace_back(std::move(key), std::monostate{});
    return *this;
}

namespace {

std::string Hex(const char* format, unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, byte);
    return escaped;
}

bool IsBareWord(std::string_view text)
{
    if (text.empty()) {
        // Empty text does not count as a bare word, so it prints as key="" and not as a key with
        // nothing after it.
        return false;
    }
    for (const char c : text) {
        // Where char is signed, a byte such as 0xe9 would be negative and pass for a control
        // character; as unsigned it is 233 and stays bare.
        const auto byte = static_cast<unsigned char>(c);
        // Besides blanks and control characters, this catches the marks the text form uses itself:
        // a=b or x;y left bare would read as a further field or record.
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
            // Only JSON has short forms for these two; in readable text a backspace goes on to the
            // next branch and becomes \x08.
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

std::string PlainKey(std::string_view key)
{
    // Keys are neither quoted nor escaped in text, so a key holding a space or = would blur where
    // its field ends.
    return std::string(key);
}

// How a form writes a record: its fields, each key with its value, and a list of records
// between brackets.
struct RecordForm {
    const char* fieldSeparator;
    std::string (*key)(std::string_view);
    const char* keyEnd;
    const char* trueText;
    const char* falseText;
    const char* nullText;
    std::string (*text)(std::string_view);
    const char* recordStart;
    const char* recordEnd;
    const char* recordSeparator;
};

// {"event": "x", "key": "value", "list": [{"a": 1}, {"a": 2}]}
constexpr RecordForm kJsonForm{", ", JsonString, ": ", "true", "false", "null", JsonString, "{", "}", ", "};
// x key=value list=[a=1; a=2]
constexpr RecordForm kTextForm{" ", PlainKey, "=", "1", "0", "-", TextValue, "", "", "; "};

void AppendFields(std::string& out, const CliRecord& record, bool first, const RecordForm& form);

void AppendValue(std::string& out, const CliValue& value, const RecordForm& form)
{
    if (const auto* number = std::get_if<int64_t>(&value)) {
        out += std::to_string(*number);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        out += *flag ? form.trueText : form.falseText;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        out += form.text(*text);
    } else if (std::holds_alternative<std::monostate>(value)) {
        out += form.nullText;
    } else if (const auto* figure = std::get_if<double>(&value)) {
        char written[32];
        // Rounds to a whole number and never uses an exponent: 12.7 is written as 13.
        std::snprintf(written, sizeof written, "%.0f", *figure);
        out += written;
    } else {
        out += '[';
        bool firstRecord = true;
        for (const CliRecord& record : std::get<std::vector<CliRecord>>(value)) {
            if (!firstRecord) {
                out += form.recordSeparator;
            }
            out += form.recordStart;
            // Nothing stands before a nested record's first field, hence true; FormatJson and
            // FormatText pass false because the event's name is already written.
            AppendFields(out, record, true, form);
            out += form.recordEnd;
            firstRecord = false;
        }
        out += ']';
    }
}

void AppendFields(std::string& out, const CliRecord& record, bool first, const RecordForm& form)
{
    for (const auto& [key, value] : record.fields) {
        if (!first) {
            out += form.fieldSeparator;
        }
        first = false;
        out += form.key(key);
        out += form.keyEnd;
        AppendValue(out, value, form);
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
    AppendFields(out, event.record, false, kJsonForm);
    out += '}';
    return out;
}

std::string FormatText(const CliEvent& event)
{
    std::string out = event.name;
    AppendFields(out, event.record, false, kTextForm);
    return out;
}

void CNoticePrinter::Print(const CliEvent& event)
{
    m_out << (m_json ? FormatJson(event) : FormatText(event)) << '\n' << std::flush;
}

// In JSON mode the lines are dropped and only asJson is printed; otherwise asJson is not used and
// the lines are flushed once, together.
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
