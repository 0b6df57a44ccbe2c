#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavox::e2e {

// A JSON value as parlavox-cli prints them: objects, arrays, strings, whole numbers, true, false
// and null. Strings keep their code points below 256 as single bytes (the program's 8-bit text).
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool flag = false;
    int64_t number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // The member `key` of an object, or null when there is none.
    const JsonValue* Find(const std::string& key) const;
    std::string String(const std::string& key) const; // "" when missing
    int64_t Number(const std::string& key) const;     // -1 when missing
};

// The value of a whole line, or nothing when the line is not exactly one JSON value.
std::optional<JsonValue> ParseJson(std::string_view line);

} // namespace parlavox::e2e
