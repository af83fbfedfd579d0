/*
 * Saves three adjoining intervals into a fresh history and reads them back through the store's
 * public queries, its export and plain SQL. The fixture table feeds the saves, one set of ranges
 * drives the reads, and the four snapshots taken first serve both the summary checks and the
 * exports. The expected numbers are worked out by hand from the table, so a changed row means
 * changed expectations further down. The reading checks come before the one that edits the
 * database with SQL, because that edit removes the provenance the others expect.
 */
#include "platform/Clock.h"
#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureApplication.h"
#include "verification/FixtureDatabase.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

// Standard CPU time is trustworthy only in intervals saved with attribution model 6 or later. A
// history of one legacy interval (model 5), one current interval (model 7) and one current interval
// whose recorded CPU time is zero is read back per range, per activity bucket, per process page and
// per export: legacy and mixed CPU time is never shown, ranked, blended or exported as a number,
// while every other total stays as saved and the saved rows are never rewritten.
namespace jm::CoreVerifier {
namespace {

using json = nlohmann::json;

// Must stay at 6 or above to count as verified. It is also spliced into the SQL below and
// expected, after 5, in the mixed summary's list of versions.
constexpr int currentModelVersion = 7;

struct FixtureProcess {
    std::int32_t pid; // also its start time
    double cpuSeconds;
    std::uint64_t wakeups;
    std::uint64_t bytesRead;
};

// The wakeups and bytes here are the application's totals, stored separately from those of its
// processes. The table keeps them equal to the process sums: in the first interval 10 + 51 = 61
// wakeups and 100 + 510 = 610 bytes.
struct CPUInterval {
    FixtureModelRow row;
    std::uint64_t wakeups;
    std::uint64_t bytesRead;
    std::vector<FixtureProcess> processes;
};

// Process 101 lives through the legacy and the current interval, so a range over both aggregates
// one instance from rows of two model versions.
const std::vector<CPUInterval>& cpuIntervals()
{
    // The intervals end at 61, 122 and 182 s and last 61, 61 and 60 s, so they touch without
    // overlapping. In the first two, bytes run at 10 and 20 per second and wakeups at 1 and 2,
    // which makes the blended rates below easy to derive. The last field of each row is the
    // application's CPU time: 30, 61 and 0 s.
    static const std::vector<CPUInterval> intervals {
        {{61, 161, 61, 5, 0.4, 1, 0.2, 30}, 61, 610, {{101, 30, 10, 100}, {102, 0, 51, 510}}},
        {{122, 222, 61, currentModelVersion, 0.1, 10000, 0.8, 61}, 122, 1220, {{101, 61, 122, 1220}}},
        {{182, 282, 60, currentModelVersion, 0.2, 1, 0.5, 0}, 60, 600, {{103, 0, 60, 600}}},
    };
    return intervals;
}

SystemInterval cpuFixtureInterval(const CPUInterval& interval)
{
    // The builder supplies the application from the model row; only the counters and the process
    // list are set here. The count is taken from the list so that the two cannot disagree.
    AppInterval app = fixtureApplication(interval.row);
    app.wakeups = interval.wakeups;
    app.bytesRead = interval.bytesRead;
    app.processCount = static_cast<std::int64_t>(interval.processes.size());
    for (const auto& saved : interval.processes) {
        ProcessInterval process = fixtureProcess(saved.pid);
        process.cpuSeconds = saved.cpuSeconds;
        process.wakeups = saved.wakeups;
        process.bytesRead = saved.bytesRead;
        app.processes.push_back(std::move(process));
    }
    return fixtureInterval(interval.row, std::move(app));
}

// The ranges read back. None may be widened by the store's 60 s minimum into an interval of
// another model version.
struct CPURanges {
    DateRange legacy;
    DateRange current;
    DateRange recordedZero;
    DateRange mixed;
    // Every dashboard read gets this same instant, the end of the mixed range, so results do not
    // depend on the wall clock.
    Date now;
};

CPURanges cpuRanges()
{
    const Date t = fixtureBase();
    // Each single-model range matches one saved interval exactly and is at least 60 s long. The
    // mixed range runs to 240 s although the data stops at 182 s, which leaves 58 s unobserved at
    // its end.
    return {{t, t + 61.0}, {t + 61.0, t + 122.0}, {t + 122.0, t + 182.0}, {t, t + 240.0}, t + 240.0};
}

struct CPUSnapshots {
    DashboardSnapshot legacy;
    DashboardSnapshot current;
    DashboardSnapshot recordedZero;
    DashboardSnapshot mixed;
};

CPUSnapshots readSnapshots(TelemetryStore& store, const CPURanges& ranges)
{
    auto read = [&](const DateRange& range) {
        return store.dashboardSnapshot(AnalysisWindow::custom, range, ranges.now);
    };
    CPUSnapshots snapshots;
    snapshots.legacy = read(ranges.legacy);
    snapshots.current = read(ranges.current);
    snapshots.recordedZero = read(ranges.recordedZero);
    snapshots.mixed = read(ranges.mixed);
    return snapshots;
}

bool hasExactRange(const DashboardSnapshot& snapshot, const DateRange& range)
{
    // The comparison is exact on purpose: a range widened by even one second would take in time
    // from a neighbouring interval and its model version.
    return snapshot.rangeStart == range.lowerBound && snapshot.rangeEnd == range.upperBound;
}

void requireRangeSummaries(const CPUSnapshots& snapshots, const CPURanges& ranges)
{
    // Must precede the front() calls, which need a non-empty list.
    require(!snapshots.legacy.apps.empty() && !snapshots.current.apps.empty()
            && !snapshots.recordedZero.apps.empty() && !snapshots.mixed.apps.empty(),
        "The legacy, current, or mixed CPU fixture disappeared.");
    const AppSummary& legacy = snapshots.legacy.apps.front();
    const AppSummary& current = snapshots.current.apps.front();
    const AppSummary& recordedZero = snapshots.recordedZero.apps.front();
    const AppSummary& mixed = snapshots.mixed.apps.front();

    require(hasExactRange(snapshots.legacy, ranges.legacy) && hasExactRange(snapshots.current, ranges.current)
            && hasExactRange(snapshots.recordedZero, ranges.recordedZero),
        "CPU availability fixture ranges crossed the production minimum or an adjacent model boundary.");

    // The saved 30 s remain in the summary; what marks them as unusable is the cleared flag and
    // the missing trend. A consumer therefore has to ask hasVerifiedCPUTime() before using
    // cpuSeconds.
    bool legacyUnavailable = !legacy.hasVerifiedCPUTime() && !legacy.trend && legacy.cpuSeconds == 30;
    bool currentVerified = current.hasVerifiedCPUTime() && current.cpuSeconds == 61 && current.trend
        && std::isfinite(*current.trend) && near(*current.trend, 0);
    bool zeroVerified = recordedZero.hasVerifiedCPUTime() && recordedZero.cpuSeconds == 0;
    // One legacy interval is enough to withdraw verification from the whole range, yet the raw sum
    // is kept: 30 + 61 + 0 = 91 s. The version list shows each model once, although two of the
    // three intervals share the current one.
    bool mixedUnavailable = !mixed.hasVerifiedCPUTime() && !mixed.trend
        && mixed.attributionModelVersions == std::vector<int> {5, currentModelVersion}
        && mixed.cpuSeconds == 91;
    require(legacyUnavailable && currentVerified && zeroVerified && mixedUnavailable,
        "Legacy or mixed CPU became verified, or current numeric and recorded-zero CPU became unavailable.");

    // (0.4 x 61 + 0.1 x 61 + 0.2 x 60) / 182 by observed time; confidence by share and time,
    // (0.2 x 0.4 x 61 + 0.8 x 0.1 x 61 + 0.5 x 0.2 x 60) / 42.5.
    require(near(mixed.attributedShare, 0.23351648351648352)
            && near(mixed.confidenceScore, 0.3708235294117647) && mixed.bytesRead == 2430
            && mixed.wakeups == 243,
        "CPU availability changed saved shares, confidence, disk traffic, or wakeups.");
}

const AppActivityPoint* pointStartingAt(const std::vector<AppActivityPoint>& points, Date start)
{
    // Start times are matched exactly, so the caller must name a real bucket boundary. The pointer
    // refers into the caller's vector and lasts only as long as that vector is left unchanged;
    // null means no such bucket.
    auto found = std::find_if(
        points.begin(), points.end(), [&](const AppActivityPoint& point) { return point.start == start; });
    return found == points.end() ? nullptr : &*found;
}

// Over T ... T + 240 the store cuts 2 s buckets: T + 60 holds 1 s of the legacy and 1 s of the
// current interval, T + 62 only current time, T + 122 only the recorded zero.
void requireActivityBuckets(TelemetryStore& store, const CPURanges& ranges)
{
    const Date t = ranges.mixed.lowerBound;
    auto points = store.appActivityHistory("fixture", t, ranges.mixed.upperBound);
    const AppActivityPoint* mixed = pointStartingAt(points, t + 60.0);
    const AppActivityPoint* current = pointStartingAt(points, t + 62.0);
    const AppActivityPoint* recordedZero = pointStartingAt(points, t + 122.0);
    require(mixed && current && recordedZero,
        "CPU history lost an observed mixed, modern, or recorded-zero bucket.");

    // One second at 10 bytes/s and one at 20 give (10 + 20) / 2 = 15 bytes/s, and wakeups give (1
    // + 2) / 2 = 1.5. CPU alone has no percentage, since half of the bucket comes from the legacy
    // model.
    bool mixedRates = !mixed->hasVerifiedCPUTime && !mixed->cpuPercent && mixed->observedSeconds == 2
        && near(mixed->diskBytesPerSecond, 15) && near(mixed->wakeupsPerSecond, 1.5);
    // 61 CPU seconds over 61 observed seconds make one fully used core, 100%.
    bool currentRate = current->hasVerifiedCPUTime && current->cpuPercent
        && std::isfinite(*current->cpuPercent) && near(*current->cpuPercent, 100);
    bool zeroRate
        = recordedZero->hasVerifiedCPUTime && recordedZero->cpuPercent && *recordedZero->cpuPercent == 0;
    // Applies to every returned bucket: a percentage without the flag, or the flag without a
    // percentage, fails the check.
    bool percentOnlyWhenVerified
        = std::all_of(points.begin(), points.end(), [](const AppActivityPoint& point) {
              return point.hasVerifiedCPUTime == point.cpuPercent.has_value();
          });
    require(mixedRates && currentRate && zeroRate && percentOnlyWhenVerified,
        "A bucket blended unverifiable CPU with modern CPU or altered its independent overlap-weighted "
        "rates.");

    // Rate times observed seconds restores each bucket's amount, so the sums must return the saved
    // totals: 610 + 1220 + 600 = 2430 bytes and 61 + 122 + 60 = 243 wakeups. The bucket at T + 60
    // contributes 15 x 2 = 30 bytes.
    double bytes = 0;
    double wakeups = 0;
    for (const auto& point : points) {
        bytes += point.diskBytesPerSecond * point.observedSeconds;
        wakeups += point.wakeupsPerSecond * point.observedSeconds;
    }
    // Nothing was saved from T + 182 on, and a bucket there, even one full of zeroes, would
    // present missing data as an idle application.
    bool unobservedLeftOut = std::none_of(points.begin(), points.end(),
        [&](const AppActivityPoint& point) { return point.start >= t + 182.0; });
    require(near(bytes, 2430) && near(wakeups, 243) && unobservedLeftOut,
        "Unavailable CPU removed independent totals or filled an unobserved gap with zeroes.");
}

// CSV fields split at every comma, quotes and all: the fields checked hold none.
std::vector<std::string> commaFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = line.find(',', start);
        // The last field is added before returning, so an empty line yields one empty field and
        // "a," yields "a" and "". An empty CPU cell thus keeps its place and does not shift the
        // columns after it.
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

std::vector<std::string> nonEmptyLines(const std::string& csv)
{
    // Invalid UTF-8 reads as replacement characters, as any reader of the file would show it.
    const std::string text = QString::fromUtf8(QByteArray::fromStdString(csv)).toStdString();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Without a final newline, end becomes the text size and start moves one past it, which ends
    // the loop. "a\n\nb" gives "a" and "b". A line break inside a quoted field would also split
    // here.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<double> decimalNumber(const std::string& text)
{
    double value = 0;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "61" parses, while "61 s" and "" give no value. That
    // keeps an empty CPU cell distinct from a recorded "0".
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

const json* member(const json& object, const char* key)
{
    // A key holding JSON null is found and returned; a null pointer means that the key is absent.
    // The export check needs the difference, because unavailable CPU time must be written as null
    // and not left out. The pointer refers into the given document.
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isObjectList(const json* value)
{
    return value && value->is_array() && !value->empty()
        && std::all_of(value->begin(), value->end(), [](const json& item) { return item.is_object(); });
}

// One export of a one-application snapshot held against the rules for standard CPU time: whether it
// is verified, how unavailable CPU time is written (null, an empty cell, an explanation in both
// formats), that verified time, a recorded zero included, is a number, and that the CSV columns
// around cpu_seconds keep their order.
void verifyCPUAvailabilityExport(const DashboardSnapshot& snapshot, double expectedCPUSeconds,
    bool expectsUnavailableCPU, TelemetryStore& store)
{
    // The report is parsed into a local that outlives every pointer taken from it below. Malformed
    // JSON throws from parse and ends the check there.
    auto exported = store.exportReport(snapshot, {}, {}, std::nullopt, platform::uptimeSeconds());
    const json report = json::parse(exported.json);

    const json* applications
        = report.is_object() && !report.empty() ? member(report, "applications") : nullptr;
    const json* app = isObjectList(applications) ? &applications->front() : nullptr;
    const json* notice = app && !app->empty() ? member(*app, "cpuTimeNotice") : nullptr;
    // A found notice implies a non-empty application object, so app can be dereferenced from here
    // on. With exactly one application in the snapshot, the first CSV row after the header must be
    // its row.
    require(snapshot.apps.size() == 1 && notice && notice->is_string(),
        "A CPU availability export omitted its application or explanation.");

    const json* verified = member(*app, "hasVerifiedCPUTime");
    const json* methodology = member(report, "standardCPUTimeMethodology");
    require(verified && verified->is_boolean() && verified->get<bool>() == !expectsUnavailableCPU
            && methodology && methodology->is_string() && !methodology->get<std::string>().empty(),
        "The JSON export omitted CPU availability or its methodology.");

    const auto lines = nonEmptyLines(exported.csv);
    require(lines.size() >= 3, "The CPU fixture export lost its application or explicit remainder row.");
    const auto header = commaFields(lines[0]);
    const auto row = commaFields(lines[1]);
    // The size tests come first because indexes 6 to 8 are read from the header and index 6 from
    // the row.
    require(header.size() >= 9 && row.size() >= 9 && header[6] == "cpu_seconds" && header[7] == "wakeups"
            && header[8] == "disk_read_bytes",
        "CPU availability changed the established CSV column order.");

    const json* cpuSeconds = member(*app, "cpuSeconds");
    if (expectsUnavailableCPU) {
        // The expected seconds are ignored in this branch. The explanation is searched for in the
        // whole line and not in one field, since commas in its text would spread it over several.
        require(cpuSeconds && cpuSeconds->is_null() && row[6].empty()
                && notice->get<std::string>().find("unavailable") != std::string::npos
                && lines[1].find("Standard CPU time is unavailable") != std::string::npos,
            "Unverified CPU was exported as numeric activity or lacked its explanation.");
    } else {
        // Exact equality works because 61 and 0 have exact double representations. For the
        // recorded zero, the cell must parse to 0; an empty cell gives no value and fails.
        auto cell = decimalNumber(row[6]);
        require(cpuSeconds && cpuSeconds->is_number() && cpuSeconds->get<double>() == expectedCPUSeconds
                && cell && *cell == expectedCPUSeconds,
            "Verified numeric or recorded-zero CPU was exported as missing.");
    }
}

void requireExports(const CPUSnapshots& snapshots, TelemetryStore& store)
{
    // The 0 passed for the legacy and mixed snapshots is only a filler, as their CPU time must be
    // exported as missing. Their summaries hold 30 and 91 s, which must not show up as numbers.
    verifyCPUAvailabilityExport(snapshots.legacy, 0, true, store);
    verifyCPUAvailabilityExport(snapshots.current, 61, false, store);
    verifyCPUAvailabilityExport(snapshots.recordedZero, 0, false, store);
    verifyCPUAvailabilityExport(snapshots.mixed, 0, true, store);
}

void requireSavedRowsUntouched(const std::filesystem::path& database)
{
    const std::string current = std::to_string(currentModelVersion);
    // The clauses name different sample ids, so no row can match two of them, and with one
    // application row per sample a count of 3 means that each is intact. The ids follow the order
    // in which the intervals were saved.
    const std::string unchanged
        = "SELECT COUNT(*) FROM app_samples WHERE\n"
          "    (sample_id = 1 AND model_version = 5 AND cpu_seconds = 30\n"
          "     AND attributed_share = 0.4 AND confidence = 0.2 AND impact_score = 1) OR\n"
          "    (sample_id = 2 AND model_version = "
        + current
        + " AND cpu_seconds = 61\n"
          "     AND attributed_share = 0.1 AND confidence = 0.8 AND impact_score = 10000) OR\n"
          "    (sample_id = 3 AND model_version = "
        + current
        + " AND cpu_seconds = 0\n"
          "     AND attributed_share = 0.2 AND confidence = 0.5 AND impact_score = 1);";
    require(queryFixtureInteger(database, unchanged) == 3,
        "Viewing or exporting CPU availability rewrote retained attribution or CPU evidence.");
}

std::vector<std::int32_t> pidsOf(const ProcessSummaryPage& page)
{
    std::vector<std::int32_t> pids;
    // Page order is kept, so comparing the result with a list checks ranking as well as
    // membership.
    for (const auto& item : page.items)
        pids.push_back(item.pid);
    return pids;
}

ProcessSummaryPage fixturePage(TelemetryStore& store, const std::string& key, const DateRange& range)
{
    return store.processEvidence(key, range.lowerBound, range.upperBound, 250, 0);
}

// With legacy CPU time unverified, CPU seconds may not rank the legacy processes: the next key,
// wakeups plus bytes (561 for 102, 110 for 101), puts 102 first.
void requireProcessProvenance(TelemetryStore& store, const CPURanges& ranges)
{
    auto legacy = fixturePage(store, "fixture", ranges.legacy);
    auto current = fixturePage(store, "fixture", ranges.current);
    auto mixed = fixturePage(store, "fixture", ranges.mixed);
    const ProcessSummary* across = firstWithPID(mixed.items, 101);
    // Ranking by CPU seconds would put 101 first, with 30 s against 0. Over the mixed range, 101
    // joins its legacy 30 s with its current 61 s, and the legacy part withdraws verification from
    // the whole instance.
    bool holds = pidsOf(legacy) == std::vector<std::int32_t> {102, 101}
        && std::none_of(legacy.items.begin(), legacy.items.end(),
            [](const ProcessSummary& item) { return item.hasVerifiedCPUTime; })
        && current.items.size() == 1 && current.items.front().hasVerifiedCPUTime && across
        && !across->hasVerifiedCPUTime;
    require(holds,
        "Process CPU ignored legacy provenance or used unverified CPU to break an evidence-ranking tie.");
}

// A second, legacy application row for the current sample (an alias parent), and the recorded-zero
// sample's process left without any application row of its key.
constexpr const char* aliasAndOrphanScript
    = "INSERT INTO app_samples SELECT * FROM app_samples WHERE sample_id = 2;\n"
      "UPDATE app_samples SET model_version = 5 WHERE rowid = (SELECT MAX(rowid) FROM app_samples);\n"
      "UPDATE process_samples SET app_key = 'orphan-fixture' WHERE sample_id = 3;";

bool isSingleUnverified(
    const ProcessSummaryPage& page, double cpuSeconds, std::uint64_t bytesRead, std::uint64_t wakeups)
{
    // Both counts are compared: totalCount covers the full result, items only the page returned.
    if (page.totalCount != 1 || page.items.size() != 1)
        return false;
    const ProcessSummary& item = page.items.front();
    return item.cpuSeconds == cpuSeconds && item.bytesRead == bytesRead && item.wakeups == wakeups
        && !item.hasVerifiedCPUTime;
}

void requireAliasAndOrphanProvenance(
    TelemetryStore& store, const std::filesystem::path& database, const CPURanges& ranges)
{
    // The script writes to the file while the store is open, so the queries below must see the new
    // rows. Sample 2 now has two application rows for one process; counting it once per row would
    // give 122 s, 2440 bytes and 244 wakeups in place of 61, 1220 and 122. The mixed versions of
    // those rows, like the orphan's lack of any, must leave CPU time unverified.
    executeFixtureSQL(database, aliasAndOrphanScript);
    auto aliased = fixturePage(store, "fixture", ranges.current);
    auto orphan = fixturePage(store, "orphan-fixture", ranges.recordedZero);
    require(isSingleUnverified(aliased, 61, 1220, 122) && isSingleUnverified(orphan, 0, 600, 60),
        "Alias parents multiplied process counters or missing parent provenance invented verified CPU.");
}

} // namespace

void verifyCPUHistoryAvailability()
{
    FixtureFolder folder(FixtureKind::cpuHistory);
    const auto database = folder.file("history.sqlite");
    // Declared after the folder, so the store is destroyed before the folder that holds its file.
    TelemetryStore store(database);
    for (const auto& interval : cpuIntervals())
        store.save(cpuFixtureInterval(interval));

    const CPURanges ranges = cpuRanges();
    const CPUSnapshots snapshots = readSnapshots(store, ranges);
    requireRangeSummaries(snapshots, ranges);
    requireActivityBuckets(store, ranges);
    requireExports(snapshots, store);
    requireSavedRowsUntouched(database);
    // Has to run before the alias step, which gives the current sample a legacy row and would
    // leave process 101 unverified in the current range too.
    requireProcessProvenance(store, ranges);
    requireAliasAndOrphanProvenance(store, database, ranges);
}

} // namespace jm::CoreVerifier
