#include "base/UniqueFd.h"
#include "platform/session/HistoryAccess.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureFolder.h"
#include "verification/VerificationError.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jm::CoreVerifier {
namespace {

namespace fs = std::filesystem;

UniqueFd openLock(const fs::path& path)
{
    return UniqueFd(platform::openExclusiveLockFile(path.string()));
}

// An empty lock file that a careless earlier copy left readable by everyone.
void writePublicLock(const fs::path& path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Could not write " + path.string());
    file.close();
    fs::permissions(path, fs::perms(0644), fs::perm_options::replace);
}

// Each impostor in the lock's place must be refused by the opener itself.
void requireRefused(const fs::path& path, const char* sentence)
{
    UniqueFd impostor = openLock(path);
    require(!impostor, sentence);
}

} // namespace

// The single-instance lock against the real file system, in a private folder of its own: never the
// real history lock, so a running copy of the application is not disturbed.
void verifyHistoryLockSafety()
{
    FixtureFolder folder(FixtureKind::lock);
    const fs::path lock = folder.file("history.lock");
    writePublicLock(lock);

    UniqueFd first = openLock(lock);
    require(bool(first), "A private regular history lock could not be opened.");
    struct stat status { };
    require(::fstat(first.get(), &status) == 0 && (status.st_mode & 0777) == 0600,
        "An existing history lock retained public permissions.");
    require(
        ::flock(first.get(), LOCK_EX | LOCK_NB) == 0, "The first history writer could not lock its file.");

    {
        UniqueFd second = openLock(lock);
        require(bool(second), "The second lock descriptor could not be opened for an exclusivity check.");
        bool locked = ::flock(second.get(), LOCK_EX | LOCK_NB) == 0;
        int error = errno;
        second.reset();
        require(!locked && error == EWOULDBLOCK, "Two history writers acquired the same exclusive lock.");
    }

    const fs::path redirect = folder.file("redirect.lock");
    fs::create_symlink(lock, redirect);
    requireRefused(redirect, "A symbolic history lock was followed.");

    const fs::path shared = folder.file("shared.lock");
    require(::link(lock.c_str(), shared.c_str()) == 0, "A hard-link fixture could not be created.");
    requireRefused(shared, "A shared hard-link lock was trusted.");

    const fs::path pipe = folder.file("pipe.lock");
    require(::mkfifo(pipe.c_str(), 0600) == 0, "A named-pipe fixture could not be created.");
    requireRefused(pipe, "A named pipe was accepted as a history lock.");
}

} // namespace jm::CoreVerifier
