// The data steps that bring older history files to the current meaning of their rows. Each runs
// inside the migration's one immediate transaction, so a failure anywhere leaves the file as it was.

#include "store/EnhancedPayload.h"
#include "store/Schema.h"
#include "store/TelemetryStoreError.h"

#include <cstdint>
#include <vector>

namespace jm {
namespace {

// Older versions sometimes recorded a bundle nested inside an application, or an application known
// only by its path, under a key of its own. The outer path of a row is its bundle path cut right
// after the first ".app" component. An outer path has a canonical application when every row
// recorded at exactly that path carries one and the same bundle identifier; the row that speaks for
// it is one that did work, then the newest.
constexpr const char* canonicalApplicationsScript = R"sql(
CREATE TEMP TABLE joulemarks_canonical_apps (
    outer_path TEXT NOT NULL,
    canonical_key TEXT NOT NULL,
    canonical_name TEXT NOT NULL,
    canonical_path TEXT NOT NULL
);
INSERT INTO joulemarks_canonical_apps (outer_path, canonical_key, canonical_name, canonical_path)
WITH candidates AS (
    SELECT bundle_path AS outer_path, bundle_id, name, impact_score, process_count, timestamp, sample_id
    FROM app_samples
    WHERE bundle_id IS NOT NULL AND bundle_path IS NOT NULL
        AND instr(bundle_path || '/', '.app/') > 0
        AND bundle_path = substr(bundle_path, 1, instr(bundle_path || '/', '.app/') + 3)
),
unambiguous AS (
    SELECT outer_path FROM candidates GROUP BY outer_path HAVING COUNT(DISTINCT bundle_id) = 1
),
ranked AS (
    SELECT candidates.*, ROW_NUMBER() OVER (
        PARTITION BY candidates.outer_path
        ORDER BY (impact_score > 0 OR process_count > 0) DESC, timestamp DESC, sample_id DESC) AS rank
    FROM candidates JOIN unambiguous USING (outer_path)
)
SELECT outer_path, bundle_id, name, outer_path FROM ranked WHERE rank = 1;
CREATE UNIQUE INDEX joulemarks_canonical_outer_path ON joulemarks_canonical_apps(outer_path);
)sql";

// An alias is a row inside such an application under another key: either keyed by its own path
// with no bundle identifier, or a bundle under the application's Contents folder whose identifier
// extends the application's by one more dotted part. Each alias takes the canonical application its
// newest row points at.
constexpr const char* applicationAliasesScript = R"sql(
CREATE TEMP TABLE joulemarks_app_aliases (
    old_key TEXT NOT NULL,
    canonical_key TEXT NOT NULL,
    canonical_name TEXT NOT NULL,
    canonical_path TEXT NOT NULL
);
INSERT INTO joulemarks_app_aliases (old_key, canonical_key, canonical_name, canonical_path)
WITH aliases AS (
    SELECT app.app_key, app.timestamp, app.sample_id,
        canonical.canonical_key, canonical.canonical_name, canonical.canonical_path
    FROM app_samples AS app
    JOIN joulemarks_canonical_apps AS canonical
        ON canonical.outer_path = substr(app.bundle_path, 1, instr(app.bundle_path || '/', '.app/') + 3)
    WHERE app.bundle_path IS NOT NULL
        AND instr(app.bundle_path || '/', '.app/') > 0
        AND app.app_key <> canonical.canonical_key
        AND ((app.bundle_id IS NULL AND app.app_key = app.bundle_path)
            OR (app.bundle_id IS NOT NULL AND app.app_key = app.bundle_id
                AND substr(app.bundle_path, 1, length(canonical.outer_path) + 10)
                    = canonical.outer_path || '/Contents/'
                AND substr(app.bundle_id, 1, length(canonical.canonical_key) + 1)
                    = canonical.canonical_key || '.'))
),
ranked AS (
    SELECT aliases.*, ROW_NUMBER() OVER (
        PARTITION BY app_key ORDER BY timestamp DESC, sample_id DESC) AS rank
    FROM aliases
)
SELECT app_key, canonical_key, canonical_name, canonical_path FROM ranked WHERE rank = 1;
CREATE UNIQUE INDEX joulemarks_alias_old_key ON joulemarks_app_aliases(old_key);
)sql";

constexpr const char* moveAliasesScript = R"sql(
UPDATE process_samples SET app_key = alias.canonical_key
FROM joulemarks_app_aliases AS alias
WHERE process_samples.app_key = alias.old_key;
UPDATE app_samples SET
    bundle_id = alias.canonical_key,
    app_key = alias.canonical_key,
    name = alias.canonical_name,
    bundle_path = alias.canonical_path
