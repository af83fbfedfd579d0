/*
 * Checks the wording of the application detail and process evidence texts at the edges of their
 * input: zero, NaN, negative, overflowing, stale and uncaptured values. Each test fills a plain
 * record, calls the text functions directly and compares the strings, without building a widget.
 * Many tests change one record step by step, so a later expectation depends on fields set earlier
 * in the same test. Tests that expect formatted numbers or durations hold an en_US locale scope
 * for their whole body.
 */
#include "ui/detail/ApplicationDetailTexts.h"
#include "ui/detail/ProcessEvidenceTexts.h"

#include "ui/common/DisplayFormatters.h"
#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t largestCount = std::numeric_limits<std::uint64_t>::max();

// Expected byte texts come from the same formatter as the labels, so a comparison tests which
// count was shown and not how bytes are written.
QString byteText(std::uint64_t bytes)
{
    return QString::fromStdString(byteCountLabel(bytes));
}

TEST(DiagnosisTextsTest, PresenceNeverExceedsItsCoverage)
{
    struct Case {
        double seconds;
        double coverage;
        const char* label;
        const char* spoken;
    };
    // Sixty shares of 31/60 of a second come back a rounding step above the 31 s they cover.
    double share = 31.0 / 60.0;
    double roundedUp = 60 * share;
    // Proves that the product really lands above 31 in floating point; otherwise the first case
    // below would not exercise the tolerance at all.
    ASSERT_GT(roundedUp, 31.0);
    // A rounding step above the coverage is accepted and shown as 31s, but two microseconds above
    // it is refused. Zero coverage means nothing was recorded, and -0.0 counts as zero and not as
    // negative. NaN or a negative number on either side makes the value unavailable, while zero
    // seconds within real coverage is a valid reading.
    const Case cases[] = {
        {roundedUp, 31, "31s", "31 seconds"},
        {31.000002, 31, "Unavailable", "Unavailable"},
        {0, 31, "0s", "0 seconds"},
        {30, 0, "Not recorded", "Not recorded"},
        {30, -0.0, "Not recorded", "Not recorded"},
        {30, nan, "Unavailable", "Unavailable"},
        {30, -1, "Unavailable", "Unavailable"},
        {nan, 60, "Unavailable", "Unavailable"},
        {-1, 60, "Unavailable", "Unavailable"},
        {90, 600, "1m 30s", "1 minute, 30 seconds"},
    };
    testing::LocaleScope locale {"en_US"};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        EXPECT_EQ(presenceLabel(each.seconds, each.coverage), each.label);
        EXPECT_EQ(spokenPresence(each.seconds, each.coverage), each.spoken);
    }
}

TEST(DiagnosisTextsTest, LeadingEvidenceFollowsScoreThenDriver)
{
    testing::LocaleScope locale {"en_US"};
    AppSummary app;
    app.impactScore = 2;
    app.dominantDriver = ImpactDriver::gpu;
    app.gpuSeconds = 90;
    EXPECT_EQ(leadingEvidence(app).title, "GPU activity · 1m 30s in brief captures");
    EXPECT_EQ(leadingEvidence(app).spokenTitle, "GPU activity · 1 minute, 30 seconds in brief captures");
    // Without a usable duration the title keeps the driver and drops the amount. The last value is
    // 2 to the power 63, the first double too large for a signed 64-bit integer.
    for (double gpu : {0.0, nan, 9223372036854775808.0}) {
        app.gpuSeconds = gpu;
        EXPECT_EQ(leadingEvidence(app).title, "GPU activity · brief captures");
    }
    app.dominantDriver = ImpactDriver::network;
    // The two directions add up to more than 64 bits can hold. Plain addition would wrap to one
    // less than largestCount; the title is expected to stay at largestCount.
    app.networkBytesReceived = largestCount;
    app.networkBytesSent = largestCount;
    EXPECT_EQ(
        leadingEvidence(app).title, "Network activity · " + byteText(largestCount) + " in brief captures");
    // The score is decided before the driver: zero, NaN or a negative score gives the no-activity
    // title even though the network bytes are still set. The symbol is still the one for the
    // network driver.
    for (double score : {0.0, nan, -1.0}) {
        app.impactScore = score;
        EXPECT_EQ(leadingEvidence(app).title, "No attributed activity");
        EXPECT_EQ(leadingEvidence(app).symbol, "network");
    }
}

