/*
 * Writes history databases at older schema versions, opens them through `TelemetryStore`, whose
 * constructor upgrades them to version 10, and reads the outcome back over separate raw
 * connections. Each `OldHistory` lives in an inner scope or a helper, so its connection is gone
 * before the store opens the same file. The suites for the single steps run at the last version a
 * step still changes and at the one after it, where the data must come through untouched. The
 * final two tests make an upgrade fail partway and compare the file's bytes and rows with copies
 * taken beforehand.
 */
#include "store/EnhancedPayload.h"
#include "store/TelemetryStore.h"

#include "store/StoreFixture.h"
#include "store/schema/HistoryFile.h"
#include "store/schema/SnapshotFixture.h"

#include "base/Cancellation.h"

#include <gtest/gtest.h>

#include <random>
#include <stop_token>
#include <tuple>

namespace jm::testing {
namespace {

namespace fs = std::filesystem;

using AppRow = std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>,
    std::optional<std::string>>;

// Rows come back in rowid order, so comparing two results also checks that an upgrade neither
// dropped, added nor reordered rows. The two bundle columns stay optional so that NULL can be told
// from text.
std::vector<AppRow> appRows(const fs::path& path)
{
    auto database = openRawDatabase(path);
    auto rows = database->prepare(
        "SELECT sample_id, app_key, name, bundle_id, bundle_path FROM app_samples ORDER BY rowid;", "test");
    std::vector<AppRow> result;
    while (rows.next())
        result.emplace_back(
            rows.integer(0), rows.text(1), rows.text(2), rows.optionalText(3), rows.optionalText(4));
    return result;
}

std::vector<std::string> textColumn(const fs::path& path, const std::string& sql)
{
    auto database = openRawDatabase(path);
    auto rows = database->prepare(sql, "test");
    std::vector<std::string> result;
    while (rows.next())
        result.push_back(rows.text(0));
    return result;
}

// A missing row and a NULL payload both give `nullopt`, while an empty blob gives an engaged,
// empty vector. The bytes are copied out before the query and its connection go out of scope.
std::optional<std::vector<std::uint8_t>> storedPayload(const fs::path& path, std::int64_t id)
{
    auto database = openRawDatabase(path);
    auto query = database->query("SELECT enhanced_payload FROM system_samples WHERE id = ?;", "test", id);
    if (!query.next() || query.isNull(0))
        return std::nullopt;
    auto bytes = query.blob(0);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> randomBytes(std::size_t count)
{
    // The fixed seed yields the same sequence on each run, and the cast keeps the low 8 bits of
    // each output. Such bytes have no repetition to exploit, so a compressed form cannot come out
    // smaller.
    std::mt19937 generator(11);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = std::uint8_t(generator());
    return bytes;
}

// Constructing the store is what runs the upgrade; an exception from it passes straight to the
// caller. The store is destroyed on return, so later reads see the file with no store open on it.
void openStore(const fs::path& path)
{
    TelemetryStore store(path);
}

class MigrationTest : public StoreTest {
protected:
    // A second database beside `databasePath`, created at the current version to serve as the
    // reference schema. The initializer runs after the base class is built, so `folder` is already
    // set.
    fs::path freshPath = folder / "Fresh.sqlite";
};

// ---- the sleep-clock repair -----------------------------------------------------------------

class SleepRepairTest : public MigrationTest, public ::testing::WithParamInterface<int> { };

// Two clock jumps are recorded with the same event type. The forward one is really a sleep and
// must be rewritten; the backward one is a genuine clock change and must survive with its mark and
// protections.
TEST_P(SleepRepairTest, SleepRecordedAsAClockChangeBecomesAGapBeforeVersion10)
{
    {
        OldHistory history(databasePath, GetParam());
        history.sample(1, 1000, 100);
        history.sample(2, 4600, 160); // 3600 s of wall time over 60 s of uptime: a sleep
        history.sample(3, 4630, 190);
        history.sample(4, 4690, 4490); // 4240 s less wall time than uptime: the clock went back
        history.sample(5, 4720, 4520);
        history.event(1, 4600, 160, "clockChange", "Clock changed");
        history.event(2, 4690, 4490, "clockChange", "Clock changed");
        history.event(3, 1000, 100, "sleep", "Sleep");
        // Each delta is wall time minus uptime since the previous sample: 3600 - 60 = 3540 for
        // sample 2 and 60 - 4300 = -4240 for sample 4. Among the protections, 1 to 2 spans the
        // sleep, 2 to 3 is an ordinary 30 s step that merely names event 1, and 3 to 4 and 3 to 5
        // both cross the backward change.
        history.execute(
            "INSERT INTO retention_clock_marks (sample_id, event_id, delta) VALUES "
            "(2, 1, 3540), (4, 2, -4240);"
            "INSERT INTO retention_state (boundary_sample_id, protected_sample_id, protected_event_id) "
            "VALUES (2, 1, 1), (3, 2, 1), (4, 3, 2), (5, 3, 1);");
    }
    openStore(databasePath);

    // A file already at version 10 is the control: it holds the same rows, and the expectations
    // below then list them as they were written.
    bool repaired = GetParam() < 10;
    EXPECT_EQ(integerResult(databasePath, "PRAGMA user_version;"), 10);
    EXPECT_EQ(textColumn(
                  databasePath, "SELECT id || ' ' || type || ' ' || detail FROM session_events ORDER BY id;"),
        (std::vector<std::string> {
            repaired ? "1 telemetryGap Sampling paused" : "1 clockChange Clock changed",
            "2 clockChange Clock changed", "3 sleep Sleep"}));
    // The mark of sample 2 goes together with the event that was converted; the negative one of
    // sample 4 stays.
    EXPECT_EQ(textColumn(databasePath, "SELECT sample_id FROM retention_clock_marks ORDER BY sample_id;"),
        (repaired ? std::vector<std::string> {"4"} : std::vector<std::string> {"2", "4"}));
    // The sleep-shaped protection and the one resting only on the converted event go; the two
    // across the backward change stay, whatever event they name.
    EXPECT_EQ(textColumn(databasePath, "SELECT boundary_sample_id FROM retention_state ORDER BY 1;"),
        (repaired ? std::vector<std::string> {"4", "5"} : std::vector<std::string> {"2", "3", "4", "5"}));
}

// Version 9 is the last one the repair applies to, 10 the current one.
INSTANTIATE_TEST_SUITE_P(Versions, SleepRepairTest, ::testing::Values(9, 10));

// ---- the canonical-application merge --------------------------------------------------------

class MergeTest : public MigrationTest, public ::testing::WithParamInterface<int> { };

// Rows whose key stands for something inside an application bundle take over that application's
// key, name and bundle fields. The data also holds two kinds of row that must keep their own key:
// a plug-in bundle, and a helper inside a bundle that two keys claim.
TEST_P(MergeTest, AliasesInsideAnApplicationMoveToItsKeyUpToVersion7)
{
    const std::string editor = "/Applications/Editor.app";
    const std::string dual = "/Applications/Dual.app";
    {
        OldHistory history(databasePath, GetParam());
        history.sample(1, 1000, 100);
        history.sample(2, 1030, 130);
        // The row that did work speaks for the application, though a newer idle row exists.
        history.app(1, 1000, "com.example.Editor", "Editor", "com.example.Editor", editor, 2, 3);
        history.app(2, 1030, "com.example.Editor", "Editor (idle)", "com.example.Editor", editor, 0, 0);
        history.app(1, 1000, "com.example.Editor.Helper", "Editor Helper", "com.example.Editor.Helper",
            editor + "/Contents/Frameworks/Helper.app");
        history.app(
            2, 1030, editor + "/Contents/MacOS/tool", "tool", std::nullopt, editor + "/Contents/MacOS/tool");
        // This path also lies inside Editor.app, yet the row is expected to keep its key, so a
        // shared path prefix alone must not trigger the merge.
        history.app(2, 1030, "com.example.EditorTools", "Editor Tools", "com.example.EditorTools",
            editor + "/Contents/PlugIns/Tools.bundle");
        // Both keys name the same bundle path, which leaves no single owner for the helper below
        // it. The helper therefore stays as it is.
        history.app(1, 1000, "com.a.Dual", "Dual", "com.a.Dual", dual);
        history.app(2, 1030, "com.b.Dual", "Dual", "com.b.Dual", dual);
        history.app(
            2, 1030, "com.a.Dual.Helper", "Dual Helper", "com.a.Dual.Helper", dual + "/Contents/Helper.app");
        // The rising process identifiers give the later query a stable order, so each expected key
        // can be matched to the row written here.
        history.process(1, 1000, "com.example.Editor.Helper", 501);
        history.process(2, 1030, editor + "/Contents/MacOS/tool", 502);
        history.process(2, 1030, "com.example.EditorTools", 503);
        history.process(2, 1030, "com.a.Dual.Helper", 504);
    }
    // Taken before the store touches the file. From version 8 on, the rows must equal this copy
    // exactly.
    auto before = appRows(databasePath);
    openStore(databasePath);

    if (GetParam() > 7) {
        EXPECT_EQ(appRows(databasePath), before);
        return;
    }
    using Text = std::optional<std::string>;
    // Rows are renamed in place, not collapsed: sample 1 ends up with two rows under
    // com.example.Editor, the original and the former helper. The former tool row belongs to
    // sample 2 but is named "Editor", not "Editor (idle)", because the name comes from the row
    // that did work and not from the one in the same sample.
    EXPECT_EQ(appRows(databasePath),
        (std::vector<AppRow> {
            {1, "com.example.Editor", "Editor", Text("com.example.Editor"), Text(editor)},
            {2, "com.example.Editor", "Editor (idle)", Text("com.example.Editor"), Text(editor)},
            {1, "com.example.Editor", "Editor", Text("com.example.Editor"), Text(editor)},
            {2, "com.example.Editor", "Editor", Text("com.example.Editor"), Text(editor)},
            {2, "com.example.EditorTools", "Editor Tools", Text("com.example.EditorTools"),
                Text(editor + "/Contents/PlugIns/Tools.bundle")},
            {1, "com.a.Dual", "Dual", Text("com.a.Dual"), Text(dual)},
            {2, "com.b.Dual", "Dual", Text("com.b.Dual"), Text(dual)},
            {2, "com.a.Dual.Helper", "Dual Helper", Text("com.a.Dual.Helper"),
                Text(dual + "/Contents/Helper.app")},
        }));
    // Process rows must follow their application: 501 and 502 move to the editor's key, 503 and
    // 504 keep theirs. Otherwise they would point at keys that no longer have an application row.
    EXPECT_EQ(textColumn(databasePath, "SELECT app_key FROM process_samples ORDER BY pid;"),
        (std::vector<std::string> {
            "com.example.Editor", "com.example.Editor", "com.example.EditorTools", "com.a.Dual.Helper"}));
}

// Version 7 is the last one whose rows are merged; 8 must pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Versions, MergeTest, ::testing::Values(7, 8));

// ---- the payload recompression --------------------------------------------------------------

class RecompressionTest : public MigrationTest, public ::testing::WithParamInterface<int> { };

// Four payloads cover the possible outcomes: one that shrinks, one that cannot, one that already
// carries the tag, and none at all.
TEST_P(RecompressionTest, PlainPayloadsAreCompressedWhenSmallerUpToVersion3)
{
    auto snapshot = snapshotWithRecords(400);
    auto json = plainJsonOf(snapshot);
    // Guards the fixture: the bound of a quarter of the size checked later says little unless the
    // JSON is large and repetitive.
    ASSERT_GT(json.size(), 100000u);
    auto incompressible = randomBytes(2000);
    // The tag is followed by plain JSON, not by a compressed stream, so this blob could not be
    // decoded. It has to come through byte for byte, which means the tag is enough for the upgrade
    // to leave a payload alone.
    std::vector<std::uint8_t> alreadyTagged(enhancedPayloadMagic.begin(), enhancedPayloadMagic.end());
    alreadyTagged.insert(alreadyTagged.end(), json.begin(), json.end());
    {
        OldHistory history(databasePath, GetParam());
        history.sample(1, 1000, 100, json);
        history.sample(2, 1030, 130, incompressible);
        history.sample(3, 1060, 160, alreadyTagged);
        history.sample(4, 1090, 190);
    }
    openStore(databasePath);

    auto first = storedPayload(databasePath, 1);
    ASSERT_TRUE(first);
    // Decoding must return an equal snapshot, so the upgrade may change the form of a payload but
    // not its content. Equality holds because the fixture sets no verified process starts, which
    // the stored form does not carry.
    if (GetParam() <= 3) {
        EXPECT_TRUE(dataHasPrefix(*first, enhancedPayloadMagic));
        EXPECT_LT(first->size(), json.size() / 4);
        EXPECT_EQ(decodeEnhancedPayload(*first), snapshot);
    } else {
        EXPECT_EQ(*first, json);
    }
    // The random bytes are not JSON either, and still the upgrade must succeed and keep them. NULL
    // must stay NULL and not turn into an empty blob.
    EXPECT_EQ(storedPayload(databasePath, 2), incompressible);
    EXPECT_EQ(storedPayload(databasePath, 3), alreadyTagged);
    EXPECT_EQ(storedPayload(databasePath, 4), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Versions, RecompressionTest, ::testing::Values(3, 4));

// ---- the schema an upgraded file ends with ----------------------------------------------------

class UpgradedSchemaTest : public MigrationTest, public ::testing::WithParamInterface<int> { };

// Whatever version a file starts from, it must end with the schema of a new file, with its rows
// intact and with sensible values in the columns that were added on the way.
TEST_P(UpgradedSchemaTest, MatchesANewFileAndKeepsEveryRow)
{
    openStore(freshPath);
    {
        OldHistory history(databasePath, GetParam());
        history.sample(1, 1000, 100);
        history.app(
            1, 1000, "com.example.Editor", "Editor", "com.example.Editor", "/Applications/Editor.app");
        history.process(1, 1000, "com.example.Editor", 501);
        history.event(1, 1000, 100, "launch", "");
    }
    // Widens the mode to 0744 so that the check further down proves that opening the store narrows
    // it to 0600.
    fs::permissions(databasePath, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    openStore(databasePath);

    // A new file declares the model version with no default; one that lacked the column got it
    // with the first version as its default.
    auto expected = schemaShape(freshPath);
    // The `erase` must report exactly one removal. That confirms the new file really declares the
    // column without a default before the expectation is swapped for the upgraded form.
    if (GetParam() <= 3) {
        ASSERT_EQ(expected.erase("app_samples.model_version INTEGER notnull=1 default=none pk=0"), 1u);
        expected.insert("app_samples.model_version INTEGER notnull=1 default=1 pk=0");
    }
    EXPECT_EQ(schemaShape(databasePath), expected);
    EXPECT_EQ(integerResult(databasePath, "PRAGMA user_version;"), 10);
    // With one row in each table, a count of 1 proves two things at once: the row survived, and
    // its column holds the expected value.
    EXPECT_EQ(
        integerResult(databasePath, "SELECT COUNT(*) FROM system_samples WHERE monotonic_clock = 0;"), 1);
    EXPECT_EQ(
        integerResult(databasePath, "SELECT COUNT(*) FROM session_events WHERE monotonic_clock = 0;"), 1);
    EXPECT_EQ(integerResult(databasePath, "SELECT model_version FROM app_samples;"), 1);
    EXPECT_EQ(
        integerResult(databasePath, "SELECT COUNT(*) FROM process_samples WHERE is_terminated = 0;"), 1);
    EXPECT_EQ(fs::status(databasePath).permissions() & fs::perms::mask,
        fs::perms::owner_read | fs::perms::owner_write);

    // A second open of the upgraded file changes nothing.
    auto contents = historyContents(databasePath);
    openStore(databasePath);
    EXPECT_EQ(historyContents(databasePath), contents);
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradedSchemaTest, ::testing::Values(3, 7, 9));

// ---- a failure midway -------------------------------------------------------------------------

// Cancels the opening task from inside SQLite when the recompression writes its second payload, so
// the failure lands with the column additions, the merge and one rewritten payload already done.
std::stop_source* cancelOnSecondRewrite = nullptr;
// Shared with the trace callback through globals because SQLite's auto-extension hook takes a bare
// function pointer, with no room for test state. The test resets the count before it registers the
// hook.
int rewrites = 0;

// SQLite calls this as a statement starts to run, with the SQL text as the last argument for this
// event type. A prepared statement reports again on each run, so the count is of rows rewritten,
// not of statements prepared.
int traceStatement(unsigned, void*, void*, void* sql)
{
    // The order of the conditions matters: the count moves only for payload updates, and the stop
    // is requested exactly at the second. A third update would still be counted, which lets the
    // test see whether one was started.
    if (std::string_view(static_cast<const char*>(sql))
            .starts_with("UPDATE system_samples SET enhanced_payload")
        && ++rewrites == 2 && cancelOnSecondRewrite)
        cancelOnSecondRewrite->request_stop();
    return 0;
}

// Has the form of an extension entry point, which SQLite runs for each new connection. That is how
// the test reaches the connection the store opens for itself. Returning an error here would make
// that open fail.
int traceEveryConnection(sqlite3* database, const char**, const void*)
{
    sqlite3_trace_v2(database, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return SQLITE_OK;
}

class FailedMigrationTest : public MigrationTest {
protected:
    // Gives each step of the upgrade something to do: four compressible payloads, a jump of 3600 s
    // of wall time over 60 s of uptime recorded as a clock change, and a tool row inside
    // Editor.app. Passing `nullopt` leaves sample 5 without a payload, while an empty vector
    // stores a blob that cannot be read.
    void writeVersion3History(const std::optional<std::vector<std::uint8_t>>& lastPayload)
    {
        auto json = plainJsonOf(snapshotWithRecords(200));
        OldHistory history(databasePath, 3);
        // Four payloads leave two still to be written when the second rewrite asks for the stop,
        // so the cancellation falls in the middle of the step and not at its end.
        for (int id = 1; id <= 4; ++id)
            history.sample(id, 1000 + 30 * id, 100 + 30 * id, json);
        history.sample(5, 1150, 250, lastPayload);
        history.sample(6, 4750, 310);
        history.event(1, 4750, 310, "clockChange", "Clock changed");
        history.app(
            1, 1030, "com.example.Editor", "Editor", "com.example.Editor", "/Applications/Editor.app");
        history.app(2, 1060, "/Applications/Editor.app/Contents/MacOS/tool", "tool", std::nullopt,
            "/Applications/Editor.app/Contents/MacOS/tool");
    }
};

TEST_F(FailedMigrationTest, CancellationDuringRecompressionLeavesTheFileAsItWas)
{
    writeVersion3History(std::nullopt);
    // Both copies are taken once the writer is closed and before the hook is registered, so they
    // show the version 3 file at rest.
    auto bytes = fileBytes(databasePath);
    auto contents = historyContents(databasePath);

    std::stop_source stop;
    cancelOnSecondRewrite = &stop;
    rewrites = 0;
    // Registration holds for the whole process, so it comes after the pointer and the count are
    // set; the first connection opened from here on is traced.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceEveryConnection));
    bool cancelled = false;
    try {
        // Makes the token visible to the open as that of the current task. Declared inside the
        // `try`, the scope has ended by the time the handler runs.
        CurrentTask::Scope scope(stop.get_token());
        openStore(databasePath);
    } catch (const CancellationError&) {
        cancelled = true;
    }
    // Withdrawn before the checks below open connections of their own. The pointer is cleared as
    // well, since `stop` is a local that does not outlive the test.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&traceEveryConnection));
    cancelOnSecondRewrite = nullptr;

    EXPECT_TRUE(cancelled);
    // Exactly 2 shows that the request was noticed before a third payload was written.
    EXPECT_EQ(rewrites, 2);
    EXPECT_TRUE(fileBytes(databasePath) == bytes) << "the file's bytes changed";
    EXPECT_TRUE(historyContents(databasePath) == contents) << "the file's rows changed";
}

// An empty blob is not NULL, so the upgrade cannot skip it as a missing payload. It must refuse
// with the same error that decoding an empty payload gives, and undo whatever it had done by then.
TEST_F(FailedMigrationTest, UnreadablePayloadLeavesTheFileAsItWas)
{
    writeVersion3History(std::vector<std::uint8_t> {});
    auto bytes = fileBytes(databasePath);
    auto contents = historyContents(databasePath);

    try {
        openStore(databasePath);
        // Reached only if the open returned normally; it records a failure without throwing, so
        // the comparisons below still run.
        ADD_FAILURE() << "the open succeeded";
    } catch (const TelemetryStoreError& error) {
        EXPECT_EQ(error, TelemetryStoreError::operationFailed("validate enhanced history"));
    }
    EXPECT_TRUE(fileBytes(databasePath) == bytes) << "the file's bytes changed";
    EXPECT_TRUE(historyContents(databasePath) == contents) << "the file's rows changed";
}

} // namespace
} // namespace jm::testing
