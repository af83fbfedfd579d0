#pragma once

#include "base/Date.h"
#include "measurement/BatteryDropSummary.h"
#include "measurement/DashboardRecords.h"
#include "measurement/EnhancedRecords.h"
#include "measurement/Records.h"
#include "store/Database.h"
#include "store/ExportReport.h"
#include "store/Retention.h"
#include "store/TelemetryStoreError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace jm {

// The advice shown for a history SQLite found damaged: which file, and how to keep it and start
// afresh. Nothing of the user's is ever deleted by the program.
std::string damagedHistoryAdvice(const std::string& path);

struct ProcessEvidenceDetails;

// The boot's clocks for the pruning schedule: the uptime, which counts through suspend, and the
// time awake since boot, which does not. The live machine's unless a fixture brings its own.
struct BootClocks {
    std::function<double()> uptime;
    std::function<double()> awake;
};
BootClocks systemBootClocks();

// The application's private history: one SQLite file in WAL mode holding every saved capture, its
// application and process rows and the session boundaries, each capture with the boot it was taken
// in and whether its wall clock was synchronized, which is what dates old rows for removal. The
// clock-change tables of older versions stay in the schema; the migration still repairs them.
//
// Not thread-safe: its owner runs every call on the store's own serial executor, one at a time.
// Each concern lives in a file of its own: opening, schema and migration, the enhanced payload,
// retention, saving, each family of queries and each export format.
class TelemetryStore {
public:
    static constexpr int schemaVersion = 10;
    static constexpr double retentionDays = 30.0;

    // Opens (creating when missing) the history file at the path; the folder must exist. Raises
    // `unavailable`, `damaged`, an `operationFailed` phrase, or a file-system error from setting
    // permissions; the store's errors carry a detail that names the file and what is wrong with
    // it. A read-only history, or one beside read-only companions, is refused before anything is
    // read or created, and no mode is ever widened.
    // `bootIdentity` is the kernel's identifier of the boot this store saves in, kept with every
    // sample so that the history can tell its boots apart; without it (as for fixtures on
    // simulated clocks) the uptime and the runs of the program tell what they can.
    explicit TelemetryStore(const std::filesystem::path& databasePath,
        std::optional<std::string> bootIdentity = std::nullopt, BootClocks clocks = systemBootClocks());
    ~TelemetryStore();
    TelemetryStore(const TelemetryStore&) = delete;
    TelemetryStore& operator=(const TelemetryStore&) = delete;

    // Saving. True when the capture is stored and no older reading is held back for want of proof
    // of its age. Once SQLite has found the file damaged, every save raises `damaged`, with the
    // advice as its detail.
    bool save(const SystemInterval& interval);

    // Range queries.
    DashboardSnapshot dashboardSnapshot(
        AnalysisWindow window, const std::optional<DateRange>& customRange, Date now);
    std::vector<BatteryTimelineColumn> batteryTimeline(CustomTimelineScale scale, Date now);
    ProcessSummaryPage processEvidence(
        const std::string& appKey, Date start, Date end, std::int64_t limit, std::int64_t offset);
    std::vector<AppActivityPoint> appActivityHistory(const std::string& appKey, Date start, Date end);
    // One detail request in one read transaction (store/ProcessEvidence.h).
    ProcessEvidenceDetails processEvidencePage(
        const std::string& appKey, Date start, Date end, std::int64_t limit, std::int64_t offset);
    std::optional<RecordedState> latestSavedReading();

    // Exports. Formatting reads no history; writing needs no store.
    ExportDocuments exportReport(const DashboardSnapshot& snapshot,
        const CurrentEvidenceByKey& currentEvidence, const LiveStatesByKey& currentStates,
        std::optional<Date> asOf, double currentUptime);
    static void writeExportAtomically(std::string_view data, const std::filesystem::path& destination);
    static std::string csvField(std::string_view text);

    // Retention.
    PruneOutcome pruneOldHistory();

    // The connection, for reads that several queries share in one transaction; raises
    // `unavailable` when the store has none.
    Database& database();

    // What the save path and the open know of the newest saved sample.
    struct SavedState {
        std::optional<double> lastPruneUptime;
        std::optional<Date> previousSavedTimestamp;
        std::optional<double> previousSavedUptime;
        std::optional<std::int64_t> previousSavedSampleID;
        bool previousSavedAcrossOpen = false;
        bool pruneIncomplete = false;
        // The last prune kept a sample whose age it could not prove.
        bool heldBack = false;
        // The fingerprint of the boot this store saves in, when known.
        std::optional<std::uint32_t> currentBoot;
    };
    const SavedState& savedState() const { return state_; }

private:
    void open(const std::filesystem::path& databasePath, std::optional<std::string> bootIdentity);

    std::string path_;
    std::unique_ptr<Database> database_;
    SavedState state_;
    BootClocks clocks_;
};

} // namespace jm