TEST(DiagnosisTextsTest, EarlierVersionsWithholdCpuTimeAndMixedVersionsAreNoted)
{
    testing::LocaleScope locale {"en_US"};
    AppSummary app;
    app.cpuSeconds = 75;
    // Version 5 in the list is enough to withhold the CPU time, although 7 is there too. The
    // mixed-version note stays off in this case and the share explanation carries the sentence
    // about earlier versions instead.
    app.attributionModelVersions = {5, 7};
    auto cells = recordedWorkCells(app);
    EXPECT_EQ(cells[0].value, "Unavailable");
    EXPECT_EQ(cells[0].accessibleValue, "Unavailable. CPU timings from earlier versions cannot be verified.");
    EXPECT_FALSE(showsModelVersionNote(app));
    EXPECT_TRUE(shareExplanation(app).endsWith(earlierVersionsSentence));

    // Version 6 does not withhold CPU time, so 75 seconds appear as 1m 15s; two versions together
    // now bring up the note, and a single one removes it.
    app.attributionModelVersions = {6, 7};
    EXPECT_EQ(recordedWorkCells(app)[0].value, "1m 15s");
    EXPECT_TRUE(showsModelVersionNote(app));
    EXPECT_TRUE(modelVersionExplanation(app).startsWith("This window includes attribution models v6, v7. "));
    app.attributionModelVersions = {7};
    EXPECT_FALSE(showsModelVersionNote(app));
}

TEST(DiagnosisTextsTest, CoverageCaptionOnlyForPartialCoverage)
{
    testing::LocaleScope locale {"en_US"};
    AppSummary app;
    app.presenceCoverageSeconds = 600;
    app.foregroundCoverageSeconds = 600;
    // Equal coverages share one figure. 600 s of a 3600 s window is partial and needs the caption;
    // the same 600 s of a 600 s window is complete and gives none.
    EXPECT_EQ(coverageCaption(app, 3600), "Running and foreground time: 10m observed in this window");
    EXPECT_FALSE(coverageCaption(app, 600));
    // A desktop that did not tell the focus for all or part of it.
    app.foregroundCoverageSeconds = 0;
    EXPECT_EQ(coverageCaption(app, 3600), "Running time: 10m observed in this window");
    EXPECT_EQ(coverageCaption(app, 600), "Running time: 10m observed in this window");
    // Coverages of 600 and 240 seconds differ, so each gets its own figure. The optional last
    // argument swaps the duration format, here for the spoken one.
    app.foregroundCoverageSeconds = 240;
    EXPECT_EQ(coverageCaption(app, 600), "Running time: 10m, foreground time: 4m observed in this window");
    EXPECT_EQ(coverageCaption(app, 600, spokenDuration),
        "Running time: 10 minutes, foreground time: 4 minutes observed in this window");
    // Without running coverage there is no caption, even though 240 s of foreground coverage
    // remain.
    app.presenceCoverageSeconds = 0;
    EXPECT_FALSE(coverageCaption(app, 3600));
}

TEST(DiagnosisTextsTest, EnhancedMeasurementsNeedEnhancedRecords)
{
    testing::LocaleScope locale {"en_US"};
    AppSummary app;
    app.processCount = 1234;
    EXPECT_TRUE(enhancedMeasurementCells(app).empty());
    auto standard = standardMeasurementCells(app);
    EXPECT_EQ(standard[0].value, "1,234");
    EXPECT_EQ(standard[1].value, "No recorded request");
    // A nonzero enhanced process count brings the cells into being; before it the list is empty.
    // Cells whose reading was not set show a dash and not a zero.
    app.enhancedProcessCount = 2;
    app.enhancedEnergyImpact = 3.456;
    auto enhanced = enhancedMeasurementCells(app);
    ASSERT_EQ(enhanced.size(), 6u);
    EXPECT_EQ(enhanced[0].value, "3.46");
    EXPECT_EQ(enhanced[1].value, "\u2014");
    EXPECT_EQ(enhanced[4].value, "\u2014");
}

