/*
 * Pairs a count of running activities with a generation number, so that an idle timer can tell
 * whether it is out of date. With count 1 and generation 5, an end arms the timer for 6; a start
 * then makes it 7, and `exitIfIdle(6)` does nothing.
 */
#include "helper/ConnectionLifetime.h"

namespace jm::helper {

ConnectionLifetime::ConnectionLifetime(std::function<void(std::uint64_t)> armIdleTimer)
    : armIdleTimer_(std::move(armIdleTimer))
{ }

void ConnectionLifetime::activityStarted()
{
    std::lock_guard guard(lock_);
    ++activeConnections_;
    ++generation_; // unsigned: wraps
}

void ConnectionLifetime::callTurnedAway()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        generation = ++generation_;
        if (activeConnections_ > 0)
            return;
    }
    // Called after the lock is released, so the callback may itself use this object; `lock_` is
    // not recursive.
    armIdleTimer_(generation);
}

void ConnectionLifetime::connectionEnded()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        std::int64_t left = activeConnections_ - 1;
        activeConnections_ = left < 0 ? 0 : left;
        generation = ++generation_;
        if (left > 0)
            return;
    }
    armIdleTimer_(generation);
}

bool ConnectionLifetime::exitIfIdle(std::uint64_t generation, const std::function<void()>& exitProcess)
{
    std::lock_guard guard(lock_);
    if (activeConnections_ != 0 || generation_ != generation)
        return false;
    exitProcess();
    return true;
}

} // namespace jm::helper
