#include "enhanced/SigningRequirement.h"

#include <gtest/gtest.h>

#include <thread>

namespace jm {
namespace {

TEST(SigningRequirement, TextsAreExactlyTheAgreedOnes)
{
    // Both sides of the helper connection must build these texts character for character.
    EXPECT_EQ(helperSigningRequirement(),
        "identifier \"JoulemarksTelemetryHelper\" and anchor apple generic and certificate "
        "1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] "
        "exists "
        "and certificate leaf[subject.OU] = \"" JOULEMARKS_TEAM_IDENTIFIER "\" and "
        "!(entitlement[\"com.apple.security.get-task-allow\"] exists)");
    EXPECT_EQ(appSigningRequirement(), makeSigningRequirement(JOULEMARKS_BUNDLE_IDENTIFIER));
    EXPECT_EQ(appSigningRequirement().rfind("identifier \"" JOULEMARKS_BUNDLE_IDENTIFIER "\" and ", 0), 0u);
    // The identifier goes in as it is given.
    EXPECT_EQ(makeSigningRequirement("a\"b").rfind("identifier \"a\"b\" and anchor", 0), 0u);
}

TEST(SigningRequirement, FirstUseFromManyThreadsSharesOneText)
{
    const std::string* seen[8] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &helperSigningRequirement(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* text : seen)
        EXPECT_EQ(text, &helperSigningRequirement());
}

} // namespace
} // namespace jm
