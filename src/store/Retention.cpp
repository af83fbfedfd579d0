#include "store/Retention.h"

#include "base/Cancellation.h"
#include "platform/Clock.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace jm {
namespace {

constexpr const char* updateAction = "update its private history";
constexpr double infinity = std::numeric_limits<double>::infinity();
// Wall and uptime clocks may drift this many seconds apart within one boot.
constexpr double clockTolerance = 5;
// A sample counts as held back once it may be older than the retention and the hour a prune may
// wait for.
constexpr double heldBackAfter = retentionSeconds + 3600;

double offset(const StoredSampleTime& sample)
{
    return sample.timestamp - sample.uptime;
}

enum class Link { sameBoot, newBoot, unknown };

// How sample `b` stands to the sample saved just before it.
Link linkBetween(const StoredSampleTime& a, const StoredSampleTime& b)
{
    // The uptime clock restarts only with a boot.
    if (b.uptime < a.uptime)
        return Link::newBoot;
    if (a.boot && b.boot)
        return *a.boot == *b.boot ? Link::sameBoot : Link::newBoot;
    // A run of the program never outlives its boot; and a wall clock that moved with the uptime
    // puts both samples in one boot.
    if (b.continuesRun || std::fabs(offset(b) - offset(a)) <= clockTolerance)
        return Link::sameBoot;
    return Link::unknown;
}

// One boot's samples and what they say of its start (wall time less uptime).
struct Boot {
    std::int64_t firstID = 0;
    std::int64_t lastID = 0;
    double firstUptime = 0;
    StoredSampleTime lastSample;
    Link link = Link::newBoot; // to the boot before
    double synchronizedLow = infinity;
    double synchronizedHigh = -infinity;
    double wallLow = infinity;
    double wallHigh = -infinity;
    // The boot's start lies within [low, high].
    double low = -infinity;
    double high = infinity;

