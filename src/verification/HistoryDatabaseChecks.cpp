#include "platform/Clock.h"
#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/ProcessCpu.h"
#include "verification/VerificationError.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

// A 30-day history built from the live interval with the production store, held against what was
// saved: file privacy, schema version, fixed and custom ranges, timelines, application history,
// process pages and both exports.
namespace jm::CoreVerifier {
namespace {

using json = nlohmann::json;

constexpr double thirtyDays = 2592000;
constexpr int hourlyIntervals = 720;
constexpr std::int64_t expectedMonthSamples = 720;
// The level the fixture's readings carry when the machine reports none, so that a machine without
// a battery still gets a battery timeline to check.
constexpr double fixtureLevelWithoutBattery = 0.8;

// The history of the check: hourly copies of the live interval over the 30 days before it, then
// the live interval itself, in a fixture folder of its own. The store closes before the folder
// goes, on every way out.
class HistoryFixture {
public:
    explicit HistoryFixture(const SystemInterval& live)
        : folder_(FixtureKind::verify)
        , database_(folder_.file("verification.sqlite"))
        , store_(std::make_unique<TelemetryStore>(database_))
        , template_(withFixtureLevel(live))
        , now_(live.timestamp)
    {
        for (int i = 0; i < hourlyIntervals; ++i)
            store_->save(derivedFixtureInterval(template_, now_ - thirtyDays + i * 3600.0));
        store_->save(template_);
    }

    TelemetryStore& store() { return *store_; }
    const std::filesystem::path& database() const { return database_; }
    const SystemInterval& templateInterval() const { return template_; }
    Date now() const { return now_; }
    std::size_t savedIntervals() const { return hourlyIntervals + 1; }

private:
    static SystemInterval withFixtureLevel(SystemInterval interval)
    {
        if (!interval.battery.percent)
            interval.battery.percent = fixtureLevelWithoutBattery;
        return interval;
    }

