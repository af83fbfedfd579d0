// One standard capture of the sampling engine: read the machine, classify what happened since the
// previous capture, turn counter growth into process intervals and hand them to attribution.

#include "base/Saturating.h"
#include "measurement/AttributionEngine.h"
#include "measurement/SamplingEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace jm {
namespace {

// In seconds, and inclusive: a capture exactly 300 s old still passes, one slightly older does
// not.
constexpr double enhancedCaptureMaximumAge = 300;
// Half a millisecond of CPU time over the interval. The test is strictly greater, so a process at
// or below this needs energy, wakeups or disk bytes to count as active.
constexpr double activeCPUSecondsThreshold = 0.0005;
constexpr double coalitionOwnerConfidenceCeiling = 0.72;
// This is 2^31 - 2, so a remainder runs from 0 to 2147483645 and the PID built from it, -1 minus
// the remainder, from -1 down to -2147483646, which still fits 32 bits.
constexpr std::uint64_t syntheticPIDRange = 2147483646;

using PIDSet = std::unordered_set<std::int32_t>;

// Everything one capture reads of the machine, in the order it is read.
struct Readings {
    Date now;
    double uptime = 0;
    bool clockSynchronized = false;
    // Saved as the previous state's absoluteTime, it becomes the lower bound for telling new
    // instances at the next capture.
    std::uint64_t beforeBattery = 0; // ticks before the battery read
    BatterySnapshot battery;
    ProcessReading processes;
    std::uint64_t afterProcesses = 0; // ticks after the process read
    // Absent means the list could not be obtained, which is different from an empty set, where no
    // process prevents sleep.
    std::optional<PIDSet> sleepers;
};

// The order of the reads matters: the tick readings must enclose the process read, and the
// sleepers must come after it for the instance check that follows.
Readings readMachine(MachineSource& source)
{
    Readings readings;
    // The wall clock counts as exact only when the kernel held it synchronized on both sides of it.
    bool synchronizedBefore = source.clockSynchronized().value_or(false);
    // Wall clock and uptime are read back to back because later code compares their steps between
    // captures; a delay between the two would look like a moved clock.
    readings.now = source.now();
    readings.uptime = source.uptime();
    readings.clockSynchronized = synchronizedBefore && source.clockSynchronized().value_or(false);
    // Taken before the process read so that an instance starting just after that read still has a
    // later start tick and counts as new next time. A tick taken afterwards could make it look
    // like an old process without a baseline.
    readings.beforeBattery = source.ticks();
    readings.battery = source.battery();
    readings.processes = source.processes();
    // Taken after the process read, so it bounds the start ticks of the processes just read and
    // lets new lifetimes be measured up to it.
    readings.afterProcesses = source.ticks();
    readings.sleepers = source.sleepPreventingProcesses();
    return readings;
}

// The sleepers whose PID still names the very instance that was read: a PID reused between the
// reads never marks the newer process.
std::optional<PIDSet> verifiedSleepPreventers(const Readings& readings, MachineSource& source)
{
    if (!readings.sleepers)
        return std::nullopt;
    std::vector<std::int32_t> pids(readings.sleepers->begin(), readings.sleepers->end());
    // These start times are asked for after the sleeper list, while the process reading came
    // before it. An instance that matches on both sides therefore held the PID when the list was
    // taken.
    auto starts = source.startTimes(pids);
    PIDSet verified;
    for (const auto& process : readings.processes.processes) {
        // A zero start time cannot identify an instance, so such a process is never marked, even
        // if its PID is in the list.
        if (!readings.sleepers->count(process.pid) || process.startAbsoluteTime == 0)
            continue;
        auto start = starts.find(process.pid);
        if (start != starts.end() && start->second == process.startAbsoluteTime)
            verified.insert(process.pid);
    }
    return verified;
}

// A launch never ends an interval's evidence, so it is not a boundary here.
std::optional<SessionEvent> latestBoundary(const std::vector<SessionEvent>& events)
{
    const SessionEvent* latest = nullptr;
    for (const auto& event : events) {
        if (event.type == SessionEventType::launch)
            continue;
        // The strict comparison keeps the first listed event when timestamps are equal. The
        // pointer refers into the caller's vector, and the result is a copy.
        if (!latest || event.timestamp > latest->timestamp)
            latest = &event;
    }
    return latest ? std::optional(*latest) : std::nullopt;
}

// A counter that ran backwards yields 0 instead of wrapping to a huge unsigned value: 100 to 140
// gives 40, 100 to 60 gives 0.
std::uint64_t growth(std::uint64_t current, std::uint64_t baseline)
{
    return current >= baseline ? current - baseline : 0;
}

template <typename Value> std::optional<double> nanosecondsAsSeconds(const std::optional<Value>& nanoseconds)
{
    return nanoseconds ? std::optional(double(*nanoseconds) / 1e9) : std::nullopt;
}

// Zero and negative values become absent, so later code need not treat them as process numbers.
std::optional<std::int32_t> positivePID(const std::optional<std::int32_t>& pid)
{
    return pid && *pid > 0 ? pid : std::nullopt;
}

// The evidence an enhanced record adds to an interval; its wakeups and disk counts are not used,
// since the standard counters already measure them.
void takeEnhancedEvidence(ProcessInterval& interval, const EnhancedProcessRecord& record)
{
    interval.responsiblePID = positivePID(record.responsiblePID);
    interval.coalitionID = record.coalitionID;
    interval.isTerminated = record.isTerminated;
    interval.enhancedEnergyImpact = record.energyImpact;
    // Kept apart from cpuSeconds, so the two measurements of CPU time are never added together
    // here.
    interval.enhancedCPUSeconds = nanosecondsAsSeconds(record.cpuNanoseconds);
    interval.gpuSeconds = nanosecondsAsSeconds(record.gpuNanoseconds);
    interval.networkBytesReceived = record.networkBytesReceived;
    interval.networkBytesSent = record.networkBytesSent;
    interval.qosBackgroundNanoseconds = record.qosBackgroundNanoseconds;
    interval.qosUtilityNanoseconds = record.qosUtilityNanoseconds;
    interval.qosUserInitiatedNanoseconds = record.qosUserInitiatedNanoseconds;
    interval.qosUserInteractiveNanoseconds = record.qosUserInteractiveNanoseconds;
}

// PIDs for records that name no live process; negative, so they never meet a real PID.
std::int32_t syntheticPID(const EnhancedProcessRecord& record)
{
    // The coalition identifier is preferred because it keeps records of one coalition on the same
    // number even if their names differ; the name hash is the fallback.
    std::uint64_t hash = record.coalitionID ? *record.coalitionID : stableNameHash(record.name);
    // The subtraction is done in signed 64 bits so that it cannot wrap. Coalition 500 gives -501.
    // Distinct hashes can share a PID, since values that differ by the range leave the same
    // remainder.
    return std::int32_t(-1 - std::int64_t(hash % syntheticPIDRange));
}

// Absent values count as zero. Wakeups and disk bytes are not consulted, so a record that has
// nothing else gets no active time.
bool recordShowsActivity(const EnhancedProcessRecord& record)
{
    auto nonZero = [](const std::optional<std::uint64_t>& value) { return value && *value != 0; };
    return (record.energyImpact && *record.energyImpact > 0) || nonZero(record.cpuNanoseconds)
        || nonZero(record.gpuNanoseconds) || nonZero(record.networkBytesReceived)
        || nonZero(record.networkBytesSent);
}

// The intervals of one capture, built from its readings and the engine's previous state.
class IntervalAssembly {
public:
    IntervalAssembly(const Readings& readings, const SamplingEngine::Previous& previous, double duration,
        std::optional<double> secondsPerTick, const std::optional<PIDSet>& sleepPreventers,
        const EnhancedIdentityResolver& resolver, const EnhancedIdentityResolver::Resolution& enhanced)
        : readings_(readings)
        , previous_(previous)
        , duration_(duration)
        , secondsPerTick_(secondsPerTick)
        , sleepPreventers_(sleepPreventers)
        , resolver_(resolver)
        , enhanced_(enhanced)
    { }