    bool synchronized() const { return synchronizedLow <= synchronizedHigh; }
};

// Adds the next sample, in id order, to the boot it belongs to.
void addToBoots(std::vector<Boot>& boots, const StoredSampleTime& sample)
{
    Link link = boots.empty() ? Link::newBoot : linkBetween(boots.back().lastSample, sample);
    if (boots.empty() || link != Link::sameBoot) {
        Boot boot;
        boot.firstID = sample.id;
        boot.firstUptime = sample.uptime;
        boot.link = link;
        boots.push_back(boot);
    }
    auto& boot = boots.back();
    boot.lastID = sample.id;
    boot.lastSample = sample;
    double start = offset(sample);
    if (!std::isfinite(start))
        return;
    boot.wallLow = std::min(boot.wallLow, start);
    boot.wallHigh = std::max(boot.wallHigh, start);
    if (sample.synchronized) {
        boot.synchronizedLow = std::min(boot.synchronizedLow, start);
        boot.synchronizedHigh = std::max(boot.synchronizedHigh, start);
    }
}

// The least time between a boot's start and the next one's: a new boot starts after the previous
// one's last sample; where the two may be one boot, nothing at all.
double leastStep(const std::vector<Boot>& boots, std::size_t next)
{
    if (boots[next].link != Link::newBoot)
        return 0;
    return std::max(0.0, boots[next - 1].lastSample.uptime);
}

// Bounds from synchronized boots and the order of boots alone: before the first synchronized boot
// there is no lower bound, after the last one no upper bound.
void boundByFacts(std::vector<Boot>& boots)
{
    for (std::size_t index = 0; index < boots.size(); ++index) {
        auto& boot = boots[index];
        if (boot.synchronized()) {
            boot.low = boot.synchronizedLow;
            boot.high = boot.synchronizedHigh;
        } else if (index > 0) {
            boot.low = boots[index - 1].low + leastStep(boots, index);
        }
    }
    for (std::size_t index = boots.size() - 1; index-- > 0;) {
        if (!boots[index].synchronized())
            boots[index].high = boots[index + 1].high - leastStep(boots, index + 1);
    }
}

// With nothing ever synchronized, each boot's own wall clock counts as the user's setting, never
// dating a boot before the one it followed. Where two runs may be one boot, each keeps the other's
// reading open: the later can have started as early as the earlier, the earlier as late as the later.
void boundByWallClocks(std::vector<Boot>& boots)
{
    for (std::size_t index = 0; index < boots.size(); ++index) {
        auto& boot = boots[index];
        double wallLow = std::isfinite(boot.wallLow) ? boot.wallLow : -infinity;
        double wallHigh = std::isfinite(boot.wallHigh) ? boot.wallHigh : infinity;
        if (index == 0) {
            boot.low = wallLow;
            boot.high = std::max(wallHigh, boot.low);
            continue;
        }
        const auto& before = boots[index - 1];
        if (boot.link == Link::unknown) {
            boot.low = before.low;
            boot.high = std::max(wallHigh, before.high);
        } else {
            boot.low = std::max(wallLow, before.low + leastStep(boots, index));
            boot.high = std::max(wallHigh, boot.low);
        }
    }
    for (std::size_t index = boots.size() - 1; index-- > 0;) {
        if (boots[index + 1].link == Link::unknown)
            boots[index].high = std::max(boots[index].high, boots[index + 1].high);
    }
}

std::vector<DatedBoot> dateSplitBoots(std::vector<Boot>& boots)
{
    if (boots.empty())
        return {};
    bool anchored
        = std::any_of(boots.begin(), boots.end(), [](const Boot& boot) { return boot.synchronized(); });
    if (anchored)
        boundByFacts(boots);
    else
        boundByWallClocks(boots);

    // The least lead over the present boot also follows from the order alone: the steps between.
    std::vector<double> steps(boots.size(), 0);
    for (std::size_t index = 1; index < boots.size(); ++index)
        steps[index] = steps[index - 1] + leastStep(boots, index);

    const auto& present = boots.back();
    std::vector<DatedBoot> dated;
    for (std::size_t index = 0; index < boots.size(); ++index) {
        const auto& boot = boots[index];
        DatedBoot entry {boot.firstID, boot.lastID, boot.firstUptime, 0, 0, boot.low};
        if (index + 1 < boots.size()) {
            double byOrder = steps.back() - steps[index];
            double byBounds = present.low - boot.high;
            entry.leastLead = std::isnan(byBounds) ? byOrder : std::max(byOrder, byBounds);
            // The earliest this boot can have started, against the earliest the present can be;
            // where nothing bounds its start from below, no more than the least is known.
            double greatest = present.low - boot.low;
            entry.greatestLead
                = std::isfinite(greatest) ? std::max(greatest, entry.leastLead) : entry.leastLead;
        }
        dated.push_back(entry);
    }
    return dated;
}

} // namespace

std::vector<DatedBoot> dateBoots(const std::vector<StoredSampleTime>& samples)
{
    std::vector<Boot> boots;
    for (const auto& sample : samples)
        addToBoots(boots, sample);
    return dateSplitBoots(boots);
}

