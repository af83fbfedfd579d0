#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace jm::helper {

// Counts what keeps the helper alive: open client connections and running captures together.
// When the count reaches 0 the owner is asked to arm the idle timer for the generation of that
// moment; the timer's `exitIfIdle` ends the helper only when nothing has started or ended since.
// Every start and end raises the generation, so an earlier timer can never end the helper after a
// later activity. Thread-safe; the lock is held only for the counters (and across the exit).
class ConnectionLifetime {
public:
    // How long the helper lingers after its last connection and capture.
    static constexpr int idleSeconds = 3;

    // `armIdleTimer(generation)` may be called on any thread; its owner calls
    // `exitIfIdle(generation, …)` `idleSeconds` later.
    explicit ConnectionLifetime(std::function<void(std::uint64_t generation)> armIdleTimer);

    // One connection or capture begins.
    void activityStarted();
    // A call that is no activity of its own (refused, or answered busy) still shows that someone is
    // calling: while the count is 0 the idle exit waits for 3 quiet seconds again. A helper that
    // left while such calls kept coming would only be started again for the next of them.
    void callTurnedAway();
    // One ends; arms the idle timer when none is left. An extra end never takes the count below 0
    // (the helper arms its first timer that way at start-up).
    void connectionEnded();
    // Calls `exitProcess` with the lock held, so that nothing can start meanwhile, when the count is
    // 0 and the generation is still the one the timer was armed for. True when it did.
    bool exitIfIdle(std::uint64_t generation, const std::function<void()>& exitProcess);

private:
    std::mutex lock_;
    std::int64_t activeConnections_ = 0;
    std::uint64_t generation_ = 0;
    std::function<void(std::uint64_t)> armIdleTimer_;
};

} // namespace jm::helper
