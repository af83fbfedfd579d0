/*
 * Exports made-up snapshots and checks both documents: the JSON mostly by parsing it, the CSV by
 * splitting it into fields that keep their quotes. exportOf fixes the uptime and the export time,
 * so results do not depend on the clock, and jsonOf builds on it. The CSV has a header, one row
 * per application and a closing row for the unallocated remainder, so index 1 is the first
 * application, or the remainder when there is none. Later tests cover refused ranges, numbers that
 * are not finite and cancellation, and the last one goes through a real store to check the time it
 * stamps.
 */
#include "store/ExportReport.h"

#include "base/Cancellation.h"
#include "store/CsvExport.h"
#include "store/JsonExport.h"
#include "store/StoreFixture.h"
#include "store/TelemetryStoreError.h"
#include "store/exports/ExportSnapshots.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace jm::testing {
namespace {

using Json = nlohmann::json;

// The range starts at 09:30:00 UTC, so exportedAt is expected as 10:30:00.
const Date exportTime = exportRangeStart + 3600;
// The uptime at which the export is made; the age of a current reading is counted back from it.
constexpr double reviewUptime = 5000;

ExportDocuments exportOf(const DashboardSnapshot& snapshot, const CurrentEvidenceByKey& evidence = {},
    const LiveStatesByKey& states = {}, std::optional<Date> asOf = std::nullopt)
{
    return exportReport(snapshot, evidence, states, asOf, reviewUptime, exportTime);
}

Json jsonOf(const DashboardSnapshot& snapshot, const CurrentEvidenceByKey& evidence = {},
    const LiveStatesByKey& states = {}, std::optional<Date> asOf = std::nullopt)
{
    return Json::parse(exportOf(snapshot, evidence, states, asOf).json);
}

// The fields of each line exactly as written (quotes kept), honouring line feeds inside quotes.
std::vector<std::vector<std::string>> csvLines(const std::string& text)
{
    // Starts with one empty line so that lines.back() exists from the first character on.
    std::vector<std::vector<std::string>> lines(1);
    std::string field;
    bool quoted = false;
    for (char character : text) {
        // A doubled quote inside a field flips the state twice and so leaves it unchanged. The
        // quote itself is kept, because the code goes on to the append below: "a,b",1.0 gives the
        // two fields "a,b" with its quotes and 1.0 without.
        if (character == '"')
            quoted = !quoted;
        // Outside quotes a comma ends the field, and a line feed ends the field and the line.
        // Inside quotes both are ordinary characters.
        if (!quoted && (character == ',' || character == '\n')) {
            lines.back().push_back(field);
            field.clear();
            if (character == '\n')
                lines.emplace_back();
            continue;
        }
        field += character;
    }
    // The final line feed has already opened one more line, which must be empty and is then
    // dropped. Text without that line feed is reported here, and its unfinished line is dropped as
    // well.
    EXPECT_TRUE(field.empty() && lines.back().empty()) << "the last line has no line feed";
    lines.pop_back();
    return lines;
}

std::vector<std::string> keysOf(const Json& object)
{
    // Json keeps the members of an object sorted by key, so this list shows which names exist but
    // says nothing about their order in the text.
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(ExportReport, writesEveryMemberUnderItsNameInAscendingOrder)
{
    // The live state gives the application an entry in currentReadings; without it that array
    // would be empty and have no first element to inspect. The as-of time, 900 seconds after
    // 09:30, is expected back as 09:45.
    auto documents = exportOf(exportedSnapshot({exportedApp("app.editor", "Editor")}), {},
        {{"app.editor", AppLiveState::foreground}}, exportRangeStart + 900);
    auto report = Json::parse(documents.json);

    EXPECT_EQ(keysOf(report),
        (std::vector<std::string> {"applications", "attributedShare", "attributionAggregation",
            "attributionModelVersion", "completeness", "currentReadings", "currentReadingsAsOf",
            "enhancedSampleCount", "exportedAt", "forecast", "historicalAttributionModelVersions",
            "latestEnhancedSample", "latestSample", "measurementNotice", "observedIntervalSeconds",
            "rangeEnd", "rangeStart", "rawSystemPower", "standardCPUTimeMethodology", "thermalPressure",
            "timeCoverage", "unallocatedShare", "wholeMacBatteryDrop"}));
    EXPECT_EQ(keysOf(report["applications"][0]),
        (std::vector<std::string> {"appleEnergyImpact", "attributedShare", "attributionModelVersion",
            "attributionModelVersions", "bundleIdentifier", "confidence", "confidenceScore", "cpuSeconds",
            "cpuTimeNotice", "detectedActivitySeconds", "diskReadBytes", "diskWrittenBytes", "dominantDriver",
            "foregroundObservationSeconds", "foregroundUseSeconds", "gpuSeconds", "hasVerifiedCPUTime",
            "kernelEnergyCounterDeltaNanojoules", "name", "networkBytesReceived", "networkBytesSent",
            "peakEnhancedEvidenceRecords", "peakProcessCount", "powermetricsCPUSeconds",
            "presenceObservationSeconds", "preventsSleep", "qosBackgroundNanoseconds",
            "qosUserInitiatedNanoseconds", "qosUserInteractiveNanoseconds", "qosUtilityNanoseconds",
            "runningInWindowSeconds", "wakeups"}));
    EXPECT_EQ(keysOf(report["currentReadings"][0]),
        (std::vector<std::string> {"appKey", "appState", "energySampleAt", "methodology",
            "sampledEnergyImpact", "sleepPreventionAtLastCheck", "stateCheckedAt"}));
    EXPECT_EQ(keysOf(report["forecast"]),
        (std::vector<std::string> {"confidence", "explanation", "fractionPerHour", "highMinutes",
            "lowMinutes", "minutesRemaining", "observationMinutes", "rateTrend", "sampleCount"}));
    EXPECT_EQ(keysOf(report["wholeMacBatteryDrop"]),
        (std::vector<std::string> {"label", "methodology", "observedOnBatterySeconds", "percentagePoints"}));

    // Keys are written in that order too, not only parsed back sorted.
    EXPECT_LT(documents.json.find("\"applications\""), documents.json.find("\"attributedShare\""));
    EXPECT_LT(documents.json.find("\"rangeEnd\""), documents.json.find("\"rawSystemPower\""));

    EXPECT_EQ(report["attributionModelVersion"], 7);
    EXPECT_EQ(report["rangeStart"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(report["rangeEnd"], "2025-03-01T09:40:00Z");
    EXPECT_EQ(report["latestSample"], "2025-03-01T09:39:50Z");
    EXPECT_EQ(report["exportedAt"], "2025-03-01T10:30:00Z");
    EXPECT_EQ(report["currentReadingsAsOf"], "2025-03-01T09:45:00Z");
    // A value that is not set is written as null and its member stays: both names are in the list
    // of keys checked above.
    EXPECT_TRUE(report["latestEnhancedSample"].is_null());
    EXPECT_TRUE(report["thermalPressure"].is_null());
    // 150 observed seconds out of the 600 between 09:30 and 09:40.
    EXPECT_EQ(report["timeCoverage"], 0.25);
    EXPECT_EQ(report["applications"][0]["dominantDriver"], std::string(rawValue(ImpactDriver::cpu)));
    EXPECT_EQ(report["applications"][0]["confidence"], "High");
    EXPECT_TRUE(report["applications"][0]["bundleIdentifier"].is_null());
}

TEST(ExportReport, emptyWindowHasEmptyArraysAndOnlyTheRemainderRow)
{
    auto documents = exportOf(exportedSnapshot());
    auto report = Json::parse(documents.json);
    EXPECT_EQ(report["applications"], Json::array());
    EXPECT_EQ(report["currentReadings"], Json::array());
    EXPECT_EQ(report["historicalAttributionModelVersions"], Json::array());
    EXPECT_EQ(report["rawSystemPower"], Json::array());

    auto lines = csvLines(documents.csv);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(documents.csv.substr(0, documents.csv.find('\n')), csvExportHeader);
    const auto& remainder = lines[1];
    // Stops the test here if the row is short, since the checks below index up to field 35.
    ASSERT_EQ(remainder.size(), 37u);
    EXPECT_EQ(remainder[0], "\"Unallocated system impact\"");
    // Two kinds of blank occur in this row. Fields 1, 27 and 34 hold a pair of quotes, while 3 to
    // 25 and 33 hold nothing at all. csvLines keeps the quotes so that the two can be told apart.
    EXPECT_EQ(remainder[1], "\"\"");
    EXPECT_EQ(remainder[2], "1.0");
    for (int column = 3; column < 26; ++column)
        EXPECT_EQ(remainder[column], "") << "column " << column + 1;
    EXPECT_EQ(remainder[26], "\"unallocated_system\"");
    EXPECT_EQ(remainder[27], "\"\"");
    EXPECT_EQ(remainder[28], "\"2025-03-01T09:30:00Z\"");
    EXPECT_EQ(remainder[31], "150.0");
    EXPECT_EQ(remainder[32], "0.25");
    EXPECT_EQ(remainder[33], "");
    EXPECT_EQ(remainder[34], "\"\"");
    EXPECT_EQ(remainder[35], "\"Unallocated system impact\"");
    // Comparing the first bytes of the raw text shows that the header's own letters come first.
    EXPECT_EQ(documents.csv.substr(0, 3), "nam") << "no byte-order mark";
}

TEST(ExportReport, modelVersionsDecideVersionFieldsAndCPUTime)
{
    // An empty `versions` falls back to modelVersion. `single` is set when there is one version to
    // name and null when there are several. A 5 among the versions is enough to withhold the CPU
    // time: {5, 7} loses it although modelVersion is 7, while {6, 7} keeps it.
    struct Case {
        std::vector<int> versions;
        int modelVersion;
        Json single;
        // In braces {7} becomes the array [7], whereas `single` takes a plain 7 or null.
        Json list;
        std::string csvVersions;
        bool verified;
    };
    const std::vector<Case> cases {
        {{6, 7}, 7, nullptr, {6, 7}, "\"6;7\"", true},
        {{}, 7, 7, {7}, "\"7\"", true},
        {{5, 7}, 7, nullptr, {5, 7}, "\"5;7\"", false},
        {{}, 5, 5, {5}, "\"5\"", false},
    };
    for (const auto& c : cases) {
        auto app = exportedApp("app.one", "One", c.versions);
        app.modelVersion = c.modelVersion;
        auto documents = exportOf(exportedSnapshot({app}));
        auto exported = Json::parse(documents.json)["applications"][0];
        auto row = csvLines(documents.csv)[1];
        SCOPED_TRACE(c.csvVersions);
        EXPECT_EQ(exported["attributionModelVersion"], c.single);
        EXPECT_EQ(exported["attributionModelVersions"], c.list);
        EXPECT_EQ(row[34], c.csvVersions);
        EXPECT_EQ(exported["hasVerifiedCPUTime"], c.verified);
        // Withheld CPU time is null in the JSON and an unquoted blank in the CSV, so it cannot be
        // read as a measured zero.
        EXPECT_EQ(exported["cpuSeconds"], c.verified ? Json(2.0) : Json(nullptr));
        EXPECT_EQ(row[6], c.verified ? "2.0" : "");
        // Field 36, the last one, carries the notice. The JSON has the same choice of wording in
        // cpuTimeNotice, so both documents are checked against `verified`.
        bool longNotice = row[36].find("Standard CPU time is unavailable") != std::string::npos;
        EXPECT_EQ(longNotice, !c.verified);
        EXPECT_EQ(exported["cpuTimeNotice"].get<std::string>().starts_with("Standard CPU time uses verified"),
            c.verified);
    }
}

// Foreground time that was never observed (the desktop told no one the focus) is exported as
// absent, beside the running time that was; a partly observed window exports what was measured
// with the part of the presence observation it covers, in the JSON as a figure of its own and in
// the CSV, whose columns are fixed, in the row's notice.
TEST(ExportReport, foregroundTimeNotObservedIsNullAndEmpty)
{
    const std::string partly
        = " Foreground use covers 120.0 of the 600.0 presence observation seconds: for the "
          "rest, the desktop did not tell other programs which window had focus.";
    // The presence observation is 600 seconds throughout. A coverage of 120 is exported as it is
    // and adds the notice, 0 turns the foreground time into null, and 900 is capped at 600 and
    // counts as full coverage, without a notice.
    struct Case {
        double foregroundCoverage;
        Json json;
        std::string csv;
        double observation;
        bool partNotice;
    };
    for (const auto& c :
        std::vector<Case> {{600, 300.0, "300.0", 600, false}, {120, 300.0, "300.0", 120, true},
            {0, nullptr, "", 0, false}, {900, 300.0, "300.0", 600, false}}) {
        auto app = exportedApp("app.one", "One");
        app.foregroundCoverageSeconds = c.foregroundCoverage;
        // With no coverage the application holds 0 foreground seconds, and the export has to turn
        // that into null instead of reporting a measured zero.
        if (!(c.foregroundCoverage > 0))
            app.foregroundSeconds = 0;
        auto documents = exportOf(exportedSnapshot({app}));
        auto exported = Json::parse(documents.json)["applications"][0];
        auto row = csvLines(documents.csv)[1];
        SCOPED_TRACE(c.foregroundCoverage);
        EXPECT_EQ(exported["foregroundUseSeconds"], c.json);
        EXPECT_EQ(row[11], c.csv);
        EXPECT_EQ(exported["presenceObservationSeconds"], 600.0);
        EXPECT_EQ(exported["foregroundObservationSeconds"], c.observation);
        EXPECT_EQ(row[12], "600.0");
        // The field keeps its closing quote, so the expected ending needs one too. The sentence
        // has to come last in the notice.
        EXPECT_EQ(row[36].ends_with(partly + "\""), c.partNotice) << row[36];
        EXPECT_EQ(row.size(), 37u);
    }
}

TEST(ExportReport, historicalVersionsAreDistinctAndAscending)
{
    // The lists overlap and one is out of order, so the expected 5, 6, 7 needs both sorting and
    // the removal of duplicates.
    auto report = jsonOf(exportedSnapshot(
        {exportedApp("a", "A", {7, 6}), exportedApp("b", "B", {}), exportedApp("c", "C", {5, 7})}));
    EXPECT_EQ(report["historicalAttributionModelVersions"], Json({5, 6, 7}));
    EXPECT_EQ(csvLines(exportOf(exportedSnapshot({exportedApp("a", "A", {7, 6})})).csv)[2][34], "\"6;7\"");
}

TEST(ExportReport, timeCoverageOfTheRange)
{
    struct Case {
        double span;
        double observed;
        double coverage;
    };
    // The coverage is observed / span, kept between 0 and 1: 150 / 600 is 0.25, and 900 / 600 is
    // cut to 1. An empty range gives 0 without dividing. An infinite observation also gives 0, not
    // 1, so the check for finite values has to come before the cap.
    const std::vector<Case> cases {
        {600, 150, 0.25},
        {0, 150, 0},
        {600, 900, 1},
        {600, -1, 0},
        {600, std::nan(""), 0},
        {600, std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        auto snapshot = exportedSnapshot();
        snapshot.rangeEnd = snapshot.rangeStart + c.span;
        snapshot.observedSeconds = c.observed;
        EXPECT_EQ(timeCoverage(snapshot), c.coverage) << c.span << " " << c.observed;
    }
}

TEST(ExportReport, currentReadingsFollowFreshnessAndKeys)
{
    AppCurrentEvidence stale;
    stale.energyImpact = 12.5;
    stale.energyTimestamp = exportRangeStart + 100;
    // 300.5 seconds old, just past the limit; `fresh` is exactly 300 seconds old and still counts.
    // The age comes from the uptimes, as the timestamps of both are the same.
    stale.energyUptime = reviewUptime - 300.5;
    stale.preventsSleep = true;
    stale.stateTimestamp = exportRangeStart + 200;
    stale.stateUptime = reviewUptime - 10;
    // A copy that differs in one field, so a different result can come from nothing but the age of
    // the energy reading.
    AppCurrentEvidence fresh = stale;
    fresh.energyUptime = reviewUptime - 300;

    // The maps and the snapshot disagree on purpose: "absent" has evidence but no application, and
    // "neither" is an application without evidence or state.
    auto report = jsonOf(exportedSnapshot({exportedApp("stale", "Stale"), exportedApp("fresh", "Fresh"),
                             exportedApp("stateOnly", "State only"), exportedApp("neither", "Neither")}),
        {{"stale", stale}, {"fresh", fresh}, {"absent", fresh}}, {{"stateOnly", AppLiveState::background}});

    const auto& readings = report["currentReadings"];
    ASSERT_EQ(readings.size(), 3u) << "an application in neither map is left out; unknown keys add nothing";

    EXPECT_EQ(readings[0]["appKey"], "stale");
    EXPECT_EQ(readings[0]["appState"], "Checking app state");
    // A stale reading loses its value but keeps the time it was taken, 100 seconds after 09:30.
    // The sleep prevention stays too, so the age of the energy reading does not affect it.
    EXPECT_TRUE(readings[0]["sampledEnergyImpact"].is_null());
    EXPECT_EQ(readings[0]["energySampleAt"], "2025-03-01T09:31:40Z");
    EXPECT_EQ(readings[0]["sleepPreventionAtLastCheck"], true);
    EXPECT_EQ(readings[0]["stateCheckedAt"], "2025-03-01T09:33:20Z");

    EXPECT_EQ(readings[1]["appKey"], "fresh");
    EXPECT_EQ(readings[1]["sampledEnergyImpact"], 12.5);

    EXPECT_EQ(readings[2]["appKey"], "stateOnly");
    // A live state alone is enough for an entry; the members that would come from evidence are
    // null.
    EXPECT_EQ(readings[2]["appState"], "Open · background");
    for (auto key : {"energySampleAt", "sampledEnergyImpact", "sleepPreventionAtLastCheck", "stateCheckedAt"})
        EXPECT_TRUE(readings[2][key].is_null()) << key;
}

TEST(ExportReport, forecastWithoutEstimateKeepsItsTexts)
{
    auto snapshot = exportedSnapshot();
    snapshot.forecast.sampleCount = 4;
    snapshot.forecast.observationMinutes = 3.5;
    snapshot.forecast.confidenceScore = 0.5;
    // `auto` copies the member out. The parsed report is a temporary that ends with this
    // statement, so a reference into it would dangle.
    auto forecast = jsonOf(snapshot)["forecast"];
    for (auto key : {"fractionPerHour", "highMinutes", "lowMinutes", "minutesRemaining", "rateTrend"})
        EXPECT_TRUE(forecast[key].is_null()) << key;
    // Without an estimate the figures are null, yet the explanation, the sample count and the
    // confidence still appear, so a reader can see why there is no forecast.
    EXPECT_EQ(forecast["explanation"], std::string(forecastNeedsMoreSamples));
    EXPECT_EQ(forecast["sampleCount"], 4);
    EXPECT_EQ(forecast["observationMinutes"], 3.5);
    EXPECT_EQ(forecast["confidence"], "Medium");

    // Despite its name the field is passed on as a fraction: 0.1 comes out as a fractionPerHour of
    // 0.1, not 0.001 or 10.
    snapshot.forecast.percentPerHour = 0.1;
    snapshot.forecast.minutesRemaining = 300;
    forecast = jsonOf(snapshot)["forecast"];
    EXPECT_EQ(forecast["fractionPerHour"], 0.1) << "written unscaled";
    EXPECT_EQ(forecast["minutesRemaining"], 300.0);
}

TEST(ExportReport, batteryDropAndComponentPower)
{
    auto snapshot = exportedSnapshot();
    snapshot.batteryDrop.observedSeconds = 400;
    // A fraction of the charge: 0.03 is exported as 3 percentage points. The product need not be
    // exactly 3 in binary, hence the comparison with a tolerance.
    snapshot.batteryDrop.completedDrop = 0.03;
    snapshot.rawPower = {{"cpu", "CPU Power", 850.5, true}, {"gpu", "GPU Power", 12, false}};
    snapshot.latestEnhancedAt = exportRangeStart + 30;
    snapshot.thermalPressure = "Nominal";
    auto report = jsonOf(snapshot);

    EXPECT_DOUBLE_EQ(report["wholeMacBatteryDrop"]["percentagePoints"].get<double>(), 3.0);
    EXPECT_EQ(report["wholeMacBatteryDrop"]["observedOnBatterySeconds"], 400.0);
    EXPECT_EQ(report["wholeMacBatteryDrop"]["label"], snapshot.batteryDrop.accessibilityLabel());
    EXPECT_EQ(report["rawSystemPower"],
        Json::parse(R"([{"estimated":true,"key":"cpu","milliwatts":850.5,"name":"CPU Power"},
                        {"estimated":false,"key":"gpu","milliwatts":12.0,"name":"GPU Power"}])"));
    EXPECT_EQ(report["latestEnhancedSample"], "2025-03-01T09:30:30Z");
    EXPECT_EQ(report["thermalPressure"], "Nominal");

    // A snapshot without a completed drop gives null, not 0, which would claim that the battery
    // had held its charge.
    EXPECT_TRUE(jsonOf(exportedSnapshot())["wholeMacBatteryDrop"]["percentagePoints"].is_null());
}

TEST(ExportReport, countersStayExactAndSlashesAreEscaped)
{
    auto app = exportedApp("org/example", "Folder/App");
    // The largest 64-bit count, and 2^53 + 1, the first whole number a double cannot hold: passing
    // through one would turn 9007199254740993 into 9007199254740992. The JSON is searched as text
    // so that the digits are compared as written, not as a parser reads them.
    app.wakeups = std::numeric_limits<std::uint64_t>::max();
    app.energyNanojoules = (std::uint64_t(1) << 53) + 1;
    auto documents = exportOf(exportedSnapshot({app}));

    EXPECT_NE(documents.json.find("\"wakeups\": 18446744073709551615"), std::string::npos);
    EXPECT_NE(
        documents.json.find("\"kernelEnergyCounterDeltaNanojoules\": 9007199254740993"), std::string::npos);
    // The slash is written as \/, which JSON allows and a parser turns back into a plain slash, as
    // the last check on the name shows.
    EXPECT_NE(documents.json.find(R"("name": "Folder\/App")"), std::string::npos);
    EXPECT_EQ(documents.json.find("Folder/App"), std::string::npos);
    EXPECT_EQ(Json::parse(documents.json)["applications"][0]["name"], "Folder/App");

    auto row = csvLines(documents.csv)[1];
    EXPECT_EQ(row[5], "9007199254740993");
    EXPECT_EQ(row[7], "18446744073709551615");
}

TEST(ExportReport, csvNumbersReadBackExactly)
{
    auto app = exportedApp("app", "App");
    // The sum is not exactly 0.3, and it takes 17 significant digits to read back as the same
    // double. A shorter form would lose the difference.
    app.attributedShare = 0.1 + 0.2;
    app.runningSeconds = 100000;
    app.activeSeconds = 0.0001;
    auto row = csvLines(exportOf(exportedSnapshot({app})).csv)[1];
    ASSERT_EQ(row.size(), 37u);
    EXPECT_EQ(row[2], "0.30000000000000004");
    // A whole number of seconds keeps its ".0", while a count such as field 14 is written without
    // one. Small values change form between 0.0001, written plainly, and 1e-05.
    EXPECT_EQ(row[10], "100000.0");
    EXPECT_EQ(row[13], "0.0001");
    EXPECT_EQ(row[18], "1e-05");
    EXPECT_EQ(row[14], "3");
    EXPECT_EQ(row[15], "false");
    EXPECT_EQ(row[3], "\"High\"");
    EXPECT_EQ(row[26], "\"application\"");
    EXPECT_EQ(row[27], "\"app\"");
    EXPECT_EQ(row[30], "\"2025-03-01T09:39:50Z\"");
    EXPECT_EQ(row[33], "0.8");
    EXPECT_EQ(row[35], "\"Retained source-tagged Apple process evidence\"");
}

TEST(ExportReport, everyLineHasThirtySevenFields)
{
    auto snapshot
        = exportedSnapshot({exportedApp("a", "A"), exportedApp("b", "B", {5}), exportedApp("c", "C")});
    // The version 5 application has its CPU time blanked, and this blanks a date on every row.
    // Neither may drop a field, because columns are found by position. Three applications with the
    // header and the remainder make five lines.
    snapshot.latestSampleAt.reset();
    auto lines = csvLines(exportOf(snapshot).csv);
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines)
        EXPECT_EQ(line.size(), 37u);
    EXPECT_EQ(lines[1][30], "\"\"") << "no latest sample is a guarded empty text";
    EXPECT_EQ(lines[4][30], "\"\"");
}

TEST(ExportReport, datesAreTruncatedToTheirSecond)
{
    auto snapshot = exportedSnapshot();
    // Dates go down to the second at or before them, also before 1970: -0.5 becomes 23:59:59 of
    // the previous day, where cutting towards zero would give midnight. In the other date .999 is
    // dropped, where rounding would give 09:30:01.
    snapshot.rangeStart = Date::fromUnixSeconds(-0.5);
    snapshot.rangeEnd = Date::fromUnixSeconds(1740821400.999);
    auto report = jsonOf(snapshot);
    EXPECT_EQ(report["rangeStart"], "1969-12-31T23:59:59Z");
    EXPECT_EQ(report["rangeEnd"], "2025-03-01T09:30:00Z");
}

TEST(ExportReport, invalidRangeIsRefusedBeforeAnythingIsBuilt)
{
    const double nan = std::nan("");
    struct Case {
        const char* what;
        Date start;
        Date end;
        std::optional<Date> asOf;
    };
    // Each case breaks one rule and leaves the rest valid. The last has a good range, so its
    // refusal can come from the as-of time alone. -62135596800 is the first second of the year 1,
    // and the case lies one second before it.
    const std::vector<Case> cases {
        {"start not finite", Date::fromReferenceSeconds(nan), exportRangeStart, std::nullopt},
        {"end not finite", exportRangeStart, Date::fromReferenceSeconds(nan), std::nullopt},
        {"end before start", exportRangeStart, exportRangeStart - 1, std::nullopt},
        {"start before the year 1", Date::fromUnixSeconds(-62135596800.0 - 1), exportRangeStart,
            std::nullopt},
        {"as-of not storable", exportRangeStart, exportRangeStart + 1,
            Date::fromReferenceSeconds(std::numeric_limits<double>::infinity())},
    };
    for (const auto& c : cases) {
        auto snapshot = exportedSnapshot();
        snapshot.rangeStart = c.start;
        snapshot.rangeEnd = c.end;
        try {
            exportOf(snapshot, {}, {}, c.asOf);
            ADD_FAILURE() << c.what << " was exported";
        } catch (const TelemetryStoreError& error) {
            EXPECT_EQ(error, TelemetryStoreError::operationFailed("read a valid history range")) << c.what;
        }
    }
}

TEST(ExportReport, numberThatIsNotFiniteFailsTheWriter)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // JSON has no way to write NaN or infinity, so one such number has to fail the whole export.
    // The cases put it in different parts of the snapshot: an application, a power reading, the
    // forecast and a top-level figure.
    std::vector<std::function<void(DashboardSnapshot&)>> spoilers {
        [](DashboardSnapshot& s) { s.apps[0].attributedShare = std::nan(""); },
        [&](DashboardSnapshot& s) {
            s.rawPower = {{"cpu", "CPU", infinity, true}};
        },
        [&](DashboardSnapshot& s) { s.forecast.rateTrend = -infinity; },
        [](DashboardSnapshot& s) { s.completeness = std::nan(""); },
    };
    for (std::size_t index = 0; index < spoilers.size(); ++index) {
        // A new snapshot for each case keeps the spoiled values from adding up. It needs an
        // application because the first case writes to apps[0].
        auto snapshot = exportedSnapshot({exportedApp("a", "A")});
        spoilers[index](snapshot);
        EXPECT_THROW(exportOf(snapshot), JsonWriterError) << "case " << index;
    }
}

TEST(ExportReport, cancelledTaskBuildsNothing)
{
    std::stop_source stop;
    // The stop is requested before the thread starts, so the outcome does not depend on timing.
    stop.request_stop();
    bool cancelled = false;
    std::thread task([&] {
        // The scope is what carries the token to the export, which has no parameter for it. The
        // error is caught inside the thread, since an exception that leaves a thread's function
        // ends the process.
        CurrentTask::Scope scope(stop.get_token());
        try {
            exportOf(exportedSnapshot({exportedApp("a", "A")}));
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    // Joining first makes it sound to read `cancelled`, a plain bool written by the other thread.
    task.join();
    EXPECT_TRUE(cancelled);
}

TEST_F(StoreTest, storeStampsTheExportWithTheCurrentTime)
{
    // Both bounds are cut to the second just like the exported time. Compared with the full clock
    // time, an export made at 10.9 seconds and stamped 10 would seem to come before its start. The
    // texts have the same width with the largest unit first, so comparing them as strings compares
    // the times.
    auto secondText = [](Date date) { return exportDateText(date).value(); };
    std::string before = secondText(Date::now());
    auto documents
        = store().exportReport(exportedSnapshot({exportedApp("a", "A")}), {}, {}, std::nullopt, 10);
    std::string after = secondText(Date::now());
    auto exportedAt = Json::parse(documents.json)["exportedAt"].get<std::string>();
    EXPECT_LE(before, exportedAt);
    EXPECT_LE(exportedAt, after);
}

} // namespace
} // namespace jm::testing
