/*
 * Checks the rules a sample must meet before it is stored, and the readers that turn database
 * columns back into counters and process identifiers. The interval and snapshot tests start from a
 * valid object, change it for one named case and look at whether validation throws. Many cases sit
 * in pairs on either side of a limit, so a bound that moves or turns from inclusive to exclusive
 * is noticed. The column tests run literal SQL through a real store's database.
 */
#include "store/Validation.h"

#include "store/StoreFixture.h"
#include "store/TelemetryStoreError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace jm::testing {
namespace {

// Seconds since 1970. Both bounds are themselves storable; one second beyond either is not.
constexpr double distantFuture = 64092211200.0;
constexpr double distantPast = -62135596800.0;
// Comparisons with NaN are false, so a check that merely rejects values below or above a range
// would let it pass. That is why it has cases of its own.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The numbers depend on each other: 0.6 + 0.4 makes the shares 1, the application's 0.6 equals the
// attributed share, the 10 s of running fit in the 30 s interval, and the process count matches
// the one process row. Change one and the others may have to follow, or the cases built on it fail
// for the wrong reason.
SystemInterval validInterval()
{
    SystemInterval interval;
    interval.timestamp = Date::fromUnixSeconds(1700000000);
    interval.uptime = 100;
    interval.duration = 30;
    interval.battery.powerSource = "Battery Power";
    interval.battery.percent = 0.5;
    interval.readableProcessCount = 10;
    interval.totalProcessCount = 12;
    interval.attributedShare = 0.6;
    interval.unallocatedShare = 0.4;
    AppInterval app;
    app.key = "com.example.Editor";
    app.name = "Editor";
    app.modelVersion = 7;
    app.attributedShare = 0.6;
    app.impactScore = 1;
    app.confidence = 0.5;
    app.runningSeconds = 10;
    // Equal to the running time, right at its limit, so the cases can probe the tolerance by
    // adding a tiny amount.
    app.foregroundSeconds = 10;
    app.presenceObserved = true;
    app.processCount = 1;
    ProcessInterval process;
    process.name = "editor";
    app.processes.push_back(process);
    interval.apps.push_back(app);
    return interval;
}

// A refusal counts as invalid, but one with an unexpected action also fails the test, so a case
// cannot pass because of some unrelated store error.
bool isValid(const SystemInterval& interval)
{
    try {
        validateInterval(interval);
        return true;
    } catch (const TelemetryStoreError& error) {
        EXPECT_EQ(error, TelemetryStoreError::operationFailed("validate the telemetry sample"));
        return false;
    }
}

struct IntervalCase {
    const char* name;
    std::function<void(SystemInterval&)> change;
    bool valid;
};

TEST(Validation, Intervals)
{
    // The return type is spelled out because a lambda with a deduced type would return a copy, and
    // the changes made through it would be lost.
    auto app = [](SystemInterval& interval) -> AppInterval& { return interval.apps[0]; };
    SessionEvent event {SessionEventType::wake, Date::fromUnixSeconds(1700000000), 90, ""};
    // The tolerances are absolute and small: shares summing to 1.0000005 pass and 1.000002 fail,
    // and foreground time may exceed running time by 0.0000005 s but not by 0.00001 s.
    const std::vector<IntervalCase> cases {
        {"as built", [](auto&) {}, true},
        {"shares within the tolerance", [](auto& s) { s.unallocatedShare = 0.4000005; }, true},
        {"shares beyond the tolerance", [](auto& s) { s.unallocatedShare = 0.400002; }, false},
        {"application shares do not add up", [&](auto& s) { app(s).attributedShare = 0.5; }, false},
        {"foreground within the tolerance", [&](auto& s) { app(s).foregroundSeconds = 10.0000005; }, true},
        {"foreground beyond running", [&](auto& s) { app(s).foregroundSeconds = 10.00001; }, false},
        {"running beyond the interval", [&](auto& s) { app(s).runningSeconds = 30.00001; }, false},
        {"presence unobserved but running",
            [&](auto& s) {
                app(s).presenceObserved = false;
                app(s).runningSeconds = 0.5;
                // Foreground time is cleared so that the half second of running is the one
                // contradiction left.
                app(s).foregroundSeconds = 0;
            },
            false},
        {"presence unobserved and idle",
            [&](auto& s) {
                app(s).presenceObserved = false;
                app(s).runningSeconds = 0;
                app(s).foregroundSeconds = 0;
            },
            true},
        {"foreground unobserved but counted", [&](auto& s) { app(s).foregroundObserved = false; }, false},
        {"foreground unobserved and zero",
            [&](auto& s) {
                // Time that was not observed must be zero. The previous case leaves the 10 s from
                // the base in place and is refused; here they are removed.
                app(s).foregroundObserved = false;
                app(s).foregroundSeconds = 0;
            },
            true},
        {"count includes a coalition row",
            [&](auto& s) {
                // Coalition rows are not processes of their own. With one process and one
                // aggregate, a count of 2 is refused and, in the next case, a count of 1 is
                // accepted.
                ProcessInterval aggregate;
                aggregate.name = "coalition";
                aggregate.isCoalitionAggregate = true;
                app(s).processes.push_back(aggregate);
                app(s).processCount = 2;
            },
            false},
        {"coalition row not counted",
            [&](auto& s) {
                ProcessInterval aggregate;
                aggregate.name = "coalition";
                aggregate.isCoalitionAggregate = true;
                app(s).processes.push_back(aggregate);
            },
            true},
        {"model version 0", [&](auto& s) { app(s).modelVersion = 0; }, false},
        {"largest model version", [&](auto& s) { app(s).modelVersion = 2147483647; }, true},
        {"empty bundle identifier", [&](auto& s) { app(s).bundleIdentifier = ""; }, false},
        {"confidence above 1", [&](auto& s) { app(s).confidence = 1.01; }, false},
        {"negative enhanced process count", [&](auto& s) { app(s).enhancedProcessCount = -1; }, false},
        {"more enhanced processes than processes", [&](auto& s) { app(s).enhancedProcessCount = 2; }, false},
        {"process CPU not a number", [&](auto& s) { app(s).processes[0].cpuSeconds = nan; }, false},
        {"process impact negative", [&](auto& s) { app(s).processes[0].enhancedEnergyImpact = -1; }, false},
        {"process path empty", [&](auto& s) { app(s).processes[0].executablePath = ""; }, false},
        {"negative zero duration and uptime",
            [&](auto& s) {
                // Negative zero compares equal to zero, so it is not a negative value. The
                // application's times must drop to 0 as well, because they may not exceed the
                // duration.
                s.duration = -0.0;
                s.uptime = -0.0;
                app(s).runningSeconds = 0;
                app(s).foregroundSeconds = 0;
            },
            true},
        {"negative duration", [](auto& s) { s.duration = -1; }, false},
        {"timestamp past the distant future",
            [](auto& s) { s.timestamp = Date::fromUnixSeconds(distantFuture + 1); }, false},
        {"battery above 1", [](auto& s) { s.battery.percent = 1.5; }, false},
        {"battery not a number", [](auto& s) { s.battery.percent = nan; }, false},
        {"no power source", [](auto& s) { s.battery.powerSource = ""; }, false},
        {"more readable than total", [](auto& s) { s.readableProcessCount = 13; }, false},
        {"total past 32 bits", [](auto& s) { s.totalProcessCount = 2147483648; }, false},
        {"event with empty detail", [&](auto& s) { s.event = event; }, true},
        {"later event with NUL in detail",
            [&](auto& s) {
                auto broken = event;
                // The explicit length is needed: built from the literal alone, the string would
                // end at the NUL and hold just "a". Placing the event in `laterEvents` shows that
                // those are checked too, not just the first one.
                broken.detail = std::string("a\0b", 3);
                s.laterEvents.push_back(broken);
            },
            false},
        {"event with negative uptime",
            [&](auto& s) {
                s.event = event;
                s.event->uptime = -1;
            },
            false},
        {"enhanced with no raw bytes", [](auto& s) { s.enhanced = EnhancedTelemetrySnapshot {}; }, false},
        {"enhanced of 16 MiB",
            [](auto& s) {
                // A default snapshot has no raw bytes and is refused in the case above, so the
                // count has to be set here. 16777216 is the largest count allowed.
                s.enhanced = EnhancedTelemetrySnapshot {};
                s.enhanced->rawByteCount = 16 * 1024 * 1024;
            },
            true},
        {"enhanced past 16 MiB",
            [](auto& s) {
                s.enhanced = EnhancedTelemetrySnapshot {};
                s.enhanced->rawByteCount = 16 * 1024 * 1024 + 1;
            },
            false},
    };
    for (const auto& testCase : cases) {
        // Built anew for each case, so one change cannot leak into the next.
        auto interval = validInterval();
        testCase.change(interval);
        EXPECT_EQ(isValid(interval), testCase.valid) << testCase.name;
    }
}

TEST(Validation, TextsAndDates)
{
    // Each character takes two bytes in UTF-8, so 32768 of them fill the 65536 allowed. The limit
    // is on bytes: adding one more letter makes 65537 and is refused, although there are far fewer
    // characters.
    std::string accented;
    for (int index = 0; index < 32768; ++index)
        accented += "\xc3\xa9";
    EXPECT_TRUE(isStorableText(std::string(65536, 'a')));
    EXPECT_TRUE(isStorableText(accented));
    EXPECT_FALSE(isStorableText(std::string(65537, 'a')));
    EXPECT_FALSE(isStorableText(accented + "a"));
    EXPECT_FALSE(isStorableText(std::string("a\0b", 3)));
    // Passing false lifts the ban on empty text and nothing else; a NUL is still refused.
    EXPECT_FALSE(isStorableText(std::string("a\0b", 3), false));
    EXPECT_FALSE(isStorableText(""));
    EXPECT_TRUE(isStorableText("", false));

    for (auto [seconds, storable] : std::vector<std::pair<double, bool>> {{distantFuture, true},
             {distantFuture + 1, false}, {distantPast, true}, {distantPast - 1, false}, {0, true},
             {nan, false}, {std::numeric_limits<double>::infinity(), false}})
        EXPECT_EQ(isStorableDate(Date::fromUnixSeconds(seconds)), storable) << seconds;
}

TEST(Validation, EnhancedSnapshots)
{
    // Holds edge values that must be accepted: an empty thermal pressure and a power of 0. The
    // cases below then move single fields just out of range.
    EnhancedTelemetrySnapshot valid;
    valid.timestamp = Date::fromUnixSeconds(1700000000);
    valid.rawByteCount = 100;
    valid.thermalPressure = "";
    valid.power = {{"cpu_power", "CPU power", 0, true}};
    EnhancedProcessRecord record;
    record.name = "worker";
    valid.processes = {record};

    const std::vector<std::pair<const char*, std::function<void(EnhancedTelemetrySnapshot&)>>> invalid {
        {"no raw bytes", [](auto& s) { s.rawByteCount = 0; }},
        {"raw bytes past 16 MiB", [](auto& s) { s.rawByteCount = 16 * 1024 * 1024 + 1; }},
        {"unstorable timestamp", [](auto& s) { s.timestamp = Date::fromUnixSeconds(nan); }},
        {"record without a name", [](auto& s) { s.processes[0].name.clear(); }},
        {"negative child count", [](auto& s) { s.processes[0].childTaskCount = -1; }},
        {"infinite impact",
            [](auto& s) { s.processes[0].energyImpact = std::numeric_limits<double>::infinity(); }},
        {"power without a key", [](auto& s) { s.power[0].key.clear(); }},
        {"negative power", [](auto& s) { s.power[0].milliwatts = -1; }},
        {"NUL in thermal pressure", [](auto& s) { s.thermalPressure = std::string("\0", 1); }},
    };
    // Comes first because a base that was itself invalid would make each refusal below
    // meaningless.
    EXPECT_NO_THROW(validateEnhancedSnapshot(valid));
    for (const auto& [name, change] : invalid) {
        auto snapshot = valid;
        change(snapshot);
        try {
            validateEnhancedSnapshot(snapshot);
            ADD_FAILURE() << name << " passed";
        } catch (const TelemetryStoreError& error) {
            EXPECT_EQ(error.action(), "validate enhanced history") << name;
        }
    }
}

using ColumnReaderTest = StoreTest;

TEST_F(ColumnReaderTest, CountersAndProcessIdentifiers)
{
    // Out-of-range values are clamped, since converting such a double to an integer is undefined
    // in C++: -3.5 gives 0, and 1e30 and 2^64 give the maximum. Fractions are cut, so 7.9 gives 7.
    // The value 2^53 + 1 comes back as 2^53 because it passes through a double, and text reads as
    // 0.
    auto counters = store().database().prepare(
        "SELECT -3.5, 1e30, 7.9, -0.0, 0, 18446744073709551616.0, 9007199254740993, 'text';", "test");
    ASSERT_TRUE(counters.next());
    std::vector<std::uint64_t> read;
    for (int column = 0; column < 8; ++column)
        read.push_back(columnUInt64(counters, column));
    EXPECT_EQ(read,
        (std::vector<std::uint64_t> {0, std::numeric_limits<std::uint64_t>::max(), 7, 0, 0,
            std::numeric_limits<std::uint64_t>::max(), 9007199254740992, 0}));

    // NULL, 0 and -1 all mean that there is no process. The last two values do not fit in 32 bits
    // and must throw: cut down, 4294967296 would become 0 and look absent, and -2147483649 would
    // become the plausible 2147483647.
    auto pids
        = store().database().prepare("SELECT NULL, 0, -1, 42, 2147483647, 4294967296, -2147483649;", "test");
    ASSERT_TRUE(pids.next());
    EXPECT_EQ(columnOptionalPID(pids, 0), std::nullopt);
    EXPECT_EQ(columnOptionalPID(pids, 1), std::nullopt);
    EXPECT_EQ(columnOptionalPID(pids, 2), std::nullopt);
    EXPECT_EQ(columnOptionalPID(pids, 3), 42);
    EXPECT_EQ(columnOptionalPID(pids, 4), 2147483647);
    for (int column : {5, 6}) {
        try {
            columnOptionalPID(pids, column);
            ADD_FAILURE() << "column " << column << " was read";
        } catch (const TelemetryStoreError& error) {
            EXPECT_EQ(error.action(), "validate process history identifiers");
        }
    }
}

// SQLite binds NULL when it is handed a null pointer, and an empty view or vector may well have
// one. The binding code must therefore tell an empty value from an absent one; just the blob
// without a vector is to become NULL.
TEST_F(ColumnReaderTest, EmptyTextAndBytesBindAsValuesNotNull)
{
    const std::vector<std::uint8_t> noBytes;
    auto types = store().database().query("SELECT typeof(?), typeof(?), typeof(?);", "test",
        std::string_view(), Blob {&noBytes}, Blob {nullptr});
    ASSERT_TRUE(types.next());
    EXPECT_EQ(types.text(0), "text");
    EXPECT_EQ(types.text(1), "blob");
    EXPECT_EQ(types.text(2), "null");
}

} // namespace
} // namespace jm::testing
