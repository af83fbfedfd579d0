// What the history's reads and writes cost on a heavy month: a sample every 30 s for 30 days, 20
// applications and 60 active processes in each. In one run:
//   - the month's whole dashboard snapshot against stepping through the application rows' statement
//     and reading its 36 columns one by one, the plain way to the same rows;
//   - the 15-minute snapshot, a save and opening the store, each against the same on a one-day
//     history of the same shape;
//   - the heap in use while the month's snapshot is built.
// Times are wall-clock, the least of several runs, with the files in the page cache.
//
//   StoreBench FOLDER
//
// The histories are generated into FOLDER with direct SQL (HistoryGenerator) and reused while their
// generator version matches. The saves are removed again afterwards, so the files stay as generated.

#include "BenchSupport.h"
#include "HistoryGenerator.h"

#include "base/Cancellation.h"
#include "store/ApplicationHistory.h"
#include "store/TelemetryStore.h"

#include <malloc.h>
#include <memory>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

// Heap accounting. Every C++ allocation of this program goes through these, so the bytes in use and
// their peak are exact for operator new; SQLite allocates through its own counters, read with
// sqlite3_status64. Other C allocations (libc, ICU) are not counted; the file is memory-mapped up to
// SQLite's mmap limit, which is not heap.
namespace {

std::atomic<std::size_t> heapInUse {0};
std::atomic<std::size_t> heapPeak {0};

void noteAllocated(void* block)
{
    std::size_t now = heapInUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) { }
}

void noteFreed(void* block)
{
    if (block)
        heapInUse.fetch_sub(malloc_usable_size(block));
}

void* allocate(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    noteAllocated(block);
    return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    std::size_t align = std::max(std::size_t(alignment), sizeof(void*));
    std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    void* block = std::aligned_alloc(align, rounded);
    if (!block)
        throw std::bad_alloc();
    noteAllocated(block);
    return block;
}

