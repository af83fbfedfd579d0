// What the short-range reads of the application detail and the battery views cost on a long history
// against a short one of the same shape: a sample every 30 s, 5 applications with 4 processes each,
// over 30 days and over one day. The reads are driven from the samples of their range, so the length
// of the history must not show in their cost. In one run, each month / day:
//   - one detail request (a page of 20 process rows and the activity history) over the last 15
//     minutes, in one read transaction;
//   - the battery chart and the forecast history over the last 15 minutes;
//   - the minute timeline (3 hours of readings);
// and on the month, the 30-day timeline against stepping through the same levels with a plain
// statement: the calendar work per reading must stay small beside reading it.
// Times are wall-clock with the files in the page cache; each ratio is the median of many pairs
// measured back to back.
//
//   EvidenceBench FOLDER
//
// The histories are generated afresh into FOLDER with direct SQL, and, like the application's own
// files, never analyzed.

#include "BenchSupport.h"

#include "store/BatteryHistory.h"
#include "store/ProcessEvidence.h"
#include "store/TelemetryStore.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using jm::Date;

constexpr double sampleSeconds = 30;
constexpr double shortRange = 900;
constexpr int runs = 51;

// Fills an empty history with `days` of samples ending at `end` (seconds since 1970).
void generate(jm::TelemetryStore& store, double days, double end)
{
    auto count = static_cast<long long>(days * 86400 / sampleSeconds);
    std::string samples = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
        + std::to_string(count - 1)
        + ") INSERT INTO system_samples (id, timestamp, uptime, duration, battery_percent, power_source, "
          "is_charging, current_ma, voltage_mv, low_power_mode, readable_processes, total_processes, "
          "attributed_share, unallocated_share, monotonic_clock) SELECT i + 1, "
        + std::to_string(end) + " - (" + std::to_string(count - 1) + " - i) * "
        + std::to_string(sampleSeconds)
        + ", 1000 + i * 30, 30, 0.95 - 0.75 * ((i % 960) / 960.0), 'Battery Power', 0, -1200, 11800, 0, 100, "
          "100, "
          "0.6, 0.4, 1 FROM n;";
    std::string apps = "INSERT INTO app_samples (sample_id, timestamp, app_key, name, model_version, "
                       "attributed_share, impact_score, confidence, dominant_driver, energy_nj, cpu_seconds, "
                       "wakeups, read_bytes, write_bytes, active_seconds, process_count, prevents_sleep) "
                       "SELECT s.id, s.timestamp, 'org.example.app' || a.k, 'App ' || a.k, 7, 0.1, 1.0, 0.9, "
                       "'CPU activity', 0, 0.5 + a.k, 20 * a.k, 4096, 8192, 10, 4, 0 FROM system_samples s "
                       "CROSS JOIN (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 "
                       "UNION ALL SELECT 4) a;";
    std::string processes
        = "INSERT INTO process_samples (sample_id, timestamp, app_key, pid, start_abs, name, "
          "path, energy_nj, cpu_seconds, wakeups, read_bytes, write_bytes, active_seconds, "
          "resident_bytes, prevents_sleep) SELECT a.sample_id, a.timestamp, a.app_key, "
          "1000 + p.k * 10 + (a.sample_id / 2880), 42, 'helper' || p.k, '/opt/app/helper', "
          "0, 0.1 * p.k, 5 * p.k, 1024, 2048, 5, 50000000, 0 FROM app_samples a "
          "CROSS JOIN (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL "
          "SELECT 3) p;";
    auto& database = store.database();
    database.writeTransaction("write benchmark history", [&] {
        database.execute(samples.c_str(), "write benchmark history");
        database.execute(apps.c_str(), "write benchmark history");
        database.execute(processes.c_str(), "write benchmark history");
    });
}

template <typename Work> double milliseconds(Work&& work)
{
    auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// The reads measured, each on one store at `now`.
void detailRequest(jm::TelemetryStore& store, Date now)
{
    auto& database = store.database();
    auto details = database.readTransaction(
        [&] { return jm::processEvidencePage(database, "org.example.app2", now - shortRange, now, 20, 0); });
    if (details.items.empty() || details.activity.empty())
        std::exit(2);
}

void batteryReads(jm::TelemetryStore& store, Date now)
{
    auto& database = store.database();
    database.readTransaction([&] {
        auto chart = jm::batteryChartHistory(database, now - shortRange, now);
        auto forecast = jm::forecastHistory(database, now);
        if (chart.points.empty() || forecast.empty())
            std::exit(2);
    });
}

void timeline(jm::TelemetryStore& store, Date now, jm::CustomTimelineScale scale)
{
    if (store.batteryTimeline(scale, now).empty())
        std::exit(2);
}

void stepLevels(jm::TelemetryStore& store, Date now)
{
    auto query = store.database().query("SELECT timestamp, battery_percent FROM system_samples WHERE "
                                        "timestamp >= ? AND timestamp <= ? ORDER BY timestamp, id;",
        "step benchmark rows", now - 2678400.0, now);
    double sum = 0;
    while (query.next())
        sum += query.real(0) + query.real(1);
    if (!(sum > 0))
        std::exit(2);
}

// The median of the two costs' ratio, each pair measured back to back so that whatever else the
// machine does weighs on both alike.
template <typename First, typename Second> double medianRatio(int count, First first, Second second)
{
    return jm::bench::median(count, [&] { return milliseconds(first) / milliseconds(second); });
}

std::unique_ptr<jm::TelemetryStore> generatedStore(const fs::path& path, double days, double end)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path.string() + suffix);
    auto store = std::make_unique<jm::TelemetryStore>(path);
    generate(*store, days, end);
    return store;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: EvidenceBench FOLDER\n");
        return 2;
    }
    fs::path folder = argv[1];
    fs::create_directories(folder);
    double end = Date::now().secondsSince1970();
    try {
        auto month = generatedStore(folder / "evidence-month.sqlite", 30, end);
        auto day = generatedStore(folder / "evidence-day.sqlite", 1, end);
        Date now = Date::fromUnixSeconds(end);
        using jm::CustomTimelineScale;
        double detail = medianRatio(
            runs, [&] { detailRequest(*month, now); }, [&] { detailRequest(*day, now); });
        double battery = medianRatio(
            runs, [&] { batteryReads(*month, now); }, [&] { batteryReads(*day, now); });
        double minutes = medianRatio(
            runs, [&] { timeline(*month, now, CustomTimelineScale::minute); },
            [&] { timeline(*day, now, CustomTimelineScale::minute); });
        double days = medianRatio(
            7, [&] { timeline(*month, now, CustomTimelineScale::day); }, [&] { stepLevels(*month, now); });
        std::printf("one month: 15-minute detail request %.3f ms, 30-day timeline %.3f ms\n",
            jm::bench::median(runs, [&] { return milliseconds([&] { detailRequest(*month, now); }); }),
            jm::bench::median(
                7, [&] { return milliseconds([&] { timeline(*month, now, CustomTimelineScale::day); }); }));
        bool met = true;
        met &= jm::bench::report("15-minute detail request, month / day", detail, 1.5);
        met &= jm::bench::report("15-minute battery reads, month / day", battery, 1.5);
        met &= jm::bench::report("minute timeline, month / day", minutes, 1.5);
        met &= jm::bench::report("30-day timeline / stepping its levels", days, 2);
        return met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "EvidenceBench: %s\n", error.what());
        return 2;
    }
}