    // Has to run before addUnmatchedRecordIntervals, because it notes which PIDs have taken their
    // record. A process skipped here leaves its record unused, so that record can still produce an
    // interval of its own.
    void addProcessIntervals(const ResolvedIdentities& identities)
    {
        for (const auto& process : readings_.processes.processes) {
            auto identity = identities.find(process.key());
            // The negated comparison also rejects NaN. After a delta reset the duration is 0, so
            // no counters are subtracted across the break.
            if (identity == identities.end() || !(duration_ > 0))
                continue;
            if (auto interval = processInterval(process, identity->second))
                intervals_.push_back(std::move(*interval));
        }
    }

    void addUnmatchedRecordIntervals(const std::optional<EnhancedTelemetrySnapshot>& snapshot)
    {
        if (!snapshot)
            return;
        for (const auto& record : snapshot->processes) {
            if (isUsed(record))
                continue;
            // A record for which the resolver found no owner is dropped, as there is no
            // application to credit.
            auto owner = enhanced_.recordOwners.find(record);
            if (owner != enhanced_.recordOwners.end())
                intervals_.push_back(unmatchedRecordInterval(record, owner->second));
        }
    }

    // Moves the list out, so it is meant to be called once, after both add methods.
    std::vector<ProcessInterval> take() { return std::move(intervals_); }

private:
    // The reading of the same instance at the previous capture, or all zeros for an instance that
    // started after it began; none when the instance was not readable then but ran before.
    std::optional<ProcessCumulative> baseline(const ProcessCumulative& process) const
    {
        if (auto earlier = previous_.processes.find(process.key()); earlier != previous_.processes.end())
            return earlier->second;
        // With an all-zero baseline the growth equals the full counters, which is right only
        // because the whole life of the instance lies inside the interval.
        if (isNewInstance(process))
            return ProcessCumulative {};
        // Subtracting zeros here would charge work done before the interval to this one, so the
        // process is left out until it has a baseline.
        return std::nullopt;
    }