void release(void* block) noexcept
{
    noteFreed(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept
{
    release(block);
}
void operator delete[](void* block) noexcept
{
    release(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}

namespace {

using namespace jm;
using namespace jm::bench;
namespace fs = std::filesystem;

// Raise when the generated rows change, so that older files are made again.
constexpr int generatorVersion = 1;
constexpr double sampleSpacing = 30;
constexpr int applicationsPerSample = 20;
constexpr int processesPerApplication = 3;
// The month ends 20 minutes short of 30 days, so the saves measured after its end never find rows
// old enough to prune and the file stays as generated.
constexpr int monthSamples = 30 * 2880 - 40;
constexpr int daySamples = 2880;
constexpr int savesMeasured = 30;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "StoreBench: %s\n", what.c_str());
    std::exit(2);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Work> double timed(Work&& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return secondsSince(start);
}

// What the generator wrote is kept beside the file, so a later run can reuse it.
std::string describe(const GeneratedHistory& history)
{
    std::ostringstream text;
    text.precision(17);
    text << "joulemarks-store-bench " << generatorVersion << ' ' << history.samples << ' '
         << history.newestTimestamp << ' ' << history.newestUptime << ' ' << history.newestSampleID << '\n';
    return text.str();
}

fs::path notePath(const fs::path& path)
{
    return path.native() + ".generator";
}

std::optional<GeneratedHistory> reusableHistory(const fs::path& path, int samples)
{
    std::ifstream note(notePath(path));
    std::string tag;
    int version = 0;
    GeneratedHistory history;
    history.path = path;
    if (!(note >> tag >> version >> history.samples >> history.newestTimestamp >> history.newestUptime
            >> history.newestSampleID))
        return std::nullopt;
    if (tag != "joulemarks-store-bench" || version != generatorVersion || history.samples != samples
        || !fs::exists(path))
        return std::nullopt;
    return history;
}

GeneratedHistory ensureHistory(const fs::path& path, int samples)
{
    if (auto reusable = reusableHistory(path, samples)) {
        std::printf("reusing %s\n", path.c_str());
        return *reusable;
    }
    std::printf("generating %s (%d samples) ...\n", path.c_str(), samples);
    std::fflush(stdout);
    fs::remove(notePath(path));
    GeneratedHistory history;
    double seconds = timed([&] { history = generateHistory(path, samples); });
    std::ofstream(notePath(path)) << describe(history);
    std::printf("  %.1f s, %.0f MB\n", seconds, double(fs::file_size(path)) / 1e6);
    return history;
}

struct SavedApplication {
    std::string key, name, bundlePath;
};

// The generated history's applications, as a save of the same shape names them.
std::vector<SavedApplication> savedApplications()
{
    std::vector<SavedApplication> apps;
    for (int app = 0; app < applicationsPerSample; ++app) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", app);
        apps.push_back({std::string("org.example.app") + number, std::string("Example ") + number,
            std::string("/usr/share/applications/org.example.app") + number + ".desktop"});
    }
    return apps;
}

// The rows a save of this shape writes: 20 applications of three processes each.
SystemInterval intervalAfter(const GeneratedHistory& history, int saved)
{
    SystemInterval interval;
    interval.timestamp = Date::fromUnixSeconds(history.newestTimestamp + sampleSpacing * (saved + 1));
    interval.uptime = history.newestUptime + sampleSpacing * (saved + 1);
    interval.duration = sampleSpacing;
    interval.battery = {0.5, "Battery Power", false, -1100, 11400, 300, false};
    interval.readableProcessCount = 380;
    interval.totalProcessCount = 400;
    interval.sleepPreventionAvailable = true;
    double attributed = 0;
    for (const auto& shape : savedApplications()) {
        AppInterval app;
        app.key = shape.key;
        app.name = shape.name;
        app.bundleIdentifier = shape.key;
        app.bundlePath = shape.bundlePath;
        app.modelVersion = 7;
        app.attributedShare = 0.04;
        app.impactScore = 4.8;
        app.confidence = 0.8;
        app.dominantDriver = ImpactDriver::cpu;
        app.cpuSeconds = 0.4;
        app.wakeups = 120;
        app.activeSeconds = 12;
        app.runningSeconds = 30;
        app.presenceObserved = true;
        for (int process = 0; process < processesPerApplication; ++process) {
            ProcessInterval entry;
            entry.key = {3000 + process, 1000000000000ull + std::uint64_t(process)};
            entry.name = shape.name;
            entry.executablePath = "/opt/example/bin/" + shape.name;
            entry.app = {shape.key, shape.name, shape.key, shape.bundlePath, 1, true};
            entry.cpuSeconds = 0.1;
            entry.wakeups = 40;
            entry.activeSeconds = 4;
            entry.residentBytes = 90000000;
            app.processes.push_back(entry);
        }
        app.processCount = processesPerApplication;
        attributed += app.attributedShare;
        interval.apps.push_back(app);
    }
    interval.attributedShare = attributed;
    interval.unallocatedShare = 1 - attributed;
    return interval;
}

// Takes the measured saves out again, so the next run finds the history as generated.
void removeSaves(const GeneratedHistory& history)
{
    SqlConnection connection(history.path);
    std::string after = std::to_string(history.newestSampleID);
    connection.execute("BEGIN IMMEDIATE; DELETE FROM process_samples WHERE sample_id > " + after
        + "; DELETE FROM app_samples WHERE sample_id > " + after + "; DELETE FROM system_samples WHERE id > "
        + after + "; DELETE FROM retention_clock_marks WHERE sample_id > " + after
        + "; DELETE FROM retention_state WHERE boundary_sample_id > " + after + "; COMMIT;");
    connection.execute("PRAGMA wal_checkpoint(TRUNCATE);");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Date queryTime(const GeneratedHistory& history)
{
    return Date::fromUnixSeconds(history.newestTimestamp + 1);
}

// The open alone; closing, which checkpoints the write-ahead log, is not timed.
double openSeconds(const GeneratedHistory& history)
{
    std::unique_ptr<TelemetryStore> store;
    double seconds = timed([&] { store = std::make_unique<TelemetryStore>(history.path); });
    store.reset();
    return seconds;
}

double fifteenMinuteSnapshotSeconds(TelemetryStore& store, const GeneratedHistory& history)
{
    return timed(
        [&] { store.dashboardSnapshot(AnalysisWindow::fifteenMinutes, std::nullopt, queryTime(history)); });
}

// Median of the saves after the first, which also runs the first prune of the session.
double saveSeconds(const GeneratedHistory& history)
{
    std::vector<double> times;
    {
        TelemetryStore store(history.path);
        store.save(intervalAfter(history, 0));
        for (int saved = 1; saved <= savesMeasured; ++saved)
            times.push_back(timed([&] { store.save(intervalAfter(history, saved)); }));
    }
    removeSaves(history);
    return median(times);
}

// The plain way to the application rows: the same statement without the fold, every row returned
// and every column read through the store's statement.
constexpr const char* workRowsSql = R"sql(
SELECT s.id, s.duration, MAX(0.0, MIN(s.timestamp, ?2) - MAX(s.timestamp - s.duration, ?1)),
    MAX(0.0, MIN(s.timestamp, ?3) - MAX(s.timestamp - s.duration, ?1)) / s.duration,
    MAX(0.0, MIN(s.timestamp, ?2) - MAX(s.timestamp - s.duration, ?3)) / s.duration,
    a.timestamp, a.app_key, a.model_version, a.attributed_share, a.impact_score, a.confidence, a.dominant_driver,
    a.energy_nj, a.cpu_seconds, a.wakeups, a.read_bytes, a.write_bytes, a.active_seconds, a.running_seconds,
    a.foreground_seconds, a.presence_observed, a.process_count, a.prevents_sleep, a.enhanced_energy_impact,
    a.enhanced_cpu_seconds, a.gpu_seconds, a.network_received, a.network_sent, a.qos_background_ns,
    a.qos_utility_ns, a.qos_user_initiated_ns, a.qos_user_interactive_ns, a.enhanced_process_count, a.name,
    a.bundle_id, a.bundle_path
FROM system_samples s CROSS JOIN app_samples a ON a.sample_id = s.id
WHERE s.timestamp > ?1 AND s.timestamp - s.duration < ?2 AND s.duration > 0
    AND MIN(s.timestamp, ?2) > MAX(s.timestamp - s.duration, ?1)
ORDER BY s.timestamp DESC, s.id DESC;
)sql";

struct SteppedRows {
    std::int64_t rows = 0;
    double checksum = 0;
};

SteppedRows stepWorkRows(TelemetryStore& store, Date start, Date end)
{
    auto& database = store.database();
    return database.readTransaction([&] {
        auto query = database.query(
            workRowsSql, "read application history", start, end, start + 0.5 * (end - start));
        SteppedRows stepped;
        std::size_t textBytes = 0;
        while (query.next()) {
            ++stepped.rows;
            for (int column = 0; column < 36; ++column) {
                switch (column) {
                case 0:
                case 7:
                case 20:
                case 22:
                    stepped.checksum += double(query.integer(column));
                    break;
                case 6:
                case 11:
                case 33:
                case 34:
                case 35:
                    textBytes += query.optionalText(column).value_or("").size();
                    break;
                default:
                    stepped.checksum += query.real(column);
                }
            }
        }
        stepped.checksum += double(textBytes);
        return stepped;
    });
}

struct MonthFigures {
    double snapshot = 0;
    double stepping = 0;
    std::size_t cppPeak = 0;
    sqlite3_int64 sqlitePeak = 0;
    std::size_t apps = 0;
    std::int64_t steppedRows = 0;
};

MonthFigures measureMonth(const GeneratedHistory& history)
{
    TelemetryStore store(history.path);
    Date now = queryTime(history);
    Date start = now - 2592000;
    MonthFigures figures;
    // As the model runs it: inside a task, so the cancellation handler is installed for both.
    std::stop_source never;
    CurrentTask::Scope task(never.get_token());
    figures.steppedRows = stepWorkRows(store, start, now).rows;
    figures.stepping = least(3, [&] { return timed([&] { stepWorkRows(store, start, now); }); });
    figures.snapshot = least(3, [&] {
        sqlite3_int64 current = 0;
        sqlite3_int64 highWater = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highWater, 1);
        heapPeak.store(heapInUse.load());
        DashboardSnapshot snapshot;
        double seconds = timed(
            [&] { snapshot = store.dashboardSnapshot(AnalysisWindow::lastMonth, std::nullopt, now); });
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highWater, 0);
        figures.cppPeak = std::max(figures.cppPeak, heapPeak.load());
        figures.sqlitePeak = std::max(figures.sqlitePeak, highWater);
        figures.apps = snapshot.apps.size();
        return seconds;
    });
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    fs::path folder = argv[1];
    fs::create_directories(folder);
    try {
        auto month = ensureHistory(folder / "month.sqlite", monthSamples);
        auto day = ensureHistory(folder / "day.sqlite", daySamples);

        auto figures = measureMonth(month);
        // Alternating, so both files meet the same conditions.
        double monthOpen = 1e9;
        double dayOpen = 1e9;
        for (int run = 0; run < 15; ++run) {
            monthOpen = std::min(monthOpen, openSeconds(month));
            dayOpen = std::min(dayOpen, openSeconds(day));
        }
        double monthShort = 1e9;
        double dayShort = 1e9;
        {
            TelemetryStore monthStore(month.path);
            TelemetryStore dayStore(day.path);
            for (int run = 0; run < 20; ++run) {
                monthShort = std::min(monthShort, fifteenMinuteSnapshotSeconds(monthStore, month));
                dayShort = std::min(dayShort, fifteenMinuteSnapshotSeconds(dayStore, day));
            }
        }
        double monthSave = saveSeconds(month);
        double daySave = saveSeconds(day);

        constexpr double mebibyte = 1048576.0;
        bool met = true;
        std::printf("month: %.0f MB, %lld application rows in the range, %zu applications listed\n",
            double(fs::file_size(month.path)) / 1e6, static_cast<long long>(figures.steppedRows),
            figures.apps);
        std::printf("month snapshot %.3f s; stepping the application rows %.3f s\n", figures.snapshot,
            figures.stepping);
        met &= report("month snapshot / stepping the rows", figures.snapshot / figures.stepping, 0.7);
        std::printf("15-minute snapshot: month %.3f ms, day %.3f ms\n", monthShort * 1e3, dayShort * 1e3);
        met &= report("15-minute snapshot, month / day", monthShort / dayShort, 1.5);
        std::printf("save (median of %d after the first): month %.3f ms, day %.3f ms\n", savesMeasured,
            monthSave * 1e3, daySave * 1e3);
        met &= report("save, month / day", monthSave / daySave, 1.5);
        std::printf("open: month %.3f ms, day %.3f ms\n", monthOpen * 1e3, dayOpen * 1e3);
        met &= report("open, month / day", monthOpen / dayOpen, 1.5);
        std::printf(
            "heap during the month snapshot: operator new peak %.1f MiB, SQLite high-water %.1f MiB\n",
            double(figures.cppPeak) / mebibyte, double(figures.sqlitePeak) / mebibyte);
        met &= report("heap during the month snapshot",
            double(figures.cppPeak + std::size_t(figures.sqlitePeak)) / mebibyte, 32, "MiB");
        return met ? 0 : 1;
    } catch (const std::exception& error) {
        fail(error.what());
    }
}
