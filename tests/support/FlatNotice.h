#pragma once

// A notice flattened for tests that compare notices as (kind, number, number): the kind is the
// event's place in NoticeEvent (Kind<UserAdded>), then the user id, error number or level, and
// a received message's index.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "common/Notice.h"

namespace parlavox::test {

namespace detail {
template <class E, class Variant> struct KindIndex;
template <class E, class... Events> struct KindIndex<E, std::variant<Events...>> {
    static constexpr std::size_t Find()
    {
        std::size_t index = 0;
        static_cast<void>(((std::is_same_v<E, Events> ? true : (++index, false)) || ...));
        return index;
    }
    static_assert((std::is_same_v<E, Events> || ...), "not an event of NoticeEvent");
    static constexpr std::size_t value = Find();
};
} // namespace detail

// The kind of the event E, as Notice::event.index() gives it.
template <class E> inline constexpr std::size_t Kind = detail::KindIndex<E, NoticeEvent>::value;

inline std::size_t KindOf(const parlavox::Notice& notice)
{
    return notice.event.index();
}

inline int64_t FirstNumberOf(const parlavox::Notice& notice)
{
    return std::visit(
        [](const auto& event) -> int64_t {
            using E = std::decay_t<decltype(event)>;
            if constexpr (OneOf<E, UserAdded, UserUpdated, UserRemoved, PresenceChanged, PresenceGone>) {
                return event.user.id;
            } else if constexpr (std::is_same_v<E, MyselfUpdated>) {
                return event.myself.id;
            } else if constexpr (std::is_same_v<E, MessageReceived>) {
                return event.message.senderId;
            } else if constexpr (std::is_same_v<E, CommandError>) {
                return event.number;
            } else if constexpr (OneOf<E, UserTalking, UserSilent, UserUnheard>) {
                return event.id;
            } else if constexpr (std::is_same_v<E, VuLevel>) {
                return event.level;
            } else {
                return 0; // carries no number (the channel changes, accepted among them)
            }
        },
        notice.event);
}

inline int64_t SecondNumberOf(const parlavox::Notice& notice)
{
    const auto* message = notice.Get<MessageReceived>();
    return message != nullptr ? message->index : 0;
}

} // namespace parlavox::test