    // The start must lie after the previous lower tick and no later than the current upper one.
    // With ticks 1000 and 5000, starts at 3000 and 5000 are new, while 1000 is not. A missing or
    // zero previous tick proves nothing, so no instance counts as new.
    bool isNewInstance(const ProcessCumulative& process) const
    {
        auto since = previous_.absoluteTime;
        auto until = readings_.afterProcesses;
        return since && *since != 0 && until >= *since && *since < process.startAbsoluteTime
            && process.startAbsoluteTime <= until;
    }

    // The part of the interval a new instance lived, capped at the interval.
    double lifetimeWithinInterval(const ProcessCumulative& process) const
    {
        if (!secondsPerTick_)
            return 0;
        // The unsigned subtraction cannot wrap: this is reached only for instances that
        // isNewInstance accepted, whose start is not after afterProcesses. With 0.01 s per tick, a
        // start at 3000 and an end at 5000 give 20 s.
        double seconds = double(readings_.afterProcesses - process.startAbsoluteTime) * *secondsPerTick_;
        if (!std::isfinite(seconds) || seconds < 0)
            return 0;
        // The ticks are read after the uptime that sets the duration, so a lifetime can come out
        // slightly longer than the interval. A 20 s lifetime in a 15 s interval counts as 15 s.
        return std::min(seconds, duration_);
    }

