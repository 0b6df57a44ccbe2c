#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace parlavox {

struct CliRecord;

// One value of an event: a number, a flag, 8-bit text, a list of records, nothing (JSON's null),
// or a measured figure (written as a whole number).
using CliValue = std::variant<int64_t, bool, std::string, std::vector<CliRecord>, std::monostate, double>;

// Named values in the order they are printed.
struct CliRecord {
    std::vector<std::pair<std::string, CliValue>> fields;

    CliRecord& Add(std::string key, int64_t value);
    CliRecord& Add(std::string key, int value) { return Add(std::move(key), static_cast<int64_t>(value)); }
    CliRecord& Add(std::string key, bool value);
    CliRecord& Add(std::string key, std::string value);
    CliRecord& Add(std::string key, const char* value) { return Add(std::move(key), std::string(value)); }
    CliRecord& Add(std::string key, std::vector<CliRecord> value);
    CliRecord& Add(std::string key, double value);
    // Null when there is no value.
    CliRecord& Add(std::string key, std::optional<double> value);
    CliRecord& Add(std::string key, std::optional<std::string> value);
};

// One line of parlavox-cli's output: what happened and its fields.
struct CliEvent {
    std::string name;
    CliRecord record;

    explicit CliEvent(std::string eventName) : name(std::move(eventName)) {}
    template <typename T> CliEvent& Add(std::string key, T value)
    {
        record.Add(std::move(key), std::move(value));
        return *this;
    }
};

// A JSON string literal (quotes included) of 8-bit text: ", \ and control characters escaped,
// and every byte from 0x80 up written as \u00XX, so each byte stands for the code point of
// its value and the output is plain ASCII whatever the text's code page.
std::string JsonString(std::string_view text);

// {"event": "NAME", "key": value, ...} on one line.
std::string FormatJson(const CliEvent& event);

// NAME key=value ...: numbers as they are, flags as 1 and 0, text bare when it is a single word
// of printable characters and otherwise in double quotes with \" \\ \n \r \t and \xNN for
// other control characters, lists as [key=value ...; key=value ...]. Bytes from 0x80 up are
// written as they are (the terminal shows them in its code page).
std::string FormatText(const CliEvent& event);

// The version of the events' shape (docs/cli-events.md), in the `started` event that begins a
// run in JSON; it grows when a field or an event changes its meaning or goes, not when one is
// added.
inline constexpr int kCliEventsVersion = 1;

// Writes each event as one line, readable or JSON, and flushes it at once (a script reads the
// lines as they come). Thread contract: one thread (the program's main thread).
class CNoticePrinter {
public:
    CNoticePrinter(std::ostream& out, bool json) : m_out(out), m_json(json) {}
    void Print(const CliEvent& event);
    // Several lines of readable text (the tree of `users`), or one JSON event in JSON mode.
    void PrintBlock(const std::vector<std::string>& lines, const CliEvent& asJson);
    bool IsJson() const { return m_json; }

private:
    std::ostream& m_out;
    bool m_json;
};

} // namespace parlavox
