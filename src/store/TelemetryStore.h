#pragma once

#include "base/Date.h"
#include "measurement/BatteryDropSummary.h"
#include "measurement/DashboardRecords.h"
#include "measurement/EnhancedRecords.h"
#include "measurement/Records.h"
#include "store/Database.h"
#include "store/ExportReport.h"
#include "store/TelemetryStoreError.h"

#include <cstdint>
#include <filesystem>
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

// The application's private history: one SQLite file in WAL mode holding every saved capture, its
// application and process rows, the session boundaries and the bookkeeping that lets old rows be
// removed safely after wall-clock changes.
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
    // `bootIdentity` is the kernel's identifier of the boot this store saves in. With it, and with
    // the boot of the newest saved sample that the history then keeps, a restart is a change of
    // boot and a wall-clock step within one boot a clock change of known size; without it (as for
    // fixtures on simulated clocks) the clocks alone decide.
    explicit TelemetryStore(
        const std::filesystem::path& databasePath, std::optional<std::string> bootIdentity = std::nullopt);
    ~TelemetryStore();
    TelemetryStore(const TelemetryStore&) = delete;
    TelemetryStore& operator=(const TelemetryStore&) = delete;

    // Saving. True when the capture is stored and no retention protection is pending. Once SQLite
    // has found the file damaged, every save raises `damaged`, with the advice as its detail.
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
    bool pruneOldHistory(Date now);
    bool hasRetentionProtection();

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
        // The boot this store saves in, and the boot of the newest saved sample, each when known.
        std::optional<std::uint32_t> currentBoot;
        std::optional<std::uint32_t> previousSavedBoot;
    };
    const SavedState& savedState() const { return state_; }

private:
    void open(const std::filesystem::path& databasePath, std::optional<std::string> bootIdentity);

    std::string path_;
    std::unique_ptr<Database> database_;
    SavedState state_;
};

} // namespace jm
