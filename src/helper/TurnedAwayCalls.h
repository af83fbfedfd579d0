#pragma once

#include "platform/bus/BusServer.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace jm::helper {

// The answers to calls the helper does not serve: refusals, and the texts for a caller that
// already has its turn or whom the bus could not name. Anyone may keep as many calls in flight as
// the bus allows and send the next as soon as one is answered. Answered at once, such a flood keeps
// the bus daemon itself fully busy, and every approved caller's call and answer then waits behind
// it there, for seconds. So these answers go out at a steady pace: a burst at once, then at most
// `perSecond`, the rest in the order they came. And only while the bus daemon keeps up: it reads a
// small share of each connection's input in each turn of its own, so what the helper has written
// and the bus daemon not yet read is all in front of the next approved caller's answer. A bus
// daemon slowed by others' traffic takes a few dozen a second; written at the full pace, they
// would hold that caller's answer for many seconds. Beyond `mostHeld` a call gets no answer: its caller
// gives up on it by its own time limit, and until then it counts among the calls in progress that
// the bus daemon allows each connection.
//
// On the loop's thread only.
class TurnedAwayCalls {
public:
    static constexpr std::size_t burst = 64;
    static constexpr std::size_t perSecond = 1000;
    // As many calls as one user can keep in flight on the system bus (256 connections of 128
    // calls): one user's flood is held in full, not dropped.
    static constexpr std::size_t mostHeld = 32768;

    // Queues the access-denied error `text`, or the reply that carries no sample and `text`.
    void refuse(platform::BusCall call, const char* text);
    void answerWithText(platform::BusCall call, const char* text);

    // Drops, unanswered, what is held for a caller whose connection has gone: nobody would read it,
    // and it would hold up the answers to those still waiting.
    void forget(const std::string& sender);

    // Sends what the pace allows now, for as long as `busKeepsUp` says so. The time after which to
    // call again, or none when nothing is held.
    std::optional<std::chrono::steady_clock::duration> answerDue(const std::function<bool()>& busKeepsUp);

    bool empty() const { return held_.empty(); }

private:
    struct Held {
        platform::BusCall call;
        const char* text;
        bool refusal;
    };
    void hold(Held held);

    std::deque<Held> held_;
    double allowance_ = burst;
    std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
};

} // namespace jm::helper
