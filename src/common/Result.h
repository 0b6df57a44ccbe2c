#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace parlavox {

// Why an operation failed: `message` is the sentence the user reads, exactly as shown (a box,
// a status line, a line on standard error); `cause` is what lay under it in the words of the
// library or the system ("No such file or directory"), for a log or a test, and may be empty.
// The core only makes Failures; whoever called it decides how to show one.
struct Failure {
    explicit Failure(std::string text, std::string why = {}) : message(std::move(text)), cause(std::move(why))
    {
    }

    std::string message;
    std::string cause;

    bool operator==(const Failure&) const = default;
};

// The value of an operation that can fail, or its Failure. Made from either:
//     Result<int> Parse(...) { if (bad) return Failure{"Bad number"}; return 42; }
// and read after a test:
//     Result<int> n = Parse(...);
//     if (!n) { show(n.GetFailure().message); } else { use(*n); }
// Reading the value of a failed result (or the Failure of a good one) is a programming error.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return m_state.index() == 0; }
    bool Failed() const { return m_state.index() == 1; }

    T& Value() &
    {
        assert(!Failed());
        return std::get<0>(m_state);
    }
    const T& Value() const&
    {
        assert(!Failed());
        return std::get<0>(m_state);
    }
    T&& Value() &&
    {
        assert(!Failed());
        return std::get<0>(std::move(m_state));
    }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T&& operator*() && { return std::move(*this).Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

    const Failure& GetFailure() const
    {
        assert(Failed());
        return std::get<1>(m_state);
    }

private:
    std::variant<T, Failure> m_state;
};

// An operation that gives nothing back but can fail. Result<void>{} is success.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    explicit operator bool() const { return !m_failure; }
    bool Failed() const { return m_failure.has_value(); }
    const Failure& GetFailure() const
    {
        assert(Failed());
        return *m_failure;
    }

private:
    std::optional<Failure> m_failure;
};

} // namespace parlavox