    std::optional<ProcessInterval> processInterval(
        const ProcessCumulative& process, const ResolvedAppIdentity& identity)
    {
        auto base = baseline(process);
        if (!base)
            return std::nullopt;
        // A baseline exists at this point, so absence from the previous map means the instance
        // passed isNewInstance.
        bool isNew = !previous_.processes.count(process.key());

        ProcessInterval interval;
        interval.key = process.key();
        interval.parentPID = process.parentPID;
        interval.name = process.name;
        interval.executablePath = process.executablePath;
        interval.energyNanojoules = growth(process.energyNanojoules, base->energyNanojoules);
        // User and system time are compared with their baselines separately, so one running
        // backwards does not eat into the other. Growths of 300,000,000 ns and 100,000,000 ns make
        // 0.4 s.
        std::uint64_t cpuNanoseconds = saturatingAdd(growth(process.userNanoseconds, base->userNanoseconds),
            growth(process.systemNanoseconds, base->systemNanoseconds));
        interval.cpuSeconds = double(cpuNanoseconds) / 1e9;
        interval.wakeups = growth(process.wakeups, base->wakeups);
        interval.bytesRead = growth(process.bytesRead, base->bytesRead);
        interval.bytesWritten = growth(process.bytesWritten, base->bytesWritten);
        interval.instructions = growth(process.instructions, base->instructions);
        interval.cycles = growth(process.cycles, base->cycles);
        // A level rather than a running counter, so it is taken as read and not subtracted.
        interval.residentBytes = process.residentBytes;
        // False also when the sleeper list was unavailable; sleepPreventionAvailable on the system
        // interval tells the two cases apart.
        interval.preventsSleep = sleepPreventers_ && sleepPreventers_->count(process.pid);

        // Instructions and cycles alone do not make a process active.
        bool active = interval.cpuSeconds > activeCPUSecondsThreshold || interval.energyNanojoules != 0
            || interval.wakeups != 0 || interval.bytesRead != 0 || interval.bytesWritten != 0;
        // An active process seen at the previous capture is credited the whole interval, a new one
        // only the part it lived. Without a tick conversion a new one gets 0 although it is
        // active.
        interval.activeSeconds = !active ? 0 : isNew ? lifetimeWithinInterval(process) : duration_;

        const EnhancedProcessRecord* record = nullptr;
        if (auto found = enhanced_.recordsByPID.find(process.pid); found != enhanced_.recordsByPID.end()) {
            record = &found->second;
            takeEnhancedEvidence(interval, *record);
            // Marks the record as consumed; otherwise its energy, GPU and network evidence would
            // appear again as an unmatched interval.
            usedPIDs_.insert(process.pid);
        }
        interval.app = owner(identity, record);
        return interval;
    }

    // A process with no bundle of its own, whose record places it in a coalition with a known owner,
    // belongs to that owner, with no more confidence than the coalition evidence carries.
    ResolvedAppIdentity owner(const ResolvedAppIdentity& identity, const EnhancedProcessRecord* record) const
    {
        if (identity.bundleIdentifier || identity.bundlePath || !record || !record->coalitionID)
            return identity;
        auto coalition = resolver_.coalitions.find(*record->coalitionID);
        if (coalition == resolver_.coalitions.end() || !coalition->second.known)
            return identity;
        // A copy, so lowering the confidence below leaves the resolver's own entry unchanged.
        auto owner = *coalition->second.known;
        // A confidence of 0.9 becomes 0.72, while 0.5 stays 0.5.
        owner.confidence = std::min(owner.confidence, coalitionOwnerConfidenceCeiling);
        return owner;
    }

    // The PID alone is not enough, because several records may carry the same one. Only the record
    // equal to the attached one is used up; another with that PID still gets its own interval.
    bool isUsed(const EnhancedProcessRecord& record) const
    {
        if (!record.pid || !usedPIDs_.count(*record.pid))
            return false;
        auto attached = enhanced_.recordsByPID.find(*record.pid);
        return attached != enhanced_.recordsByPID.end() && attached->second == record;
    }

