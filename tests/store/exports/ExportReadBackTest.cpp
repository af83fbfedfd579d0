// The exported documents as another program sees them: written to files, then read back by Python's
// own json and csv modules, with quotes, line ends, formulas and non-Latin text in the names.

#include "store/ExportFile.h"
#include "store/ExportReport.h"
#include "store/StoreFixture.h"
#include "store/exports/ExportSnapshots.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

namespace jm::testing {
namespace {

// Runs a command and returns its exit status, with its output in `output`.
int run(const std::string& command, std::string& output)
{
    // The redirect sends error output down the same pipe, so a Python traceback ends up in
    // `output` and in the failure message of the caller's check.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    std::size_t count = 0;
    // Reads until end of file before `pclose` waits for the child, so a child with much to print
    // cannot block on a full pipe.
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    int status = ::pclose(pipe);
    // A child ended by a signal has no exit status, so it gives -1 just as a failed `popen` does,
    // and neither can pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::filesystem::path& path)
{
    // Inside single quotes the shell neither splits the path at spaces nor expands characters such
    // as `$`.
    return "'" + path.string() + "'";
}

DashboardSnapshot snapshotWithAwkwardNames()
{
    struct Named {
        const char* key;
        const char* name;
        const char* bundle;
    };
    // Each row strains one part of the writers: quotes with a comma, LF and CRLF inside a field, a
    // leading equals sign, a sign behind spaces or a no-break space, and a key with commas. The
    // last name also has a character above U+FFFF, which JSON escapes can only write as a
    // surrogate pair.
    const Named named[] {
        {"app.quotes", "Quote \"App\", Inc.", "org.example.quotes"},
        {"app.lines", "Line\nBreak\r\nApp", nullptr},
        {"app.formula", "=HYPERLINK(\"http://example.invalid/x\",\"y\")", "org.example/formula"},
        {"app.spaced", "   +cmd", nullptr},
        {"app.nbsp", "\u00a0-1", nullptr},
        {"key,with,commas",
            "\u00dcn\u00efc\u00f6d\u00e9 \u65e5\u672c\u8a9e \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac "
            "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430 \U0001f50b",
            nullptr},
    };
    std::vector<AppSummary> apps;
    for (const auto& entry : named) {
        auto app = exportedApp(entry.key, entry.name);
        if (entry.bundle)
            app.bundleIdentifier = entry.bundle;
        // Six shares of 0.125 add up to exactly 0.75 in binary, so `exportedSnapshot` leaves
        // exactly 0.25 unallocated.
        app.attributedShare = 0.125;
        // 18446744073709551615 does not fit a double, so a writer or reader that goes through
        // floating point would change its digits.
        app.wakeups = std::numeric_limits<std::uint64_t>::max();
        apps.push_back(app);
    }
    return exportedSnapshot(apps);
}

TEST(ExportReadBack, pythonReadsBothDocumentsAsWritten)
{
#ifndef JOULEMARKS_PYTHON3
    GTEST_SKIP() << "Skipped: python3 was not found when the build was configured, so the exports could "
                    "not be read back by Python's json and csv modules.";
#else
    // The interpreter path is fixed when the build is configured, so Python may have been removed
    // by the time the test runs.
    if (!std::filesystem::exists(JOULEMARKS_PYTHON3))
        GTEST_SKIP() << "Skipped: " JOULEMARKS_PYTHON3 " is missing, so the exports could not be read back.";

    auto snapshot = snapshotWithAwkwardNames();
    CurrentEvidenceByKey evidence;
    LiveStatesByKey states;
    for (const auto& app : snapshot.apps)
        states[app.key] = AppLiveState::background;
    // The last argument lies 300 seconds after the end of the snapshot's ten-minute range.
    auto documents = exportReport(snapshot, evidence, states, std::nullopt, 100, exportRangeStart + 900);

    TemporaryFolder folder;
    writeExportAtomically(documents.json, folder / "report.json");
    writeExportAtomically(documents.csv, folder / "summary.csv");

    std::string output;
    int status = run(std::string(JOULEMARKS_PYTHON3) + " " + quoted(JOULEMARKS_READ_BACK_SCRIPT) + " "
            + quoted(folder / "report.json") + " " + quoted(folder / "summary.csv"),
        output);
    EXPECT_EQ(status, 0) << output;
#endif
}

} // namespace
} // namespace jm::testing
