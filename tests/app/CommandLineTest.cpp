/*
 * Checks which launch mode the arguments select and what a verification mode then runs, prints,
 * keeps and returns. Most tests go through dispatch(), which hands runVerificationMode callbacks
 * that record their calls and a temporary file for its output, then gathers everything in one
 * Dispatch to compare. The mode table calls launchMode directly, and the write-failure test passes
 * its own output stream.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace jm {
namespace {

// What a dispatch did: which run it started, with which refresh flag, what it kept as the report,
// what it printed and the status it returned.
struct Dispatch {
    // Each run appends its name and a semicolon, so a second run would show up as "helper;helper;"
    // rather than overwrite the first.
    std::string ran;
    bool refresh = false;
    std::string kept;
    std::string printed;
    // Stays without a value when no verification mode was selected, which differs from a run that
    // returned 0.
    std::optional<int> status;
};

// `passes` becomes the outcome of whichever run is started. The callbacks write into the local
// result by reference, so they must not be called after this function returns.
Dispatch dispatch(const std::vector<std::string>& arguments, bool passes)
{
    Dispatch result;
    VerificationRuns runs;
    runs.core = [&] {
        result.ran += "core;";
        return VerificationOutcome {"core line", passes};
    };
    runs.helperSecurity = [&](bool refresh) {
        result.ran += "helper;";
        result.refresh = refresh;
        return VerificationOutcome {"helper line", passes};
    };
    runs.keepHelperReport = [&](const std::string& line) { result.kept = line; };
    std::FILE* out = std::tmpfile();
    result.status = runVerificationMode(arguments, runs, out);
    // One stream is both written and read, and C requires a repositioning call between the two;
    // this one also goes back to the first byte.
    std::rewind(out);
    char buffer[256] = {};
    // Reads at most 255 bytes, so a longer output would be cut here; the lines used in these tests
    // are far shorter.
    std::size_t count = std::fread(buffer, 1, sizeof buffer - 1, out);
    result.printed.assign(buffer, count);
    std::fclose(out);
    return result;
}

TEST(CommandLine, OptionsAreTestedInTheirOrderOnExactArguments)
{
    struct Case {
        std::vector<std::string> arguments;
        LaunchMode mode;
    };
    // Probe comes before core and core before helper, wherever the options stand: helper followed
    // by probe still gives probe. An added "=1", a single dash or a trailing space makes an
    // argument match nothing, which leaves the windowed mode.
    const Case cases[] = {
        {{"Joulemarks"}, LaunchMode::windowed},
        {{"Joulemarks", "--probe-tsv", "--verify-core"}, LaunchMode::probe},
        {{"Joulemarks", "--verify-helper-security", "--probe-tsv"}, LaunchMode::probe},
        {{"Joulemarks", "--verify-helper-security", "--verify-core"}, LaunchMode::coreVerification},
        {{"Joulemarks", "--verify-helper-refresh"}, LaunchMode::helperVerification},
        {{"Joulemarks", "x", "--verify-helper-security", "--verify-helper-security"},
            LaunchMode::helperVerification},
        {{"--verify-core"}, LaunchMode::coreVerification}, // the program path is an argument too
        {{"Joulemarks", "--verify-core=1"}, LaunchMode::windowed},
        {{"Joulemarks", "-verify-core"}, LaunchMode::windowed},
        {{"Joulemarks", "--verify-core "}, LaunchMode::windowed},
        {{"Joulemarks", "--probe-tsv=1"}, LaunchMode::windowed},
    };
    for (const auto& item : cases) {
        // The brackets make a trailing space visible in a failure message.
        std::string shown;
        for (const auto& argument : item.arguments)
            shown += "[" + argument + "]";
        EXPECT_EQ(launchMode(item.arguments), item.mode) << shown;
    }
    EXPECT_TRUE(isVerificationLaunch({"Joulemarks", "--verify-helper-refresh"}));
    EXPECT_FALSE(isVerificationLaunch({"Joulemarks", "--probe-tsv", "--verify-core=1"}));
}

TEST(CommandLine, AVerificationModePrintsItsLineAndExitsWithItsResult)
{
    auto core = dispatch({"Joulemarks", "--verify-core", "--verify-helper-refresh"}, true);
    EXPECT_EQ(core.ran, "core;");
    EXPECT_EQ(core.printed, "core line\n");
    EXPECT_EQ(core.status, 0);
    EXPECT_EQ(core.kept, "") << "the core run writes no helper report";

    auto failedCore = dispatch({"Joulemarks", "--verify-core"}, false);
    EXPECT_EQ(failedCore.status, 1);
    EXPECT_EQ(failedCore.printed, "core line\n");
}

TEST(CommandLine, APassWhoseLineCannotBeWrittenFails)
{
    // /dev/full takes the buffered line and fails the flush, as a full disk would.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    VerificationRuns runs;
    runs.core = [] { return VerificationOutcome {"PASS\tcore", true}; };
    // The run itself passes, so a status of 1 can come only from the failed write. The failure has
    // to be noticed inside the call, because the fclose below comes too late to change the status.
    EXPECT_EQ(runVerificationMode({"Joulemarks", "--verify-core"}, runs, full), 1);
    std::fclose(full);
}

TEST(CommandLine, BothHelperOptionsStartOneRunAndOnlyRefreshAsksForItsStep)
{
    auto security = dispatch({"Joulemarks", "--verify-helper-security"}, true);
    EXPECT_EQ(security.ran, "helper;");
    EXPECT_FALSE(security.refresh);
    EXPECT_EQ(security.kept, "helper line");
    EXPECT_EQ(security.printed, "helper line\n");
    EXPECT_EQ(security.status, 0);

    // The run fails here, yet its line must still be kept as the report.
    auto refresh = dispatch({"Joulemarks", "--verify-helper-security", "--verify-helper-refresh"}, false);
    EXPECT_EQ(refresh.ran, "helper;") << "one run, not two";
    EXPECT_TRUE(refresh.refresh);
    EXPECT_EQ(refresh.kept, "helper line");
    EXPECT_EQ(refresh.status, 1);
}

TEST(CommandLine, AWindowedStartRunsNothingAndPrintsNothing)
{
    for (const auto& arguments : {std::vector<std::string> {"Joulemarks"},
             std::vector<std::string> {"Joulemarks", "--verify-core=1", "-verify-helper-security"}}) {
        auto windowed = dispatch(arguments, true);
        // No status at all, since even a 0 would read as a finished verification.
        EXPECT_EQ(windowed.status, std::nullopt);
        EXPECT_EQ(windowed.ran, "");
        EXPECT_EQ(windowed.printed, "");
    }
}

} // namespace
} // namespace jm
