/*
 * Creates uniquely named private folders for checks and removes them again. The constructor joins
 * the private temporary folder, the kind's name and a new UUID, and the destructor deletes the
 * resulting tree.
 */
#include "verification/FixtureFolder.h"

#include "platform/session/PrivateFolder.h"

#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace jm::CoreVerifier {

std::string fixtureKindName(FixtureKind kind)
{
    switch (kind) {
    case FixtureKind::interaction:
        return "interaction";
    case FixtureKind::lock:
        return "lock";
    case FixtureKind::retention:
        return "retention";
    case FixtureKind::legacySleep:
        return "legacy-sleep";
    case FixtureKind::modelHistory:
        return "model-history";
    case FixtureKind::cpuHistory:
        return "cpu-history";
    case FixtureKind::coalition:
        return "coalition";
    case FixtureKind::verify:
        return "verify";
    case FixtureKind::ranges:
        return "ranges";
    case FixtureKind::identity:
        return "identity";
    case FixtureKind::drop:
        return "drop";
    case FixtureKind::gap:
        return "gap";
    case FixtureKind::futureSchema:
        return "future-schema";
    case FixtureKind::security:
        return "security";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "fixture";
}

void removeFixtureDirectory(const std::filesystem::path& folder)
{
    // The overload with an error code reports file-system failures without throwing, which the
    // destructor relies on: an exception leaving it would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::filesystem::path fixtureParentFolder()
{
    auto opening = platform::openPrivateTemporaryFolder();
    if (!opening.folder)
        throw std::runtime_error(opening.error);
    return opening.folder->path();
}

FixtureFolder::FixtureFolder(FixtureKind kind)
{
    // If anything below throws, the destructor does not run, so a folder that this object did not
    // create is never deleted by it.
    auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // For `FixtureKind::lock` the last component is "Joulemarks-lock-" followed by the upper-case
    // UUID.
    path_ = fixtureParentFolder() / ("Joulemarks-" + fixtureKindName(kind) + "-" + uuid);
    // Without intermediate folders, and never an existing one: the name is fresh.
    if (::mkdir(path_.c_str(), 0700) != 0)
        throw std::system_error(
            errno, std::generic_category(), "Could not create the fixture folder " + path_.string());
    // The umask can only narrow the mode; make sure it is exactly 0700.
    ::chmod(path_.c_str(), 0700);
}

FixtureFolder::~FixtureFolder()
{
    removeFixtureDirectory(path_);
}

} // namespace jm::CoreVerifier
