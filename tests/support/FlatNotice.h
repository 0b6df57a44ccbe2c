#pragma once

// The two numbers a notice is about, for tests that compare notices as (kind, number, number):
// the user id, error number or level first, and a received message's index second.

#include <cstdint>
#include <type_traits>
#include <variant>

#include "common/Notice.h"

namespace parlavox::test {

inline int64_t FirstNumberOf(const parlavox::Notice& notice)
{
    if (notice.message == UM_CHANNELS_CHANGED) {
        return 0; // carries the change, no number
    }
    return std::visit(
        [](const auto& value) -> int64_t {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, UserValue>) {
                return value.id;
            } else if constexpr (std::is_same_v<T, MyselfValue>) {
                return value.user.id;
            } else if constexpr (std::is_same_v<T, MessageValue>) {
                return value.message.senderId;
            } else if constexpr (std::is_same_v<T, ErrorValue>) {
                return value.number;
            } else if constexpr (std::is_same_v<T, UserIdValue>) {
                return value.id;
            } else if constexpr (std::is_same_v<T, LevelValue>) {
                return value.level;
            } else {
                return 0;
            }
        },
        notice.payload);
}

inline int64_t SecondNumberOf(const parlavox::Notice& notice)
{
    const auto* message = notice.Get<MessageValue>();
    return message != nullptr ? message->index : 0;
}

} // namespace parlavox::test
