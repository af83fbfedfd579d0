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
// dates history against the capture it saves, so each capture's time is the present of its launch.
// The fixture machine never sleeps: its boot clocks read the uptime of the capture being saved.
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

// The boot the fixture's own launches share, where a case needs the kernel to say so.
constexpr const char* fixtureBoot = "0f15ed00-0000-4000-8000-000000000030";

SystemInterval capture(Date timestamp, double uptime, double duration,
    std::optional<SessionEvent> event = std::nullopt, std::vector<SessionEvent> laterEvents = {})
{
    SystemInterval interval = batteryOnlyInterval(timestamp, uptime, duration, 0.8, true);
    interval.event = std::move(event);
    interval.laterEvents = std::move(laterEvents);
    return interval;
}

// A capture whose wall clock the kernel held synchronized.
SystemInterval synchronizedCapture(
    Date timestamp, double uptime, double duration, std::optional<SessionEvent> event = std::nullopt)
{
    SystemInterval interval = capture(timestamp, uptime, duration, std::move(event));
    interval.clockSynchronized = true;
    return interval;
}

// The group's folder and the store instances that stay open until it ends. The instances close
// before the folder is removed, on every way out.
class RetentionFixture {
public:
    std::filesystem::path file(const std::string& name) const { return folder_.file(name); }

    // A launch, in the fixture's boot when `boot` is given, else in one the kernel does not name.
    std::unique_ptr<TelemetryStore> open(
        const std::string& name, std::optional<std::string> boot = std::nullopt)
    {
        auto clock = [this] { return uptime_; };
        return std::make_unique<TelemetryStore>(file(name), std::move(boot), BootClocks {clock, clock});
    }

    bool save(TelemetryStore& store, const SystemInterval& interval)
    {
        uptime_ = interval.uptime;
        return store.save(interval);
    }

    // A launch whose store stays open until the group ends.
    TelemetryStore& launch(const std::string& name, std::optional<std::string> boot = std::nullopt)
    {
        held_.push_back(open(name, std::move(boot)));
        return *held_.back();
    }

    // A launch that saves one capture and quits.
    bool launchOnce(const std::string& name, const SystemInterval& interval)
    {
        return save(*open(name), interval);
    }

    std::int64_t count(const std::string& name, const std::string& select) const
    {
        return queryFixtureInteger(file(name), select);
    }

private:
    FixtureFolder folder_ {FixtureKind::retention};
    double uptime_ = 0;
    std::vector<std::unique_ptr<TelemetryStore>> held_;
};

// A wall-clock jump that no saved notification explains, within one run of the application and so
// within one boot: the boot clock dates the samples on both sides of it, so nothing saved before it
// goes early, nothing is held back, and all of it expires when the boot clock says 30 days passed.
void verifyImplicitCorrection(RetentionFixture& fixture, SessionEventType type)
{
    const std::string name = "implicit-" + std::string(rawValue(type)) + ".sqlite";
    std::vector<std::unique_ptr<TelemetryStore>> launches;
    auto relaunch = [&] {
        launches.push_back(fixture.open(name));
        return launches.back().get();
    };

    TelemetryStore* first = relaunch();
    fixture.save(*first, capture(base(), 100, 60));
    bool jumped = fixture.save(*first,
        capture(later(), 160, 0, SessionEvent {type, later(), 160, "Isolated retention verification"}));
    bool relaunched = fixture.save(*relaunch(), capture(later() + 60, 220, 60));
    std::int64_t beforeJump = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    require(jumped && relaunched && beforeJump == 1,
        "A wall-clock step within one boot deleted the history saved before it or held it back.");

    bool monthLater = fixture.save(*relaunch(), capture(later() + 3024060, 3024220, 60));
    std::int64_t expired = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id <= 3;");
    std::int64_t newest = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 4;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    require(monthLater && expired == 0 && newest == 1 && protections == 0,
        "A wall-clock step within one boot kept history past 30 days of the boot clock.");
}

// Wall clock and uptime both advance an hour: a sleep, not a clock change, with both boundaries.
void verifySleep(RetentionFixture& fixture)
{
    const std::string name = "sleep.sqlite";
    TelemetryStore& store = fixture.launch(name);
    fixture.save(store, capture(base(), 100, 60));
    bool saved = fixture.save(store,
        capture(base() + 3600, 3700, 0, SessionEvent {SessionEventType::sleep, base() + 30, 130, "Sleep"},
            {SessionEvent {SessionEventType::wake, base() + 3590, 3690, "Wake"}}));

    std::int64_t clockBookkeeping = fixture.count(name, "SELECT COUNT(*) FROM retention_state;")
        + fixture.count(name, "SELECT COUNT(*) FROM retention_clock_marks;");
    std::int64_t boundaries
        = fixture.count(name, "SELECT COUNT(*) FROM session_events WHERE type IN ('sleep', 'wake');");
    require(saved && clockBookkeeping == 0 && boundaries == 2,
        "A sleep was treated as a clock change, or one of its boundaries was not saved.");
}

