#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FileBytes.h"
#include "verification/FixtureConnection.h"
#include "verification/FixtureDatabase.h"
#include "verification/FixtureFolder.h"
#include "verification/VerificationError.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

// The history store fails safe on foreign and hostile files: a history from a newer schema is
// refused before anything in it changes; a history path that is a symbolic link is refused and its
// target left alone; an export replaces a link at its destination instead of writing through it and
// stays the owner's alone; and no exported label can start a spreadsheet formula.
namespace jm::CoreVerifier {
namespace {

// Any error of the open counts as a refusal; the store is released at once when it opens.
bool storeOpens(const std::filesystem::path& path)
{
    try {
        TelemetryStore store(path);
        return true;
    } catch (...) {
        return false;
    }
}

// The mode bits of the item itself, never of what a link points to.
mode_t permissionsOf(const std::filesystem::path& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not inspect " + path.string());
    return status.st_mode & 07777;
}

// Texts a spreadsheet would read as a formula, also behind white space, line ends and control
// characters.
constexpr std::array<std::string_view, 7> formulaProbes {
    "=formula()", " +formula()", "\u00A0@formula()", "\tformula", "\rformula", "\nformula", "-formula"};
constexpr std::string_view guardedPrefix = "\"'";
constexpr std::string_view ordinaryLabel = "Normal, \"App\"";
constexpr std::string_view ordinaryField = "\"Normal, \"\"App\"\"\"";

void requireFormulaGuard()
{
    for (std::string_view probe : formulaProbes) {
        require(TelemetryStore::csvField(probe).starts_with(guardedPrefix),
            "An exported label could become a spreadsheet formula.");
    }
    require(TelemetryStore::csvField(ordinaryLabel) == ordinaryField,
        "CSV protection changed an ordinary app name.");
}

} // namespace

void verifyFutureSchemaRefusal()
{
    FixtureFolder folder(FixtureKind::futureSchema);
    const auto database = folder.file("future.sqlite");
    FixtureConnection fixture = openFixtureConnection(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
        "A future-schema fixture could not be created.");
    require(sqlite3_exec(fixture.get(), "PRAGMA user_version = 999;", nullptr, nullptr, nullptr) == SQLITE_OK,
        "A future-schema fixture could not be initialized.");
    const std::string before = readJournalMode(fixture.get());

    require(!storeOpens(database), "A future database schema was silently downgraded.");
    // The fixture's own connection keeps the mode it last saw; a fresh one reads it from the file.
    FixtureConnection fresh = openFixtureConnection(
        database, SQLITE_OPEN_READWRITE, "The future-schema journal mode could not be inspected.");
    require(readJournalMode(fresh.get()) == before,
        "Opening a future database changed its journal mode before refusing it.");
}

void verifyFileSecurity()
{
    FixtureFolder folder(FixtureKind::security);
    const auto target = folder.file("target.sqlite");
    const auto linked = folder.file("linked.sqlite");
    const auto exportPath = folder.file("export.csv");

    {
        TelemetryStore created(target);
    }
    const std::string initial = readFileBytes(target);

    std::filesystem::create_symlink(target, linked);
    require(!storeOpens(linked), "History followed a symbolic link.");
    require(readFileBytes(target) == initial, "Rejected history changed its linked target.");

    std::filesystem::create_symlink(target, exportPath);
    constexpr std::string_view payload = "private export";
    TelemetryStore::writeExportAtomically(payload, exportPath);
    const std::string exported = readFileBytes(exportPath);
    const std::string targetAfter = readFileBytes(target);
    const auto mode = permissionsOf(exportPath);
    require(exported == payload && targetAfter == initial, "Atomic export followed a destination link.");
    require(mode == 0600, "An export is readable by another local user.");

    requireFormulaGuard();
}

} // namespace jm::CoreVerifier