TEST(DiagnosisTextsTest, SleepCheckNeedsAFreshStateReading)
{
    AppCurrentEvidence evidence;
    evidence.preventsSleep = true;
    // The reading's age decides before its result: 299.5 s old still counts, 301 s old does not,
    // whatever was found. Having no evidence at all reads the same as having old evidence.
    evidence.stateUptime = 1000;
    EXPECT_EQ(sleepCheckText(evidence, 1299.5), "Sleep prevention found at last check");
    EXPECT_EQ(sleepCheckText(evidence, 1301), "No recent sleep-prevention check");
    evidence.preventsSleep = false;
    EXPECT_EQ(sleepCheckText(evidence, 1100), "No sleep prevention at last check");
    EXPECT_EQ(sleepCheckText(std::nullopt, 1100), "No recent sleep-prevention check");
}

// Leaves hasVerifiedCPUTime and the counters at their defaults; the counter test relies on that
// for its unavailable CPU time and its zero wakeups.
ProcessSummary helper()
{
    ProcessSummary process;
    process.pid = 412;
    process.startAbsoluteTime = 900;
    process.name = "Helper";
    return process;
}

TEST(DiagnosisTextsTest, ProcessIdentityNamesOnlyWhatDiffers)
{
    auto process = helper();
    EXPECT_EQ(processIdentityLabel(process), "PID 412");
    // A process responsible for itself adds nothing to the label; only a different pid, such as 1
    // below, is named.
    process.responsiblePID = 412;
    EXPECT_EQ(processIdentityLabel(process), "PID 412");
    process.responsiblePID = 1;
    process.coalitionID = 7;
    process.isTerminated = true;
    EXPECT_EQ(processIdentityLabel(process), "PID 412 · responsible PID 1 · coalition 7 · process ended");
    process.pid = 0;
    EXPECT_EQ(processIdentityLine(process), "No process ID");
    // The aggregate flag is looked at before the pid, so a group with pid 0 is not described as
    // lacking one.
    process.isCoalitionAggregate = true;
    EXPECT_EQ(processIdentityLine(process), "Coalition aggregate");
    EXPECT_EQ(processRecordCell(process).text, "Group total");
}

TEST(DiagnosisTextsTest, ProcessCountersShowZerosButDashMissingCaptures)
{
    testing::LocaleScope locale {"en_US"};
    auto process = helper();
    process.bytesRead = largestCount;
    process.bytesWritten = 1;
    process.networkBytesReceived = largestCount;
    process.networkBytesSent = 1;
    // The largest count plus 1 would wrap to 0 and make the busiest process look idle; the sum is
    // expected to stop at the largest count.
    EXPECT_EQ(diskTrafficBytes(process), largestCount);
    auto enhanced = processEnhancedCells(process);
    EXPECT_EQ(enhanced[0].value, "\u2014");
    EXPECT_EQ(enhanced[1].value, "\u2014");
    EXPECT_FALSE(enhanced[1].accessibleValue);
    EXPECT_EQ(enhanced[2].value, byteText(largestCount));

    auto counters = processCounterCells(process);
    // Stops the test before the fixed indexes below could read past the end of a shorter list.
    ASSERT_EQ(counters.size(), 11u);
    EXPECT_EQ(counters[0].value, "Unavailable");
    EXPECT_TRUE(counters[0].explanation);
    EXPECT_EQ(counters[4].value, "0"); // wakeups
    EXPECT_EQ(counters[8].value, "\u2014"); // work priority
    EXPECT_EQ(counters[9].value, byteText(largestCount));
    EXPECT_EQ(counters[10].value, byteText(1));
    // The seconds count only together with this flag; with both set, 61 s replaces the unavailable
    // text.
    process.hasVerifiedCPUTime = true;
    process.cpuSeconds = 61;
    EXPECT_EQ(processCounterCells(process)[0].value, "1m 1s");
    EXPECT_EQ(processCpuTimeCell(process).accessibleText, "CPU time: 1 minute, 1 second");
}

} // namespace
} // namespace jm