namespace {

// The history's boots, read sample by sample so that only the boots are held; and the newest
// sample's uptime.
struct StoredBoots {
    std::vector<Boot> boots;
    double presentUptime = 0;
};

StoredBoots readBoots(Database& database)
{
    auto query = database.prepare("SELECT id, timestamp, uptime, boot_fingerprint, clock_synchronized, "
                                  "continues_run FROM system_samples ORDER BY id;",
        "verify private history retention timing");
    StoredBoots stored;
    while (query.next()) {
        StoredSampleTime sample;
        sample.id = query.integer(0);
        sample.timestamp = query.real(1);
        sample.uptime = query.real(2);
        if (!query.isNull(3))
            sample.boot = std::uint32_t(query.integer(3));
        sample.synchronized = query.integer(4) != 0;
        sample.continuesRun = query.integer(5) != 0;
        addToBoots(stored.boots, sample);
        stored.presentUptime = sample.uptime;
    }
    return stored;
}

bool hasReached(std::uint64_t deadline)
{
    return platform::boottimeNanoseconds() >= deadline;
}

// Runs one batch statement until it deletes nothing; false when the deadline stopped it first.
template <typename... Values>
bool deleteInBatches(
    Database& database, const std::string& sql, std::uint64_t deadline, const Values&... values)
{
    while (true) {
        CurrentTask::checkCancellation();
        {
            auto batch = database.prepare(sql, "prune old history");
            batch.bindAll(values...);
            batch.run();
        }
        if (database.changes() == 0)
            return true;
        if (hasReached(deadline))
            return false;
    }
}

const std::string batchLimit = " LIMIT " + std::to_string(pruneBatchSize) + ");";

// The samples taken before an uptime threshold, in one boot's id range: within a boot the uptime
// only grows, so they are its leading run.
const std::string sampleBatch = "DELETE FROM system_samples WHERE id IN (SELECT id FROM system_samples "
                                "WHERE id BETWEEN ? AND ? AND uptime < ? ORDER BY id"
    + batchLimit;
// The events whose sample is gone, and those of older histories before a wall-clock cutoff.
const std::string eventBatch
    = "DELETE FROM session_events WHERE id IN (SELECT id FROM session_events WHERE CASE WHEN sample_id IS "
      "NULL THEN timestamp < ? ELSE NOT EXISTS (SELECT 1 FROM system_samples WHERE id = "
      "session_events.sample_id) END ORDER BY id"
    + batchLimit;

// What a prune removes: in each boot the samples more than 30 days old by the least lead; and
// events of older histories, which name no sample, older by the wall clock than 30 days before the
// earliest the newest sample can be.
struct ExpiredRange {
    std::int64_t firstID;
    std::int64_t lastID;
    double uptimeBefore;
};
struct Expiry {
    std::vector<ExpiredRange> ranges;
    double legacyEventCutoff = std::numeric_limits<double>::lowest();
    bool heldBack = false;
};

// Whether a boot keeps a sample that by its greatest lead may be past the held-back age.
bool keepsUnprovenSample(Database& database, const DatedBoot& boot, double keptFrom, double presentUptime)
{
    double unprovenBefore = boot.greatestLead + presentUptime - heldBackAfter;
    if (unprovenBefore <= std::max(keptFrom, boot.firstUptime))
        return false;
    return database
        .query(
            "SELECT 1 FROM system_samples WHERE id BETWEEN ? AND ? AND uptime >= ? AND uptime < ? LIMIT 1;",
            "verify private history retention timing", boot.firstID, boot.lastID, keptFrom, unprovenBefore)
        .next();
}

Expiry findExpired(Database& database, std::vector<Boot>& boots, double presentUptime)
{
    Expiry expiry;
    auto dated = dateSplitBoots(boots);
    for (const auto& boot : dated) {
        double keptFrom = boot.leastLead + presentUptime - retentionSeconds;
        if (keptFrom > boot.firstUptime)
            expiry.ranges.push_back({boot.firstID, boot.lastID, keptFrom});
        if (!expiry.heldBack && keepsUnprovenSample(database, boot, keptFrom, presentUptime))
            expiry.heldBack = true;
    }
    double cutoff = dated.back().earliestStart + presentUptime - retentionSeconds;
    if (std::isfinite(cutoff))
        expiry.legacyEventCutoff = cutoff;
    return expiry;
}

} // namespace

PruneOutcome pruneOldHistory(Database& database, std::chrono::nanoseconds budget)
{
    std::uint64_t deadline
        = platform::boottimeNanoseconds() + std::uint64_t(budget.count() > 0 ? budget.count() : 0);
    PruneOutcome outcome = database.writeTransaction(updateAction, [&] {
        PruneOutcome result;
        auto stored = readBoots(database);
        if (stored.boots.empty())
            return result;
        auto expiry = findExpired(database, stored.boots, stored.presentUptime);
        result.heldBack = expiry.heldBack;
        bool finished = true;
        for (const auto& range : expiry.ranges) {
            finished = deleteInBatches(
                database, sampleBatch, deadline, range.firstID, range.lastID, range.uptimeBefore);
            if (!finished)
                break;
        }
        if (finished)
            finished = deleteInBatches(database, eventBatch, deadline, expiry.legacyEventCutoff);
        result.incomplete = !finished;
        return result;
    });
    try {
        database.execute("PRAGMA wal_checkpoint(PASSIVE);");
    } catch (const TelemetryStoreError&) {
        // The checkpoint only returns pages to the main file; the next one catches up.
    }
    return outcome;
}

PruneOutcome TelemetryStore::pruneOldHistory()
{
    return jm::pruneOldHistory(database());
}

} // namespace jm
