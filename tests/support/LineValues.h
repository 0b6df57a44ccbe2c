#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/LineFields.h"

namespace parlavox::test {

// A field of a protocol line; empty when it is missing.
inline std::string StringField(std::string_view line, std::string_view key)
{
    std::string value;
    GetStringField(line, key, value);
    return value;
}

// A number field of a protocol line; -12345 when it is missing.
inline int32_t IntField(std::string_view line, std::string_view key)
{
    int32_t value = -12345;
    GetIntField(line, key, value);
    return value;
}

} // namespace parlavox::test