    // Work the standard reading cannot see: ended tasks, coalition totals, unproven live tasks.
    ProcessInterval unmatchedRecordInterval(
        const EnhancedProcessRecord& record, const ResolvedAppIdentity& owner) const
    {
        // The record's own PID comes first, then the responsible process, then a synthetic number.
        std::int32_t pid = record.pid && *record.pid > 0          ? *record.pid
            : record.responsiblePID && *record.responsiblePID > 0 ? *record.responsiblePID
                                                                  : syntheticPID(record);
        // Falls back to a value derived from the record, so the same record yields the same key.
        // Coalition 500 without PIDs or a start gets the key -501 and 500. Going through 32
        // unsigned bits turns a PID of -1 into 4294967295.
        std::uint64_t start = record.startedAbsoluteTime ? *record.startedAbsoluteTime
            : record.coalitionID                         ? *record.coalitionID
                                                         : std::uint64_t(std::uint32_t(pid));
        ProcessInterval interval;
        interval.key = {pid, start};
        interval.name = record.name;
        interval.app = owner;
        // No standard counters back this interval, so here the record's own wakeups and disk
        // counts are used, with absent ones as 0.
        interval.wakeups = record.wakeups.value_or(0);
        interval.bytesRead = record.bytesRead.value_or(0);
        interval.bytesWritten = record.bytesWritten.value_or(0);
        interval.activeSeconds = recordShowsActivity(record) ? duration_ : 0;
        takeEnhancedEvidence(interval, record);
        interval.isCoalitionAggregate = record.isCoalitionAggregate;
        return interval;
    }

    // The references here and below are not owned. The readings, previous state, resolver and
    // resolution must stay alive and unchanged until the intervals have been taken.
    const Readings& readings_;
    const SamplingEngine::Previous& previous_;
    double duration_;
    std::optional<double> secondsPerTick_;
    const std::optional<PIDSet>& sleepPreventers_;
    const EnhancedIdentityResolver& resolver_;
    const EnhancedIdentityResolver::Resolution& enhanced_;
    PIDSet usedPIDs_;
    std::vector<ProcessInterval> intervals_;
};

// Gives 0 without a previous uptime or when the uptime fell: 100 to 130 gives 30, 100 to 20 gives
// 0.
double nonNegativeStep(double uptime, std::optional<double> previousUptime)
{
    double step = previousUptime ? uptime - *previousUptime : 0;
    return step >= 0 ? step : 0; // also NaN
}

std::optional<double> enhancedSecondsWithin(
    const std::optional<EnhancedTelemetrySnapshot>& snapshot, double duration)
{
    if (!snapshot || !snapshot->elapsedNanoseconds || *snapshot->elapsedNanoseconds == 0)
        return std::nullopt;
    // The enhanced capture may span more than this interval: 90 s of telemetry in a 60 s interval
    // counts as 60 s.
    return std::min(double(*snapshot->elapsedNanoseconds) / 1e9, duration);
}

} // namespace

bool isAcceptableEnhancedCapture(Date captureTime, Date now, std::optional<Date> previousCaptureTime,
    const std::optional<SessionEvent>& latestEvent)
{
    if (!now.isFinite() || !captureTime.isFinite())
        return false;
    double age = now - captureTime;
    // Written as a negated range so that a NaN age is rejected as well.
    if (!(age >= 0 && age <= enhancedCaptureMaximumAge))
        return false;
    // Strictly newer is required so that a capture is merged at most once: a merged one is no
    // later than the capture that took it, and so fails this test at the next.
    if (previousCaptureTime && !(previousCaptureTime->isFinite() && captureTime > *previousCaptureTime))
        return false;
    if (latestEvent && !(latestEvent->timestamp.isFinite() && !(captureTime < latestEvent->timestamp)))
        return false;
    return true;
}

