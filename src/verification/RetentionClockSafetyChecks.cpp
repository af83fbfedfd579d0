#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureDatabase.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The 30-day retention when the wall clock, sleep and restarts disagree. Each relaunch of the
// application is a further store on the same file, starting from what the file holds; the store
// prunes relative to the capture it saves, so each capture's time is the present of its launch.
namespace jm::CoreVerifier {
namespace {

// Forty days after the fixture base.
constexpr double laterLaunchOffset = 3456000;
// Half a day inside and outside the 30 days kept: a cutoff moved by a day keeps or loses one.
constexpr double justInside = 29.5 * 86400;
constexpr double justOutside = 30.5 * 86400;

Date base()
{
    return fixtureBase();
}

Date later()
{
    return fixtureBase() + laterLaunchOffset;
}

SystemInterval capture(Date timestamp, double uptime, double duration,
    std::optional<SessionEvent> event = std::nullopt, std::vector<SessionEvent> laterEvents = {})
{
    SystemInterval interval = batteryOnlyInterval(timestamp, uptime, duration, 0.8, true);
    interval.event = std::move(event);
    interval.laterEvents = std::move(laterEvents);
    return interval;
}

// The group's folder and the store instances that stay open until it ends. The instances close
// before the folder is removed, on every way out.
class RetentionFixture {
public:
    std::filesystem::path file(const std::string& name) const { return folder_.file(name); }

    // A launch whose store stays open until the group ends.
    TelemetryStore& launch(const std::string& name)
    {
        held_.push_back(std::make_unique<TelemetryStore>(file(name)));
        return *held_.back();
    }

    // A launch that saves one capture and quits.
    bool launchOnce(const std::string& name, const SystemInterval& interval)
    {
        TelemetryStore store(file(name));
        return store.save(interval);
    }

