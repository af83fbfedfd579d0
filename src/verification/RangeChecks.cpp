#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// How the store turns saved intervals into the bounds and application rows of a range, on small
// histories built from the live interval: partial overlap, retention bounds, trend sources, quiet
// applications, the battery session across a launch and a forward clock step after a relaunch.
namespace jm::CoreVerifier {
namespace {

constexpr double fortyDays = 3456000;

struct ConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using RawConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The group's folder, the stores it opens (all kept open until the group ends, as several launches
// would keep them) and the raw connection beside the trend store. Members go in reverse order: the
// connection and the stores close before the folder is removed.
class RangeFixture {
public:
    explicit RangeFixture(const SystemInterval& live)
        : live_(live)
    { }

    TelemetryStore& open(const std::string& name)
    {
        stores_.push_back(std::make_unique<TelemetryStore>(folder_.file(name)));
        return *stores_.back();
    }

    // A second, plain read-write connection to the file, kept open until the group ends.
    sqlite3* openRawConnection(const std::string& name)
    {
        sqlite3* raw = nullptr;
        int result = sqlite3_open_v2(
            folder_.file(name).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        RawConnection connection(raw);
        require(result == SQLITE_OK && connection, "The trend-source fixture could not be opened.");
        rawConnection_ = std::move(connection);
        return rawConnection_.get();
    }

    const SystemInterval& live() const { return live_; }
    Date now() const { return live_.timestamp; }

private:
    const SystemInterval& live_;
    FixtureFolder folder_ {FixtureKind::ranges};
    std::vector<std::unique_ptr<TelemetryStore>> stores_;
    RawConnection rawConnection_;
};

// The live interval at another clock: its readings and applications, without its event, enhanced
// capture or later events.
SystemInterval atClock(const SystemInterval& live, Date timestamp, double uptime, double duration)
{
    SystemInterval interval = derivedFixtureInterval(live, timestamp);
    interval.uptime = uptime;
    interval.duration = duration;
    return interval;
}

// The live interval moved by `offset` seconds, its uptime moved with it (never below 0).
SystemInterval shifted(const SystemInterval& live, double offset, double duration)
{
    return atClock(live, live.timestamp + offset, std::max(live.uptime + offset, 0.0), duration);
}

// Only the battery and process counts of the live interval, at a shifted clock: no applications.
SystemInterval batteryOnlyShifted(const SystemInterval& live, double offset)
{
    SystemInterval interval = shifted(live, offset, 0);
    interval.apps.clear();
    interval.attributedShare = 0;
    interval.unallocatedShare = 1;
    return interval;
}

DashboardSnapshot customSnapshot(TelemetryStore& store, Date lower, Date upper, Date now)
{
    return store.dashboardSnapshot(AnalysisWindow::custom, DateRange {lower, upper}, now);
}

const AppSummary* rowOf(const DashboardSnapshot& snapshot, const AppInterval& app)
{
    auto row = std::find_if(snapshot.apps.begin(), snapshot.apps.end(),
        [&](const AppSummary& summary) { return summary.key == app.key; });
    return row == snapshot.apps.end() ? nullptr : &*row;
}

bool hasFlatTrend(const AppSummary* row)
{
    return row && row->trend && std::abs(*row->trend) < 0.000001;
}

void verifyPartialOverlap(RangeFixture& fixture, TelemetryStore& partial, const AppInterval& probe)
{
    // The saved interval covers the two minutes before now; the range only the second of them.
    partial.save(shifted(fixture.live(), 0, 120));
    auto snapshot = customSnapshot(partial, fixture.now() - 60, fixture.now(), fixture.now());
    const AppSummary* row = rowOf(snapshot, probe);
    require(row, "A partially overlapping app interval disappeared.");
    double tolerance = std::max(probe.impactScore * 0.000001, 0.000001);
    if (std::isnan(tolerance))
        tolerance = 0.000001;
    require(std::abs(row->impactScore - 0.5 * probe.impactScore) < tolerance,
        "A partially overlapping interval was not proportionally weighted.");
}

void verifyRetentionBounds(RangeFixture& fixture, TelemetryStore& partial)
{
    const Date now = fixture.now();
    auto snapshot = customSnapshot(partial, now - 5184000, now - 3888000, now);
    require(snapshot.rangeEnd - snapshot.rangeStart == 60.0,
        "A custom range older than retention produced invalid bounds.");
}

void verifyTrendSources(RangeFixture& fixture, const AppInterval& probe)
{
    const SystemInterval& live = fixture.live();
    const Date now = fixture.now();
    TelemetryStore& trend = fixture.open("trend.sqlite");
    // Two samples end in the earlier half of the range and one in the recent half, all doing the
    // same work per second.
    trend.save(shifted(live, -180, live.duration));
    trend.save(shifted(live, -120, live.duration));
    trend.save(live);
    require(hasFlatTrend(rowOf(customSnapshot(trend, now - 240, now, now), probe)),
        "Application trend changed when only observation coverage differed between half-windows.");

    // A capture twenty times as intense in its scores, with the same CPU time.
    sqlite3* raw = fixture.openRawConnection("trend.sqlite");
    if (sqlite3_exec(raw,
            "UPDATE app_samples SET impact_score = impact_score * 20, enhanced_energy_impact = "
            "enhanced_energy_impact * 20 WHERE timestamp = (SELECT MAX(timestamp) FROM app_samples);",
            nullptr, nullptr, nullptr)
        != SQLITE_OK)
        fail("The trend-source fixture could not be prepared.");
    require(hasFlatTrend(rowOf(customSnapshot(trend, now - 240, now, now), probe)),
        "Enhanced capture intensity incorrectly changed the CPU trend.");
}

void verifyPresenceOnlyApplication(RangeFixture& fixture, const AppInterval& probe)
{
    TelemetryStore& presence = fixture.open("presence.sqlite");
    presence.save(makeSingleAppInterval(fixture.live(), probe));
    auto snapshot = presence.dashboardSnapshot(AnalysisWindow::fifteenMinutes, std::nullopt, fixture.now());

    const AppSummary* row = rowOf(snapshot, probe);
    require(row, "A short range hid a running application when its resource counters did not change.");
    require(row->impactScore == 0 && row->attributedShare == 0,
        "A presence-only application was assigned invented energy impact.");
    double observed = snapshot.observedSeconds;
    double length = snapshot.rangeEnd - snapshot.rangeStart;
    require(observed > 0 && std::isfinite(observed) && length > 0 && std::isfinite(length)
            && std::min(observed / length, 1.0) > 0,
        "A quiet window lost its temporal observation coverage.");
}

void verifySessionAcrossLaunch(RangeFixture& fixture)
{
    const SystemInterval& live = fixture.live();
    TelemetryStore& session = fixture.open("session.sqlite");
    session.save(batteryOnlyShifted(live, -3600));
    SystemInterval relaunched = batteryOnlyShifted(live, 0);
    relaunched.event = SessionEvent {SessionEventType::launch, live.timestamp, live.uptime, "Relaunched"};
    session.save(relaunched);

    auto snapshot = session.dashboardSnapshot(AnalysisWindow::session, std::nullopt, fixture.now());
    require(std::abs(snapshot.rangeStart - (fixture.now() - 3600)) < 0.001,
        "An app launch incorrectly truncated the current battery session.");
}

void verifyForwardClockAfterRelaunch(RangeFixture& fixture)
{
    const SystemInterval& live = fixture.live();
    TelemetryStore& beforeRelaunch = fixture.open("clock.sqlite");
    beforeRelaunch.save(atClock(live, live.timestamp, live.uptime, live.duration));
    // Forty days later by the wall clock, one minute later by the monotonic clock.
    TelemetryStore& afterRelaunch = fixture.open("clock.sqlite");
    const Date later = live.timestamp + fortyDays;
    afterRelaunch.save(atClock(live, later, live.uptime + 60, live.duration));

    auto snapshot = afterRelaunch.dashboardSnapshot(AnalysisWindow::session, std::nullopt, later);
    require(
        snapshot.sampleCount == 2, "A forward wall-clock correction pruned valid history after relaunch.");
}

} // namespace

void verifyRanges(const SystemInterval& liveInterval)
{
    require(!liveInterval.apps.empty(), "No app was available for range verification.");
    const AppInterval probe = liveInterval.apps.front();

    RangeFixture fixture(liveInterval);
    TelemetryStore& partial = fixture.open("partial.sqlite");
    verifyPartialOverlap(fixture, partial, probe);
    verifyRetentionBounds(fixture, partial);
    verifyTrendSources(fixture, probe);
    verifyPresenceOnlyApplication(fixture, probe);
    verifySessionAcrossLaunch(fixture);
    verifyForwardClockAfterRelaunch(fixture);
}

} // namespace jm::CoreVerifier