// A restart forty days later with a right clock: not a clock change, and the history it leaves
// behind expires.
void verifyReboot(RetentionFixture& fixture)
{
    const std::string name = "reboot.sqlite";
    fixture.launchOnce(name, synchronizedCapture(base(), 100, 60));
    bool afterRestart = fixture.launchOnce(name, synchronizedCapture(later(), 160, 0));
    bool relaunched = fixture.launchOnce(name, synchronizedCapture(later() + 60, 220, 60));

    std::int64_t expired = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    require(afterRestart && relaunched && expired == 0 && protections == 0,
        "A restart kept expired history indefinitely or raised the clock-safety notice.");

    // Later relaunches in the same boot, when sample 3 is just inside and then just outside 30 days.
    Date third = later() + 60;
    fixture.launchOnce(name, synchronizedCapture(third + justInside, 220 + justInside, 60));
    std::int64_t inside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 3;");
    fixture.launchOnce(name, synchronizedCapture(third + justOutside, 220 + justOutside, 60));
    std::int64_t outside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id <= 3;");
    require(inside == 1 && outside == 0,
        "A restart kept expired history indefinitely or raised the clock-safety notice.");
}

// A clock set right within one boot, the notification queued five seconds before the first capture
// after it: the synchronized captures date the whole boot, so older history ages by the corrected
// clock and nothing is held back.
void verifyQueuedProvenCorrection(RetentionFixture& fixture)
{
    const std::string name = "queued-proven.sqlite";
    fixture.save(fixture.launch(name, fixtureBoot), capture(base(), 100, 60));
    bool corrected = fixture.save(fixture.launch(name, fixtureBoot),
        synchronizedCapture(later(), 160, 0,
            SessionEvent {SessionEventType::clockChange, later() - 5, 155,
                "Queued before the first post-event sample"}));
    bool relaunched
        = fixture.save(fixture.launch(name, fixtureBoot), synchronizedCapture(later() + 3660, 3820, 60));

    std::int64_t older = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    require(corrected && relaunched && older == 1 && protections == 0,
        "A provable queued clock correction failed to recover accurate retention across relaunch.");

    // Sample 1, dated by the boot clock, is a minute before the later launch: relaunches when it is
    // just inside and then just outside 30 days old by the corrected clock.
    Date corrected1 = later() - 60;
    double uptimeAt = 3820 - (later() + 3660 - corrected1);
    fixture.save(fixture.launch(name, fixtureBoot),
        synchronizedCapture(corrected1 + justInside, uptimeAt + justInside, 60));
    std::int64_t inside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    fixture.save(fixture.launch(name, fixtureBoot),
        synchronizedCapture(corrected1 + justOutside, uptimeAt + justOutside, 60));
    std::int64_t outside = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 1;");
    require(inside == 1 && outside == 0,
        "A provable queued clock correction failed to recover accurate retention across relaunch.");
}

// A clock notification that matches no saved capture changes nothing the boot clock tells: at
// relaunches 35 and 70 days on, what is older than 30 days expires and nothing is held back.
void verifyUnmatchedCorrectionBounded(RetentionFixture& fixture)
{
    const std::string name = "unmatched-bounded.sqlite";
    TelemetryStore& first = fixture.launch(name);
    fixture.save(first, capture(base(), 100, 60));
    bool unmatched = fixture.save(first,
        capture(base() + 60, 160, 60,
            SessionEvent {SessionEventType::clockChange, base() + 1000, 5000,
                "Notification cannot match the saved sample clock"}));

    // Relaunches 35 and 70 days after the base.
    for (double offset : {3024000.0, 6048000.0})
        require(fixture.launchOnce(name, capture(base() + offset, offset + 100, 60)),
            "An unmatched clock notification held back history whose age the boot clock tells.");

    std::int64_t expired = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id <= 3;");
    std::int64_t newest = fixture.count(name, "SELECT COUNT(*) FROM system_samples WHERE id = 4;");
    std::int64_t protections = fixture.count(name, "SELECT COUNT(*) FROM retention_state;");
    require(unmatched && expired == 0 && newest == 1 && protections == 0,
        "An unmatched clock notification kept history past 30 days or stopped newer retention cleanup.");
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
