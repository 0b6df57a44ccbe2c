#include "common/Result.h"

#include <gtest/gtest.h>

#include <memory>

namespace parlavox {
namespace {

Result<std::unique_ptr<int>> Made(bool works)
{
    if (!works) {
        return Failure{"Cannot make it", "out of numbers"};
    }
    return std::make_unique<int>(7);
}

// A value that can only be moved comes out whole; a failure keeps its sentence and its cause.
TEST(Result, CarriesTheValueOrTheFailure)
{
    Result<std::unique_ptr<int>> made = Made(true);
    ASSERT_TRUE(made);
    const std::unique_ptr<int> taken = std::move(made).Value();
    EXPECT_EQ(*taken, 7);

    const Result<std::unique_ptr<int>> refused = Made(false);
    ASSERT_TRUE(refused.Failed());
    EXPECT_EQ(refused.GetFailure(), (Failure{"Cannot make it", "out of numbers"}));

    EXPECT_TRUE(Result<void>{});
    EXPECT_EQ(Result<void>(Failure{"No"}).GetFailure().message, "No");
}

} // namespace
} // namespace parlavox