FROM joulemarks_app_aliases AS alias
WHERE app_samples.app_key = alias.old_key;
DROP TABLE joulemarks_app_aliases;
DROP TABLE joulemarks_canonical_apps;
)sql";

// Older versions read a sleep, where the wall clock runs on while the uptime they kept did not, as
// a clock change. Such an event sits on a sample whose wall time advanced more than 5 s beyond its
// uptime since the sample before, with the uptime not gone back. The pause stays a recording gap and
// a session boundary; only the claim that the clock changed goes, with the retention bookkeeping
// built on it. A protection across a real backward change stays.
constexpr const char* sleepClockRepairScript = R"sql(
CREATE TEMP TABLE joulemarks_sleep_clock_events (event_id INTEGER PRIMARY KEY);
INSERT INTO joulemarks_sleep_clock_events (event_id)
SELECT event.id FROM session_events AS event
WHERE event.type = 'clockChange' AND EXISTS (
    SELECT 1 FROM system_samples AS sample
    JOIN system_samples AS previous
        ON previous.id = (SELECT MAX(id) FROM system_samples WHERE id < sample.id)
    WHERE sample.timestamp = event.timestamp AND sample.uptime = event.uptime
        AND previous.uptime <= sample.uptime
        AND (sample.timestamp - previous.timestamp) - (sample.uptime - previous.uptime) > 5);
DELETE FROM retention_clock_marks
WHERE event_id IN (SELECT event_id FROM joulemarks_sleep_clock_events);
UPDATE session_events SET type = 'telemetryGap', detail = 'Sampling paused'
WHERE id IN (SELECT event_id FROM joulemarks_sleep_clock_events);
DELETE FROM retention_state WHERE EXISTS (
    SELECT 1 FROM system_samples AS boundary, system_samples AS protected
    WHERE boundary.id = retention_state.boundary_sample_id
        AND protected.id = retention_state.protected_sample_id
        AND boundary.id > protected.id AND boundary.uptime >= protected.uptime
        AND (boundary.timestamp - protected.timestamp) - (boundary.uptime - protected.uptime) > 5);
DELETE FROM retention_state
WHERE protected_event_id IN (SELECT event_id FROM joulemarks_sleep_clock_events)
    AND NOT EXISTS (
        SELECT 1 FROM system_samples AS boundary, system_samples AS protected
        WHERE boundary.id = retention_state.boundary_sample_id
            AND protected.id = retention_state.protected_sample_id
            AND boundary.id > protected.id
            AND (boundary.timestamp - protected.timestamp) - (boundary.uptime - protected.uptime) < -5);
DROP TABLE joulemarks_sleep_clock_events;
)sql";

constexpr const char* optimizeAction = "optimize enhanced history";

std::vector<std::int64_t> payloadRowIDs(Database& database)
{
    auto list = database.prepare("SELECT id FROM system_samples WHERE enhanced_payload IS NOT NULL;",
        "inspect enhanced history", optimizeAction);
    std::vector<std::int64_t> ids;
    while (list.next())
        ids.push_back(list.integer(0));
    return ids;
}

} // namespace

void mergeCanonicalApplications(Database& database)
{
    database.execute(canonicalApplicationsScript);
    database.execute(applicationAliasesScript);
    database.execute(moveAliasesScript);
}

// Files of the oldest versions may hold payloads as plain JSON; each is stored compressed when that
// is smaller. A payload that is already tagged, or that does not compress, stays as it is.
void recompressEnhancedPayloads(Database& database)
{
    auto ids = payloadRowIDs(database);
    if (ids.empty())
        return;
    auto select = database.prepare(
        "SELECT enhanced_payload FROM system_samples WHERE id = ?;", "read enhanced history", optimizeAction);
    auto update = database.prepare(
        "UPDATE system_samples SET enhanced_payload = ? WHERE id = ?;", optimizeAction, optimizeAction);
    for (std::int64_t id : ids) {
        select.reset();
        select.bind(1, id);
        if (!select.next())
            continue;
        auto payload = select.blob(0);
        if (payload.empty() || payload.size() > largestEnhancedPayload)
            throw TelemetryStoreError::operationFailed("validate enhanced history");
        if (dataHasPrefix(payload, enhancedPayloadMagic))
            continue;
        auto tagged = compressedEnhancedPayload(payload);
        if (!tagged)
            continue;
        update.reset();
        update.bindAll(Blob {&*tagged}, id);
        update.run();
    }
}

void repairSleepClockEvents(Database& database)
{
    database.execute(sleepClockRepairScript);
}

} // namespace jm
