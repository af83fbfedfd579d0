/*
 * Fills an SQLite telemetry file with synthetic rows inside one transaction. generateHistory
 * checks the shape, deletes the old files, has TelemetryStore set up the database, then hands over
 * to a Writer that walks the samples from oldest to newest. A sample may first get event rows,
 * then its own row and, unless it directly follows the gap, its application rows, each followed by
 * its process rows. Times, ids and battery levels are computed from the sample index, while usage
 * figures come from one fixed-seed generator, so the order of the draws shapes the output.
 */
#include "HistoryGenerator.h"

#include "base/Date.h"
#include "store/EnhancedPayload.h"
#include "store/TelemetryStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace jm::bench {

namespace fs = std::filesystem;

SqlConnection::SqlConnection(const fs::path& path)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error, so the database must already exist
    // when a connection is opened on it.
    if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path.string());
}

SqlConnection::~SqlConnection()
{
    // Closing a null handle does nothing, and the _v2 form defers the real close while statements
    // are still unfinalized.
    sqlite3_close_v2(handle_);
}

void SqlConnection::execute(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message, so its text is copied into `what` before it is freed and
        // the exception leaves the function.
        std::string what = sql + ": " + (message ? message : "failed");
        sqlite3_free(message);
        throw std::runtime_error(what);
    }
}

// The caller owns the returned statement and must finalize it. Only the first statement in `sql`
// is compiled.
sqlite3_stmt* SqlConnection::prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(handle_));
    return statement;
}

// Runs a statement that returns no rows; a row coming back counts as a failure too. The reset
// makes the statement ready for the next row but keeps its bound values, so callers bind every
// parameter again, nulls included.
void SqlConnection::runAndReset(sqlite3_stmt* statement)
{
    if (sqlite3_step(statement) != SQLITE_DONE)
        throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(handle_));
    sqlite3_reset(statement);
}

const std::vector<std::string>& variedApplicationNames()
{
    static const std::vector<std::string> names = {
        "Zusammenarbeitsplattform für verteilte Dokumentenbearbeitung und Echtzeit-Kommentare mit sehr "
        "langem Namen, der in keine Seitenleiste passt",
        "日本語入力メソッド エディター",
        "Café Crème Player",
        "<img src=x onerror=alert(1)><b>Markup</b> Viewer",
        "Ελληνικός Επεξεργαστής Κειμένου",
        "محرر النصوص العربي",
        "Кириллический Проигрыватель",
        "한국어 메신저",
    };
    return names;
}

