// The store's opening is one outcome that every caller awaits: each gets the same store, or the
// same error, and a waiter that comes after it settled gets it at once.

#include "model/collection/CollectionFixture.h"

#include <stdexcept>

namespace jm::testing {
namespace {

TEST(SharedOutcome, everyWaiterGetsTheSameValueOrTheSameError)
{
    SharedOutcome<std::shared_ptr<int>> opening;
    std::vector<std::shared_ptr<int>> received;
    auto wait = [&]() {
        return ModelTask::start([&, opening](std::stop_token) -> QCoro::Task<> {
            auto value = opening.wait();
            received.push_back(co_await value);
        });
    };
    auto first = wait(), second = wait();
    spinFor(0.05);
    EXPECT_TRUE(received.empty());
    auto value = std::make_shared<int>(7);
    opening.resolve(value);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    auto late = wait();
    ASSERT_TRUE(spinUntil([&] { return received.size() == 3; }));
    for (const auto& each : received)
        EXPECT_EQ(each, value);

    SharedOutcome<int> failing;
    int failures = 0;
    auto fail = [&]() {
        return ModelTask::start([&, failing](std::stop_token) -> QCoro::Task<> {
            try {
                auto result = failing.wait();
                co_await result;
            } catch (const std::runtime_error&) {
                ++failures;
            }
        });
    };
    auto one = fail(), two = fail();
    failing.fail(std::make_exception_ptr(std::runtime_error("the history cannot be opened")));
    ASSERT_TRUE(spinUntil([&] { return failures == 2; }));
}

} // namespace
} // namespace jm::testing