// Everything that compares with the previous capture must finish before rememberReading replaces
// that state. Events are classified first because they decide the duration and which enhanced
// telemetry is acceptable.
SystemInterval SamplingEngine::sample(const SampleInput& input)
{
    Readings readings = readMachine(*source_);
    auto sleepPreventers = verifiedSleepPreventers(readings, *source_);
    const auto& processes = readings.processes.processes;
    auto identities = source_->identities(processes, input.runningApplications);

    double step = nonNegativeStep(readings.uptime, previous_.uptime);
    // Call this once per capture, since it empties the queue of pending events and clears the
    // pending reset.
    auto classification = classifyEvents(readings.now, readings.battery, std::int64_t(processes.size()),
        readings.uptime, input.expectedInterval);
    const auto& events = classification.events;
    // A break gives a zero duration and thus no process intervals, yet the reading is still
    // remembered and serves as the baseline for the next capture.
    double duration = classification.resetDeltas ? 0 : step;

    std::optional<EnhancedTelemetrySnapshot> accepted;
    if (input.enhanced
        && isAcceptableEnhancedCapture(
            input.enhanced->timestamp, readings.now, previous_.timestamp, latestBoundary(events)))
        accepted = input.enhanced;

    // Coalition identifiers do not survive a restart.
    bool restarted = std::any_of(events.begin(), events.end(),
        [](const SessionEvent& event) { return event.type == SessionEventType::reboot; });
    // The uptime is checked separately because a reboot event is not always derived, for example
    // when the previous timestamp was not finite. Forgetting must precede resolve, or old
    // coalition owners would be applied to reused identifiers.
    if (restarted || (previous_.uptime && readings.uptime < *previous_.uptime))
        enhancedIdentities_.forgetAll();
    auto enhanced = enhancedIdentities_.resolve(accepted, processes, identities);

    IntervalAssembly assembly(readings, previous_, duration, source_->secondsPerTick(), sleepPreventers,
        enhancedIdentities_, enhanced);
    assembly.addProcessIntervals(identities);
    assembly.addUnmatchedRecordIntervals(accepted);
    auto intervals = assembly.take();

    auto presence = clampPresence(input.presence, duration);
    auto attribution = AttributionEngine::attribute(intervals, std::int64_t(processes.size()),
        readings.processes.listedCount, accepted.has_value(), presence, duration,
        enhancedSecondsWithin(accepted, duration));

    // Counted before the move below, which may leave the vector empty.
    std::int64_t readableCount = std::int64_t(processes.size());
    // The reading is not used after this: its records move into the previous state.
    rememberReading(readings.now, readings.uptime, readings.beforeBattery, readings.battery,
        std::move(readings.processes.processes));

    SystemInterval result;
    result.timestamp = readings.now;
    result.uptime = readings.uptime;
    result.clockSynchronized = readings.clockSynchronized;
    result.duration = duration;
    result.battery = readings.battery;
    result.readableProcessCount = readableCount;
    result.totalProcessCount = readings.processes.listedCount;
    result.attributedShare = attribution.attributedShare;
    result.unallocatedShare = attribution.unallocatedShare;
    result.apps = std::move(attribution.apps);
    if (!events.empty()) {
        // The first event has its own field and the others follow in order: sleep, wake and launch
        // give sleep as event, and wake and launch as laterEvents.
        result.event = events.front();
        result.laterEvents.assign(events.begin() + 1, events.end());
    }
    result.enhanced = std::move(accepted);
    // Based on the raw list, so it stays true when no sleeper could be verified.
    result.sleepPreventionAvailable = readings.sleepers.has_value();
    return result;
}

// Replaces the whole previous reading except the boot fingerprint, which classifyEvents has
// already updated.
void SamplingEngine::rememberReading(Date now, double uptime, std::uint64_t absoluteTime,
    const BatterySnapshot& battery, std::vector<ProcessCumulative>&& processes)
{
    previous_.processes.clear();
    previous_.processes.reserve(processes.size());
    // If two records share a key, the first is kept. The records are moved from, but the vector
    // keeps its length, so the size read below is still the number of records.
    for (auto& process : processes)
        previous_.processes.try_emplace(process.key(), std::move(process));
    previous_.timestamp = now;
    previous_.uptime = uptime;
    previous_.absoluteTime = absoluteTime;
    previous_.battery = battery;
    previous_.readableProcessCount = std::int64_t(processes.size());
}

} // namespace jm