    std::int64_t count(const std::string& name, const std::string& select) const
    {
        return queryFixtureInteger(file(name), select);
    }

private:
    FixtureFolder folder_ {FixtureKind::retention};
    std::vector<std::unique_ptr<TelemetryStore>> held_;
};

// A wall-clock jump that no saved notification explains: the history before it stays, protected,
// the warning stays up, and only that one older cohort is held back while newer history expires.
void verifyImplicitCorrection(RetentionFixture& fixture, SessionEventType type)
{
    const std::string name = "implicit-" + std::string(rawValue(type)) + ".sqlite";
    std::vector<std::unique_ptr<TelemetryStore>> launches;
    auto relaunch = [&] {
        launches.push_back(std::make_unique<TelemetryStore>(fixture.file(name)));
        return launches.back().get();
    };

    TelemetryStore* first = relaunch();
    first->save(capture(base(), 100, 60));
    bool jumped = first->save(
        capture(later(), 160, 0, SessionEvent {type, later(), 160, "Isolated retention verification"}));
    bool relaunched = relaunch()->save(capture(later() + 60, 220, 60));
    std::int64_t beforeJump = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    require(!jumped && !relaunched && beforeJump == 1,
        "An unproved clock correction deleted pre-relaunch history or hid its maintenance warning.");

    bool monthLater = relaunch()->save(capture(later() + 3024060, 3024220, 60));
    std::int64_t protectedCohort = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    std::int64_t expired = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id IN (2, 3);");
    std::int64_t newest = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 4;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    require(!monthLater && protectedCohort == 1 && expired == 0 && newest == 1 && protections == 1,
        "Clock uncertainty expanded onto newer history instead of retaining one finite older cohort.");
}

// Wall clock and uptime both advance an hour: a sleep, not a clock change, with both boundaries.
void verifySleep(RetentionFixture& fixture)
{
    const std::string name = "sleep.sqlite";
    TelemetryStore& store = fixture.launch(name);
    store.save(capture(base(), 100, 60));
    bool saved = store.save(
        capture(base() + 3600, 3700, 0, SessionEvent {SessionEventType::sleep, base() + 30, 130, "Sleep"},
            {SessionEvent {SessionEventType::wake, base() + 3590, 3690, "Wake"}}));

    std::int64_t clockBookkeeping = fixture.count(name, "SELECT COUNT(*) FROM retention_state;")
        + fixture.count(name, "SELECT COUNT(*) FROM retention_clock_marks;");
    std::int64_t boundaries
        = fixture.count(name, "SELECT COUNT(*) FROM session_events WHERE type IN ('sleep', 'wake');");
    require(saved && clockBookkeeping == 0 && boundaries == 2,
        "A sleep was treated as a clock change, or one of its boundaries was not saved.");
}

// A restart forty days later: not a clock change, and the history it leaves behind expires.
void verifyReboot(RetentionFixture& fixture)
{
    const std::string name = "reboot.sqlite";
    fixture.launchOnce(name, capture(base(), 100, 60));
    bool afterRestart = fixture.launchOnce(name, capture(later(), 160, 0));
    bool relaunched = fixture.launchOnce(name, capture(later() + 60, 220, 60));

    std::int64_t expired = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    require(afterRestart && relaunched && expired == 0 && protections == 0,
        "A restart kept expired history indefinitely or raised the clock-safety notice.");

    // Later relaunches in the same boot, when sample 3 is just inside and then just outside 30 days.
    Date third = later() + 60;
    fixture.launchOnce(name, capture(third + justInside, 220 + justInside, 60));
    std::int64_t inside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 3;");
    fixture.launchOnce(name, capture(third + justOutside, 220 + justOutside, 60));
    std::int64_t outside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id <= 3;");
    require(inside == 1 && outside == 0,
        "A restart kept expired history indefinitely or raised the clock-safety notice.");
}

// A clock change queued five seconds before the first capture after it is matched to that capture:
// its correction becomes a clock mark and older history ages by the corrected clock.
void verifyQueuedProvenCorrection(RetentionFixture& fixture)
{
    const std::string name = "queued-proven.sqlite";
    fixture.launch(name).save(capture(base(), 100, 60));
    bool corrected = fixture.launch(name).save(capture(later(), 160, 0,
        SessionEvent {
            SessionEventType::clockChange, later() - 5, 155, "Queued before the first post-event sample"}));
    bool relaunched = fixture.launch(name).save(capture(later() + 3660, 3820, 60));

    std::int64_t older = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    std::int64_t marks
        = fixture.count(name, "SELECT COUNT(*) FROM retention_clock_marks WHERE delta = 3455940;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    require(corrected && relaunched && older == 1 && marks == 1 && protections == 0,
        "A provable queued clock correction failed to recover accurate retention across relaunch.");

    // Sample 1, corrected by the mark, dates from a minute before the later launch: relaunches when
    // it is just inside and then just outside 30 days old by the corrected clock.
    Date corrected1 = later() - 60;
    double uptimeAt = 3820 - (later() + 3660 - corrected1);
    fixture.launch(name).save(capture(corrected1 + justInside, uptimeAt + justInside, 60));
    std::int64_t inside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    fixture.launch(name).save(capture(corrected1 + justOutside, uptimeAt + justOutside, 60));
    std::int64_t outside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    require(inside == 1 && outside == 0,
        "A provable queued clock correction failed to recover accurate retention across relaunch.");
}

// A clock change that matches no saved capture keeps its warning at every later launch, and
// examining it again never widens what it protects nor stops newer history from expiring.
void verifyUnmatchedCorrectionBounded(RetentionFixture& fixture)
{
    const std::string name = "unmatched-bounded.sqlite";
    TelemetryStore& first = fixture.launch(name);
    first.save(capture(base(), 100, 60));
    bool unmatched = first.save(capture(base() + 60, 160, 60,
        SessionEvent {SessionEventType::clockChange, base() + 1000, 5000,
            "Notification cannot match the saved sample clock"}));

    // Relaunches 35 and 70 days after the base.
    for (double offset : {3024000.0, 6048000.0})
        require(!fixture.launchOnce(name, capture(base() + offset, offset + 100, 60)),
            "Unresolved clock uncertainty lost its maintenance warning.");

    std::int64_t protectedCohort = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id <= 2;");
    std::int64_t expired = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 3;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    std::int64_t protectedSample
        = fixture.count(name, "SELECT MAX(protected_sample_id) FROM retention_state;");
    require(!unmatched && protectedCohort == 2 && expired == 0 && protections == 1 && protectedSample == 2,
        "Repeated unmatched notifications grew the protected cohort or stopped newer retention cleanup.");
}

} // namespace

void verifyRetentionClockSafety()
{
    RetentionFixture fixture;
    for (SessionEventType type : {SessionEventType::launch, SessionEventType::unplugged})
        verifyImplicitCorrection(fixture, type);
    verifySleep(fixture);
    verifyReboot(fixture);
    verifyQueuedProvenCorrection(fixture);
    verifyUnmatchedCorrectionBounded(fixture);
}

} // namespace jm::CoreVerifier