namespace {

// The literal 30s in insertAppSql's running_seconds and in the active and foreground seconds below
// repeat this value, so they have to change together with it.
constexpr double sampleSpacing = 30;
// One full battery cycle, which at 30 s a sample is 1440 samples.
constexpr double cycleSeconds = 43200;

// The fixed identity of one application. `weight` is relative: it is divided by the total weight
// of the applications present in a sample.
struct AppShape {
    std::string key, name, bundlePath;
    double weight;
};

std::vector<AppShape> applicationShapes(const HistoryShape& shape)
{
    // Digits needed for the highest index, at least two, so that all keys have equal length and
    // sort in numeric order: 20 applications give 00 to 19, 101 give 000 to 100, and 1001 give
    // four digits.
    int width = 2;
    for (int count = shape.applications - 1; count >= 100; count /= 10)
        ++width;
    const auto& varied = variedApplicationNames();
    std::vector<AppShape> shapes;
    for (int app = 0; app < shape.applications; ++app) {
        std::string number = std::to_string(app);
        number.insert(0, std::size_t(std::max(0, width - int(number.size()))), '0');
        std::string name = std::string("Example ") + number;
        // Application 0 keeps its plain name and the varied names start at application 1, so a
        // small application count uses only the first of them. Keys stay plain either way.
        if (shape.variedNames && app >= 1 && std::size_t(app - 1) < varied.size())
            name = varied[std::size_t(app - 1)];
        // Weights fall as 1/2, 1/3, 1/4 and so on, so low-numbered applications dominate the
        // samples they appear in.
        shapes.push_back({std::string("org.example.app") + number, name,
            std::string("/usr/share/applications/org.example.app") + number + ".desktop", 1.0 / (app + 2)});
    }
    return shapes;
}

std::vector<std::uint8_t> enhancedPayload(double timestamp)
{
    EnhancedTelemetrySnapshot snapshot;
    snapshot.timestamp = Date::fromUnixSeconds(timestamp);
    snapshot.elapsedNanoseconds = 5000000000ull;
    snapshot.rawByteCount = 48000;
    snapshot.thermalPressure = "Nominal";
    snapshot.power = {{"cpu", "CPU Power", 2100, false}, {"gpu", "GPU Power", 340, false}};
    for (int process = 0; process < 12; ++process) {
        EnhancedProcessRecord record;
        record.pid = 2000 + process;
        record.name = "example-" + std::to_string(process);
        record.cpuNanoseconds = 1000000ull * std::uint64_t(process + 1);
        record.energyImpact = 1.5 * process;
        snapshot.processes.push_back(record);
    }
    return encodeEnhancedPayload(snapshot);
}

// Where a sample lies in the battery's cycle: on battery for six hours with the level falling from
// 100 % to 40 %, then charging for six hours back up.
struct BatteryPhase {
    bool onBattery = true;
    double level = 1;
};

// Works from the index alone, so the sleep gap does not advance the cycle: the battery resumes
// after it where it left off.
BatteryPhase batteryPhase(const HistoryShape& shape, int index)
{
    double elapsed = std::fmod(index * sampleSpacing + shape.cycleOffset, cycleSeconds);
    // fmod keeps the sign of its first argument, so a negative cycleOffset can give a negative
    // remainder, which is moved back into the cycle here.
    if (elapsed < 0)
        elapsed += cycleSeconds;
    // Phase 0 to 1 is discharge and 1 to 2 is charging. With no offset, sample 360 is at 10800 s,
    // phase 0.5, level 0.7; sample 720 is at phase 1, charging from 0.4; sample 1080 is at phase
    // 1.5, level 0.7 again.
    double phase = elapsed / 21600.0;
    bool onBattery = phase < 1;
    return {onBattery, onBattery ? 1.0 - 0.6 * phase : 0.4 + 0.6 * (phase - 1)};
}

// Constants sit among the placeholders in this and the following statements, so a parameter number
// is not a column position: attributed_share is the 14th column here but parameter 11, and
// cpu_seconds in insertAppSql is the 13th column and also parameter 11. Adding or removing a
// placeholder shifts the later bind numbers.
constexpr const char* insertSampleSql
    = "INSERT INTO system_samples (id, timestamp, uptime, duration, battery_percent, power_source, "
      "is_charging, current_ma, voltage_mv, system_minutes_remaining, low_power_mode, readable_processes, "
      "total_processes, attributed_share, unallocated_share, enhanced_payload, monotonic_clock) VALUES (?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 380, 400, ?, ?, ?, 1);";
constexpr const char* insertAppSql
    = "INSERT INTO app_samples (sample_id, timestamp, app_key, name, bundle_id, bundle_path, model_version, "
      "attributed_share, impact_score, confidence, dominant_driver, energy_nj, cpu_seconds, wakeups, "
      "read_bytes, write_bytes, active_seconds, running_seconds, foreground_seconds, presence_observed, "
      "process_count, prevents_sleep) VALUES (?, ?, ?, ?, ?, ?, 7, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, 30, ?, 1, "
      "?, ?);";
constexpr const char* insertProcessSql
    = "INSERT INTO process_samples (sample_id, timestamp, app_key, pid, start_abs, name, path, energy_nj, "
      "cpu_seconds, wakeups, read_bytes, write_bytes, active_seconds, resident_bytes, prevents_sleep) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, 0);";
constexpr const char* insertEventSql
    = "INSERT INTO session_events (timestamp, uptime, type, detail, monotonic_clock) VALUES (?, ?, ?, ?, 1);";

// Holds `shape` by reference, so the shape must outlive the Writer.
class Writer {
public:
    Writer(const fs::path& path, const HistoryShape& shape)
        : shape_(shape)
        , connection_(path)
        , apps_(applicationShapes(shape))
    {
        // The journal mode cannot be switched to or from WAL inside a transaction, so BEGIN comes
        // last. With the journal and syncing off a failed run cannot be rolled back;
        // generateHistory starts from an empty file each time. The negative cache size is in KiB,
        // here 256 MiB.
        connection_.execute("PRAGMA journal_mode=DELETE; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                            "PRAGMA cache_size=-262144; BEGIN;");
        insertSample_ = connection_.prepare(insertSampleSql);
        insertApp_ = connection_.prepare(insertAppSql);
        insertProcess_ = connection_.prepare(insertProcessSql);
        insertEvent_ = connection_.prepare(insertEventSql);
    }
    ~Writer()
    {
        // The destructor body runs before the members are destroyed, so the statements are gone
        // before connection_ closes. Finalizing a null statement does nothing.
        for (auto* statement : {insertSample_, insertApp_, insertProcess_, insertEvent_})
            sqlite3_finalize(statement);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    GeneratedHistory write(const fs::path& path)
    {
        GeneratedHistory history;
        history.path = path;
        history.samples = shape_.samples;
        history.newestTimestamp = shape_.newestTimestamp.value_or(std::floor(Date::now().secondsSince1970()));
        double gapSeconds = shape_.gap ? shape_.gapSeconds : 0;
        // Thirty samples with a 2400 s gap span 29 * 30 + 2400 = 3270 s; counting back by that
        // much puts the last sample exactly on newestTimestamp.
        double span = (shape_.samples - 1) * sampleSpacing + gapSeconds;
        double firstTimestamp = history.newestTimestamp - span;
        // A made-up uptime, or the one that ends at the given uptime when the boot is old enough.
        double firstUptime = 86400;
        // If the boot is younger than the span, uptimes would start below zero, so the made-up
        // start is kept and the newest uptime then differs from the one asked for. A span of 3270
        // s with uptime 5000 starts at 1730; with uptime 3000 it starts at 86400.
        if (shape_.newestUptime && *shape_.newestUptime - span > 1)
            firstUptime = *shape_.newestUptime - span;
        // The first sample after the sleep, index 20 of 30. The value -1 matches no index and so
        // turns off both the shift and the events.
        int gapIndex = shape_.gap ? shape_.samples * 2 / 3 : -1;

        // Starting from the first sample's own state keeps that sample from recording a power
        // change.
        bool previousOnBattery = batteryPhase(shape_, 0).onBattery;
        for (int index = 0; index < shape_.samples; ++index) {
            double shift = gapIndex >= 0 && index >= gapIndex ? gapSeconds : 0;
            double timestamp = firstTimestamp + index * sampleSpacing + shift;
            double uptime = firstUptime + index * sampleSpacing + shift;
            BatteryPhase battery = batteryPhase(shape_, index);
            if (index == gapIndex) {
                // Sleep falls 5 s after the last sample before the gap and wake 5 s before this
                // one. With 30 samples, sample 19 is at 570 s, sleep at 575, wake at 2995 and
                // sample 20 at 3000. A power change that lands on this sample records no event of
                // its own.
                event(timestamp - gapSeconds - sampleSpacing + 5, uptime - gapSeconds - sampleSpacing + 5,
                    "sleep", "Mac entered sleep");
                event(timestamp - 5, uptime - 5, "wake", "Mac woke from sleep");
            } else if (shape_.battery && battery.onBattery != previousOnBattery) {
                event(timestamp - 15, uptime - 15, battery.onBattery ? "unplugged" : "charging", "");
            }
            previousOnBattery = battery.onBattery;
            // The capture after a boundary only sets new baselines: no duration, no applications.
            bool seedsBaselines = index == gapIndex;
            sample(index, timestamp, uptime, battery, seedsBaselines);
            history.newestUptime = uptime;
            history.newestSampleID = index + 1;
        }
        // The switch to WAL has to follow the commit, since it is refused inside a transaction.
        connection_.execute("COMMIT; PRAGMA journal_mode=WAL;");
        return history;
    }

private:
    void event(double timestamp, double uptime, const char* type, const char* detail)
    {
        sqlite3_bind_double(insertEvent_, 1, timestamp);
        sqlite3_bind_double(insertEvent_, 2, uptime);
        sqlite3_bind_text(insertEvent_, 3, type, -1, SQLITE_STATIC);
        sqlite3_bind_text(insertEvent_, 4, detail, -1, SQLITE_STATIC);
        connection_.runAndReset(insertEvent_);
    }

    void sample(int index, double timestamp, double uptime, BatteryPhase battery, bool seedsBaselines)
    {
        // Ids start at 1 and are set explicitly, so the application and process rows can refer to
        // them and newestSampleID equals the sample count.
        std::int64_t id = index + 1;
        double attributed = 0.7 + 0.2 * unit_(random_);
        std::vector<std::uint8_t> payload;
        // Twenty samples of 30 s make one capture every ten minutes, beginning with the first
        // sample.
        if (index % 20 == 0)
            payload = enhancedPayload(timestamp);
        sqlite3_bind_int64(insertSample_, 1, id);
        sqlite3_bind_double(insertSample_, 2, timestamp);
        sqlite3_bind_double(insertSample_, 3, uptime);
        sqlite3_bind_double(insertSample_, 4, seedsBaselines ? 0 : sampleSpacing);
        if (shape_.battery) {
            sqlite3_bind_double(insertSample_, 5, battery.level);
            sqlite3_bind_text(
                insertSample_, 6, battery.onBattery ? "Battery Power" : "AC Power", -1, SQLITE_STATIC);
            sqlite3_bind_int(insertSample_, 7, battery.onBattery ? 0 : 1);
            sqlite3_bind_int(insertSample_, 8, battery.onBattery ? -900 - int(400 * unit_(random_)) : 2500);
            sqlite3_bind_int(insertSample_, 9, 11400);
            // Minutes remaining scale with the level, from 600 when full to 240 at 40 %.
            sqlite3_bind_int(insertSample_, 10, int(battery.level * 600));
        } else {
            // These nulls and the payload's must be bound explicitly; otherwise a value left from
            // an earlier row would be written again.
            sqlite3_bind_null(insertSample_, 5);
            sqlite3_bind_text(insertSample_, 6, "Unavailable", -1, SQLITE_STATIC);
            sqlite3_bind_int(insertSample_, 7, 0);
            for (int column : {8, 9, 10})
                sqlite3_bind_null(insertSample_, column);
        }
        sqlite3_bind_double(insertSample_, 11, seedsBaselines ? 0 : attributed);
        sqlite3_bind_double(insertSample_, 12, seedsBaselines ? 0 : 1 - attributed);
        if (payload.empty())
            sqlite3_bind_null(insertSample_, 13);
        else
            sqlite3_bind_blob(insertSample_, 13, payload.data(), int(payload.size()), SQLITE_TRANSIENT);
        connection_.runAndReset(insertSample_);
        if (!seedsBaselines)
            applications(index, id, timestamp, attributed, battery.onBattery);
    }

    // This sample's applications: the next `applicationsPerSample` of the list, in turn.
    void applications(int index, std::int64_t id, double timestamp, double attributed, bool onBattery)
    {
        // Capping the count at the list size keeps an application from appearing twice in one
        // sample.
        int count = std::min(shape_.applicationsPerSample, int(apps_.size()));
        std::vector<const AppShape*> present;
        double totalWeight = 0;
        for (int slot = 0; slot < count; ++slot) {
            // With 50 applications and 20 per sample, sample 0 holds 0 to 19, sample 1 holds 20 to
            // 39, and sample 2 holds 40 to 49 followed by 0 to 9. The 64-bit product keeps long
            // histories from overflowing int.
            present.push_back(
                &apps_[std::size_t((std::int64_t(index) * count + slot) % std::int64_t(apps_.size()))]);
            totalWeight += present.back()->weight;
        }
        const char* drivers[] = {"CPU activity", "Wakeups", "Disk activity", "CPU activity"};
        // The foreground moves to the next slot every 120 samples, an hour of recording, and wraps
        // around. It follows the slot, not the application, which can differ from sample to
        // sample.
        int foregroundSlot = int(index / 120) % count;
        for (int slot = 0; slot < count; ++slot) {
            const AppShape& app = *present[std::size_t(slot)];
            // The shares add up to `attributed`: two applications weighing 1/2 and 1/3 split 0.8
            // into 0.48 and 0.32.
            double share = attributed * app.weight / totalWeight;
            double cpu = 0.05 + 3 * app.weight * unit_(random_);
            sqlite3_bind_int64(insertApp_, 1, id);
            sqlite3_bind_double(insertApp_, 2, timestamp);
            // SQLITE_STATIC makes no copy, which works because these strings live in apps_, which
            // is not changed after construction.
            sqlite3_bind_text(insertApp_, 3, app.key.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insertApp_, 4, app.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insertApp_, 5, app.key.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insertApp_, 6, app.bundlePath.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_double(insertApp_, 7, share);
            sqlite3_bind_double(insertApp_, 8, share * 120);
            sqlite3_bind_double(insertApp_, 9, 0.55 + 0.4 * unit_(random_));
            sqlite3_bind_text(insertApp_, 10, drivers[slot % 4], -1, SQLITE_STATIC);
            sqlite3_bind_double(insertApp_, 11, cpu);
            sqlite3_bind_int64(insertApp_, 12, std::int64_t(400 * unit_(random_)));
            sqlite3_bind_int64(insertApp_, 13, std::int64_t(900000 * unit_(random_)));
            sqlite3_bind_int64(insertApp_, 14, std::int64_t(300000 * unit_(random_)));
            sqlite3_bind_double(insertApp_, 15, 30 * unit_(random_));
            sqlite3_bind_double(insertApp_, 16, slot == foregroundSlot ? 30.0 : 0.0);
            sqlite3_bind_int(insertApp_, 17, shape_.processesPerApplication);
            sqlite3_bind_int(insertApp_, 18, slot == 3 && onBattery ? 1 : 0);
            connection_.runAndReset(insertApp_);
            // The index comes from pointer subtraction, so `app` must refer to an element of apps_
            // itself, not to a copy.
            processes(id, timestamp, app, int(&app - apps_.data()), cpu);
        }
    }

    void processes(std::int64_t id, double timestamp, const AppShape& app, int appIndex, double cpu)
    {
        int perApp = shape_.processesPerApplication;
        for (int process = 0; process < perApp; ++process) {
            // Pid and start time depend only on the application and process number, so a process
            // keeps one identity through the whole history. With three processes each, application
            // 2 has pids 3006 to 3008.
            int pid = 3000 + appIndex * perApp + process;
            std::string name = app.name + (process == 0 ? "" : " Helper " + std::to_string(process));
            std::string executable = "/opt/example/app" + app.key.substr(app.key.size() - 2) + "/bin/" + name;
            sqlite3_bind_int64(insertProcess_, 1, id);
            sqlite3_bind_double(insertProcess_, 2, timestamp);
            sqlite3_bind_text(insertProcess_, 3, app.key.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insertProcess_, 4, pid);
            sqlite3_bind_int64(insertProcess_, 5, 1000000000000ll + pid * 7919ll);
            // Both strings are rebuilt on each pass, so SQLite is told to copy them.
            sqlite3_bind_text(insertProcess_, 6, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insertProcess_, 7, executable.c_str(), -1, SQLITE_TRANSIENT);
            // An even split makes the process rows add up to the application's CPU time; the other
            // counters are drawn independently and do not add up.
            sqlite3_bind_double(insertProcess_, 8, cpu / perApp);
            sqlite3_bind_int64(insertProcess_, 9, std::int64_t(150 * unit_(random_)));
            sqlite3_bind_int64(insertProcess_, 10, std::int64_t(300000 * unit_(random_)));
            sqlite3_bind_int64(insertProcess_, 11, std::int64_t(100000 * unit_(random_)));
            sqlite3_bind_double(insertProcess_, 12, 30 * unit_(random_));
            sqlite3_bind_int64(insertProcess_, 13, 80000000 + std::int64_t(50000000 * unit_(random_)));
            connection_.runAndReset(insertProcess_);
        }
    }

    const HistoryShape& shape_;
    SqlConnection connection_;
    std::vector<AppShape> apps_;
    sqlite3_stmt* insertSample_ = nullptr;
    sqlite3_stmt* insertApp_ = nullptr;
    sqlite3_stmt* insertProcess_ = nullptr;
    sqlite3_stmt* insertEvent_ = nullptr;
    // The fixed seed repeats the same figures for the same shape, but an added, removed or
    // reordered draw changes every figure after it.
    std::mt19937_64 random_ {20240601};
    std::uniform_real_distribution<double> unit_ {0.0, 1.0};
};

} // namespace

GeneratedHistory generateHistory(const fs::path& path, const HistoryShape& shape)
{
    // Zero applications, in total or per sample, would make `count` zero in Writer::applications,
    // which takes a remainder by it.
    if (shape.samples < 1 || shape.applications < 1 || shape.applicationsPerSample < 1
        || shape.processesPerApplication < 1)
        throw std::runtime_error("a history needs at least one sample, application and process");
    // The side files go too, because a leftover -wal belongs to the old database and must not sit
    // beside the new one. Removing a file that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path.native() + suffix);
    {
        // The Writer only inserts, so the tables must exist first. The inner scope destroys the
        // store before the Writer opens its own connection, since leaving WAL mode needs the
        // database to itself.
        TelemetryStore schema(path);
    }
    Writer writer(path, shape);
    return writer.write(path);
}

GeneratedHistory generateHistory(const fs::path& path, int samples)
{
    HistoryShape shape;
    shape.samples = samples;
    return generateHistory(path, shape);
}

} // namespace jm::bench