    FixtureFolder folder_;
    std::filesystem::path database_;
    std::unique_ptr<TelemetryStore> store_;
    SystemInterval template_;
    Date now_;
};

// The history and its write-ahead log and shared-memory files are the owner's alone.
void requirePrivateFiles(const std::filesystem::path& database)
{
    for (const auto& suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = database.string() + suffix;
        if (!std::filesystem::exists(file))
            continue;
        auto permissions = std::filesystem::status(file).permissions();
        require((permissions & std::filesystem::perms(077)) == std::filesystem::perms::none,
            "A private SQLite history file was readable by another user.");
    }
}

// The schema version as a second, read-only connection sees it in the file.
void requireCurrentSchemaVersion(const std::filesystem::path& database)
{
    sqlite3* connection = nullptr;
    int opened = sqlite3_open_v2(
        database.c_str(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(connection, &sqlite3_close);
    require(opened == SQLITE_OK && connection, "The persisted schema could not be inspected.");

    sqlite3_stmt* statement = nullptr;
    int prepared = sqlite3_prepare_v2(connection, "PRAGMA user_version;", -1, &statement, nullptr);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalizing(statement, &sqlite3_finalize);
    require(prepared == SQLITE_OK && statement, "The persisted schema version could not be prepared.");
    require(sqlite3_step(statement) == SQLITE_ROW
            && sqlite3_column_int64(statement, 0) == TelemetryStore::schemaVersion,
        "The persisted schema did not migrate to the current version.");
}

// The slowest of the fixed-window queries, as the one-second bound judges it.
struct SlowestQuery {
    std::string label = "Unknown window";
    std::int64_t milliseconds = 0;
};

bool queryTimingLinesRequested()
{
    const char* value = std::getenv("JOULEMARKS_VERIFY_QUERY_TIMINGS");
    return value && std::string_view(value) == "1";
}

// The CPU time of one query in milliseconds with three decimals, whatever the locale.
std::string cpuMillisecondsText(std::optional<double> before, std::optional<double> after)
{
    if (!before || !after)
        return "Unavailable";
    double spent = std::max(*after - *before, 0.0);
    char text[64];
    auto written = std::to_chars(text, text + sizeof text, spent, std::chars_format::fixed, 3);
    return std::string(text, written.ptr);
}

void printQueryTiming(std::string_view label, const HistoryFixture& fixture,
    const DashboardSnapshot& snapshot, std::int64_t wallMilliseconds, const std::string& cpuMilliseconds)
{
    std::string line = "QUERY_TIMING\twindow=" + std::string(label)
        + "\tsource_apps=" + std::to_string(fixture.templateInterval().apps.size()) + "\tsource_samples="
        + std::to_string(fixture.savedIntervals()) + "\tselected_apps=" + std::to_string(snapshot.apps.size())
        + "\tselected_samples=" + std::to_string(snapshot.sampleCount)
        + "\twall_ms=" + std::to_string(wallMilliseconds) + "\tcpu_ms=" + cpuMilliseconds + "\n";
    // A timing line lost on the way is reported with the result line, which goes the same way.
    static_cast<void>(std::fputs(line.c_str(), stdout));
    static_cast<void>(std::fflush(stdout));
}

// Every fixed window ends at now and spans its own length; each query is timed on the continuous
// clock around the query alone.
SlowestQuery requireFixedWindows(HistoryFixture& fixture)
{
    const bool timingLines = queryTimingLinesRequested();
    SlowestQuery slowest;
    for (AnalysisWindow window : fixedAnalysisWindows()) {
        auto cpuBefore = timingLines ? processCPUMilliseconds() : std::nullopt;
        std::uint64_t started = platform::boottimeNanoseconds();
        auto snapshot = fixture.store().dashboardSnapshot(window, std::nullopt, fixture.now());
        std::uint64_t finished = platform::boottimeNanoseconds();
        auto milliseconds = static_cast<std::int64_t>((finished - started) / 1'000'000);
        if (milliseconds > slowest.milliseconds)
            slowest = {std::string(shortLabel(window)), milliseconds};
        if (timingLines) {
            auto cpuAfter = processCPUMilliseconds();
            printQueryTiming(shortLabel(window), fixture, snapshot, milliseconds,
                cpuMillisecondsText(cpuBefore, cpuAfter));
        }
        require(snapshot.rangeEnd == fixture.now(), "A fixed range moved its requested endpoint.");
        require(snapshot.rangeStart == fixture.now() - *duration(window),
            "A fixed range used the wrong duration.");
    }
    return slowest;
}

// The applications a range of the template's interval must rank: those with an impact, and those
// seen running.
std::set<std::string> rankedKeys(const SystemInterval& interval)
{
    std::set<std::string> keys;
    for (const auto& app : interval.apps) {
        if (app.impactScore > 0 || (app.presenceObserved && app.runningSeconds > 0))
            keys.insert(app.key);
    }
    return keys;
}

std::set<std::string> keysOf(const std::vector<AppSummary>& apps)
{
    std::set<std::string> keys;
    for (const auto& app : apps)
        keys.insert(app.key);
    return keys;
}

// What was saved comes back: a past custom range keeps its endpoints and ranks the template's
// applications; the 30-day range counts the saved intervals on a range open at its start and keeps
// the enhanced capture with its power readings. Returns the 30-day snapshot.
DashboardSnapshot requireRoundTrips(HistoryFixture& fixture, const SlowestQuery& slowest)
{
    const Date now = fixture.now();
    const DateRange custom {now - 21600.0 - 1200.0, now - 21600.0};
    auto past = fixture.store().dashboardSnapshot(AnalysisWindow::custom, custom, now);
    require(past.rangeStart == custom.lowerBound && past.rangeEnd == custom.upperBound,
        "The historical custom endpoint did not remain fixed.");

    auto month = fixture.store().dashboardSnapshot(AnalysisWindow::lastMonth, std::nullopt, now);
    require(
        month.sampleCount == expectedMonthSamples, "The half-open 30-day system history did not round-trip.");
    require(keysOf(past.apps) == rankedKeys(fixture.templateInterval()),
        "The ranked application aggregates did not round-trip.");
    require(month.enhancedSampleCount == 1, "Enhanced source coverage did not round-trip.");
    require(month.rawPower.size() == 4, "Raw subsystem power did not round-trip.");

    if (slowest.milliseconds >= 1000) {
        fail("The " + slowest.label + " retained-history dashboard query took "
            + std::to_string(slowest.milliseconds) + " ms, exceeding one second.");
    }
    return month;
}

bool hasBatteryReading(const std::vector<BatteryTimelineColumn>& columns)
{
    return std::any_of(columns.begin(), columns.end(),
        [](const BatteryTimelineColumn& column) { return column.percent.has_value(); });
}

void requireTimelines(HistoryFixture& fixture)
{
    for (CustomTimelineScale scale : allCustomTimelineScales()) {
        auto columns = fixture.store().batteryTimeline(scale, fixture.now());
        require(!columns.empty(), "A custom timeline scale returned no columns.");
        require(hasBatteryReading(columns), "A custom timeline scale lost all battery readings.");
        require(std::all_of(columns.begin(), columns.end(),
                    [&](const BatteryTimelineColumn& column) {
                        return isValidTimelineColumn(column, fixture.now());
                    }),
            "A custom timeline emitted an invalid period.");
    }
}

// The first application's activity over the 30 days stays inside its bounds and adds up to its CPU
// total; an unknown application has none; its process evidence comes back a bounded page at a time.
void requireApplicationEvidence(HistoryFixture& fixture, const DashboardSnapshot& month)
{
    const AppSummary& first = month.apps.front();
    auto history = fixture.store().appActivityHistory(first.key, month.rangeStart, month.rangeEnd);
    require(!history.empty() && history.size() <= 120
            && std::all_of(history.begin(), history.end(),
                [&](const AppActivityPoint& point) { return isVerifiedActivityPoint(point, month); }),
        "Application history lost its bounds or fabricated invalid activity.");
    double cpuSeconds = 0;
    for (const auto& point : history)
        cpuSeconds += *point.cpuPercent / 100 * point.observedSeconds;
    double tolerance = std::max(first.cpuSeconds * 0.000001, 0.001);
    require(std::fabs(cpuSeconds - first.cpuSeconds) < tolerance,
        "Application history no longer reconciles with its CPU total.");

    require(fixture.store().appActivityHistory("no-such-app", month.rangeStart, month.rangeEnd).empty(),
        "Missing application history was filled with invented zeroes.");

    auto page = fixture.store().processEvidence(first.key, month.rangeStart, month.rangeEnd, 20, 0);
    require(!page.items.empty(), "The process audit trail did not round-trip.");
    require(page.items.size() <= 20, "The process evidence page exceeded its 20-row bound.");
    require(page.totalCount >= static_cast<std::int64_t>(page.items.size()),
        "The process page lost its total evidence count.");
}

// The elements of a JSON array when every one is an object; none otherwise.
const json::array_t* objectList(const json& report, const char* key)
{
    auto found = report.find(key);
    if (found == report.end() || !found->is_array())
        return nullptr;
    const auto& list = found->get_ref<const json::array_t&>();
    bool objects = std::all_of(list.begin(), list.end(), [](const json& item) { return item.is_object(); });
    return objects ? &list : nullptr;
}

// The first current reading of an export, when it has one in the expected shape.
const json* firstCurrentReading(const json& report)
{
    if (!report.is_object())
        return nullptr;
    auto readings = objectList(report, "currentReadings");
    return readings && !readings->empty() ? &readings->front() : nullptr;
}

std::optional<std::string> textMember(const json* report, const char* key)
{
    if (!report || !report->is_object())
        return std::nullopt;
    auto found = report->find(key);
    if (found == report->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

bool hasSeparatedTimeKeys(const json::array_t& applications)
{
    for (const auto& app : applications) {
        if (app.empty())
            return false;
        for (const char* key : {"runningInWindowSeconds", "foregroundUseSeconds",
                 "presenceObservationSeconds", "detectedActivitySeconds"}) {
            if (!app.contains(key))
                return false;
        }
    }
    return true;
}

constexpr std::string_view expectedCSVHeaderPrefix
    = "name,bundle_identifier,attributed_share,confidence,dominant_driver,energy_counter_delta_nj,cpu_"
      "seconds,"
      "wakeups,disk_read_bytes,disk_written_bytes,running_in_window_seconds,foreground_use_seconds,"
      "presence_observation_seconds,detected_activity_seconds,";

// Current readings handed to an export describe now, never the exported window, and a reading
// older than five minutes is no longer current.
void requireCurrentReadingsApart(
    HistoryFixture& fixture, const DashboardSnapshot& month, const json* firstReport)
{
    const std::string& key = month.apps.front().key;
    const Date readAt = Date::now();
    const AppCurrentEvidence reading {7.5, readAt, 100.0, false, readAt, 100.0};

    auto current = fixture.store().exportReport(
        month, {{key, reading}}, {{key, AppLiveState::background}}, std::nullopt, 110);
    auto currentReport = json::parse(current.json);
    const json* shown = firstCurrentReading(currentReport);
    auto energy = shown ? shown->find("sampledEnergyImpact") : json::const_iterator();
    require(shown && energy != shown->end() && energy->is_number() && energy->get<double>() == 7.5
            && textMember(shown, "appState") == "Open · background"
            && textMember(&currentReport, "rangeStart") == textMember(firstReport, "rangeStart"),
        "Current export readings were mixed into the historical window.");

    auto expired = fixture.store().exportReport(month, {{key, reading}}, {}, std::nullopt, 401);
    auto expiredReport = json::parse(expired.json);
    const json* stale = firstCurrentReading(expiredReport);
    require(stale && stale->contains("sampledEnergyImpact") && stale->at("sampledEnergyImpact").is_null(),
        "An expired Now score was exported as current.");
}

void requireExports(HistoryFixture& fixture, const DashboardSnapshot& month)
{
    auto exported = fixture.store().exportReport(month, {}, {}, std::nullopt, platform::uptimeSeconds());
    require(!exported.json.empty() && !exported.csv.empty(), "The transparent exports were empty.");
    auto parsed = json::parse(exported.json);
    const json* report = parsed.is_object() ? &parsed : nullptr;

    if (!month.apps.empty())
        requireCurrentReadingsApart(fixture, month, report);

    require(report && report->contains("latestSample") && report->contains("forecast"),
        "The JSON export omitted freshness or forecast methodology.");
    auto applications = objectList(*report, "applications");
    require(applications && hasSeparatedTimeKeys(*applications),
        "The JSON export omitted the separated application time metrics.");

    auto csv = QString::fromUtf8(QByteArray::fromStdString(exported.csv));
    auto prefix
        = QString::fromUtf8(expectedCSVHeaderPrefix.data(), qsizetype(expectedCSVHeaderPrefix.size()));
    require(csv.startsWith(prefix), "The CSV export omitted the separated application time metrics.");

    require(TelemetryStore::csvField("=malicious()") == "\"'=malicious()\"",
        "The CSV export did not neutralize a spreadsheet formula label.");
}

// A minute between two saved intervals shows no evidence at all.
void requireEmptyRangeStaysEmpty(HistoryFixture& fixture)
{
    const Date start = fixture.now() - 19800.0;
    auto empty = fixture.store().dashboardSnapshot(
        AnalysisWindow::custom, DateRange {start, start + 60.0}, fixture.now());
    require(!empty.battery.percent && empty.apps.empty(),
        "An empty historical range borrowed evidence from outside its bounds.");
}

} // namespace

HistoryResult verifyHistoryDatabase(const SystemInterval& liveInterval)
{
    HistoryFixture fixture(liveInterval);
    requirePrivateFiles(fixture.database());
    requireCurrentSchemaVersion(fixture.database());
    const SlowestQuery slowest = requireFixedWindows(fixture);

    DashboardSnapshot month = requireRoundTrips(fixture, slowest);
    requireTimelines(fixture);
    if (!month.apps.empty())
        requireApplicationEvidence(fixture, month);

    requireExports(fixture, month);
    requireEmptyRangeStaysEmpty(fixture);
    std::int64_t monthSamples = month.sampleCount;
    return {std::move(month), monthSamples, slowest.milliseconds};
}

} // namespace jm::CoreVerifier
