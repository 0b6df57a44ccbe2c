#pragma once

// Read-outs of a Result for assertions: the message of a failure ("" when it worked), and the
// value as an optional.

#include "common/Result.h"

#include <optional>
#include <string>

namespace parlavox::test {

template <typename T> std::string MessageOf(const Result<T>& result)
{
    return result ? std::string() : result.GetFailure().message;
}

template <typename T> std::optional<T> ValueOf(const Result<T>& result)
{
    return result ? std::optional<T>(*result) : std::nullopt;
}

} // namespace parlavox::test
