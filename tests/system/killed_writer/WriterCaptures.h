/*
 * Ties the writer process and the test that kills it to one set of rules: writerCapture builds a
 * capture from the small functions here, and the test calls most of them again to compare the
 * stored rows with what a number calls for. Apart from its timestamp and uptime, a capture depends
 * on its number alone. Numbers must not be negative, since the remainders would then give zero or
 * negative counts.
 */
#pragma once

// The captures the writer saves, each told apart by its number, which it carries as the battery's
// minutes remaining. The checker derives from the number alone how many rows of each kind belong
// to the capture, so it can tell a whole capture from a part of one.

#include "measurement/Records.h"
#include "platform/Clock.h"

#include <cstdint>
#include <string>

namespace jm::testing {

inline int applicationCount(std::int64_t number)
{
    return 1 + int(number % 3);
}
inline int processCount(std::int64_t number, int application)
{
    return 1 + int((number + application) % 3);
}
// Sums the applications' differing process counts: number 4 has two applications, with 2 and 3
// processes, so 5 rows.
inline int processRowCount(std::int64_t number)
{
    int rows = 0;
    for (int application = 0; application < applicationCount(number); ++application)
        rows += processCount(number, application);
    return rows;
}
inline bool hasEvent(std::int64_t number)
{
    return number % 5 == 0;
}
inline bool hasEnhancedSnapshot(std::int64_t number)
{
    return number % 7 == 0;
}
// The test's SQL spells out this same "capture " prefix to match events to samples, so the two
// must change together.
inline std::string eventDetail(std::int64_t number)
{
    return "capture " + std::to_string(number);
}
inline std::string taskName(std::int64_t number)
{
    return "task of capture " + std::to_string(number);
}

inline SystemInterval writerCapture(std::int64_t number)
{
    SystemInterval interval;
    interval.timestamp = Date::now();
    interval.uptime = platform::uptimeSeconds();
    interval.duration = 30;
    interval.battery.percent = 0.5;
    interval.battery.powerSource = "Battery Power";
    interval.battery.systemMinutesRemaining = number;
    interval.readableProcessCount = 10;
    interval.totalProcessCount = 10;
    for (int application = 0; application < applicationCount(number); ++application) {
        AppInterval app;
        app.key = "app-" + std::to_string(application);
        app.name = "Application " + std::to_string(application) + " of capture " + std::to_string(number);
        app.modelVersion = 7;
        app.attributedShare = 0.1;
        app.confidence = 0.5;
        for (int index = 0; index < processCount(number, application); ++index) {
            ProcessInterval process;
            // At most three processes per application keep the first part unique within a capture:
            // application 1, index 2 gives 103. The number sets captures apart.
            process.key = {100 * application + index + 1, std::uint64_t(number)};
            process.name = "process " + std::to_string(index);
            process.cpuSeconds = 0.25;
            process.activeSeconds = 0.25;
            app.cpuSeconds += process.cpuSeconds;
            app.processes.push_back(process);
        }
        app.processCount = std::int64_t(app.processes.size());
        interval.apps.push_back(app);
        interval.attributedShare += app.attributedShare;
    }
    // Three applications at 0.1 each leave about 0.7 here.
    interval.unallocatedShare = 1 - interval.attributedShare;
    if (hasEvent(number))
        interval.event
            = SessionEvent {SessionEventType::wake, interval.timestamp, interval.uptime, eventDetail(number)};
    // For other numbers the test expects a null payload column.
    if (hasEnhancedSnapshot(number)) {
        EnhancedTelemetrySnapshot snapshot;
        snapshot.timestamp = interval.timestamp;
        snapshot.rawByteCount = 4096;
        EnhancedProcessRecord record;
        record.pid = 1;
        record.name = taskName(number);
        record.energyImpact = 1.5;
        snapshot.processes.push_back(record);
        interval.enhanced = snapshot;
    }
    return interval;
}

} // namespace jm::testing
