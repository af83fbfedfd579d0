#pragma once

#include "base/UniqueFd.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace jm::platform {
class BusServer;
}

namespace jm::helper {

// The helper's one event loop: its bus connection, work handed over from other threads, three
// timers, one more descriptor and the termination signal, all on the thread that calls `run`. It
// sleeps until one of them has something; nothing wakes it on a schedule. Each turn handles a
// bounded share of the bus's input, so that callers, however many and however fast, never hold
// up the signal, the timer or the replies handed over.
class HelperLoop {
public:
    HelperLoop();
    HelperLoop(const HelperLoop&) = delete;
    HelperLoop& operator=(const HelperLoop&) = delete;

    // False when its descriptors could not be made.
    bool isUsable() const;

    // Runs `task` on the loop's thread soon. Any thread.
    void post(std::function<void()> task);

    // The idle exit's timer, the one of the callers waiting for their turn, and the one of the
    // answers held back for callers who are not served.
    enum class Timer { idle, turn, turnedAway };
    static constexpr std::size_t timerCount = 3;

    // Runs `action` `after` from now, on the loop's thread, in place of any earlier action of that
    // timer. Call on the loop's thread.
    void armTimer(Timer timer, std::chrono::steady_clock::duration after, std::function<void()> action);

    // Calls `onTermination` on the loop's thread when SIGTERM arrives. The signal must already be
    // blocked in every thread of the process, so that nothing else reacts to it.
    bool watchTermination(std::function<void()> onTermination);

    // Calls `onReadable` on the loop's thread whenever `descriptor` is readable; it must read
    // what is there. One descriptor at most; call before `run`.
    void watchReadable(int descriptor, std::function<void()> onReadable);

    // Bus messages handled in one turn, at most.
    static constexpr std::size_t messagesPerTurn = 32;

    // Ends `run` with `status` once the current step is done. Call on the loop's thread.
    void stop(int status);

    // Serves until `stop`; ends with status 0 when the bus connection goes.
    int run(platform::BusServer& bus);

private:
    void runPosted();
    void fireTimer(Timer timer);
    void takeTermination();

    struct TimerSlot {
        UniqueFd fd;
        std::function<void()> action;
    };

    UniqueFd wake_;
    TimerSlot timers_[timerCount];
    UniqueFd termination_;
    std::mutex lock_;
    std::deque<std::function<void()>> posted_;
    std::function<void()> onTermination_;
    int watched_ = -1;
    std::function<void()> onReadable_;
    bool stopped_ = false;
    int status_ = 0;
};

} // namespace jm::helper
