#pragma once

#include "base/UniqueFd.h"
#include "platform/session/RaiseChannel.h"

#include <optional>
#include <string>

namespace jm::platform {

// The private history has exactly one writer: before the window opens, the program secures the
// history folder and takes an exclusive lock on a lock file in it, which it holds until it ends. A
// second copy finds the lock taken, asks the running copy to come to the front and ends.

inline constexpr const char* historyFolderName = "Joulemarks";
inline constexpr const char* historyLockFileName = "Joulemarks.lock";
inline constexpr const char* historyDatabaseName = "Joulemarks.sqlite";

// The sentences a window shows when the history cannot be secured.
inline constexpr const char* historyFolderFailure = "Joulemarks could not access its private history folder. "
                                                    "Close this window and reopen the app to retry.";
inline constexpr const char* historyLockFileFailure
    = "Joulemarks could not secure exclusive access to history. Close other Joulemarks copies and reopen the "
      "app.";
inline constexpr const char* historyLockFailure = "Joulemarks could not secure exclusive access to history. "
                                                  "Close this window and reopen the app to retry.";

// Opens and checks one lock file without locking it: created with mode 0600 when missing, never
// through a symbolic link, and kept only when it is a regular file of the effective user's with a
// single link, whose mode is then narrowed to 0600. A named pipe opens without blocking and is
// refused by the same check. Returns the descriptor, or -1 after closing whatever it opened.
int openExclusiveLockFile(const std::string& path);

// The result of securing the history, without any process-wide state.
struct HistoryAccess {
    enum class Outcome {
        locked, // the lock is held through `lock`
        heldElsewhere, // another process holds the lock
        failed, // `failureMessage` says why
    };
    Outcome outcome = Outcome::failed;
    UniqueFd lock;
    std::optional<std::string> failureMessage;
};

// Creates the history folder "Joulemarks" (mode 0700, intermediate folders 0700) in
// `applicationSupport`, keeping the mode of one that exists, opens its lock file and tries the lock
// without waiting. None for `applicationSupport` means no such folder is known.
HistoryAccess secureHistoryAccess(const std::optional<std::string>& applicationSupport);

// What the program's entry calls once, before any window: secures the history in this user's
// Application Support folder. False only when another process holds the lock; that copy has then
// been asked to raise its windows through the raise channel. True in every other case: when the
// history was secured, the lock's descriptor stays open for the life of the process and this copy
// listens on the raise channel (see `historyRaiseListener`); when it was not,
// `historyAccessFailureMessage` holds the sentence the window shows.
bool acquireHistoryAccess();

// The sentence recorded by `acquireHistoryAccess`; none while nothing failed.
const std::optional<std::string>& historyAccessFailureMessage();

// The raise channel that the lock holder listens on; null when it holds no lock or the channel
// could not be set up (a second copy then cannot raise this one, and nothing else is lost).
RaiseListener* historyRaiseListener();

// The history database's path in `applicationSupport` (created when missing): creates the history
// folder when missing and sets its mode to 0700, narrowing one that was wider. Throws
// std::system_error when a step fails, and when no Application Support folder is known.
std::string historyDatabasePath(const std::optional<std::string>& applicationSupport);

// The same for this user's Application Support folder.
std::string historyDatabasePath();

} // namespace jm::platform
