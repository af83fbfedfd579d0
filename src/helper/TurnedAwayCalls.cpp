#include "helper/TurnedAwayCalls.h"

#include <algorithm>

namespace jm::helper {
namespace {

// Held answers go out in small groups rather than one wakeup each.
constexpr std::chrono::milliseconds paceStep {10};

} // namespace

void TurnedAwayCalls::refuse(platform::BusCall call, const char* text)
{
    hold({std::move(call), text, true});
}

void TurnedAwayCalls::answerWithText(platform::BusCall call, const char* text)
{
    hold({std::move(call), text, false});
}

void TurnedAwayCalls::hold(Held held)
{
    // Dropped unanswered, which holds memory to a bound however long the flood lasts.
    if (held_.size() < mostHeld)
        held_.push_back(std::move(held));
}

void TurnedAwayCalls::forget(const std::string& sender)
{
    std::erase_if(held_, [&](const Held& held) { return held.call.sender() == sender; });
}

std::optional<std::chrono::steady_clock::duration> TurnedAwayCalls::answerDue(
    const std::function<bool()>& busKeepsUp)
{
    auto now = std::chrono::steady_clock::now();
    std::chrono::duration<double> since = now - refilled_;
    allowance_ = std::min<double>(burst, allowance_ + since.count() * perSecond);
    refilled_ = now;
    while (!held_.empty() && allowance_ >= 1 && busKeepsUp()) {
        auto& next = held_.front();
        if (next.refusal)
            next.call.refuse(next.text);
        else
            next.call.replyBytesAndText({}, next.text);
        held_.pop_front();
        allowance_ -= 1;
    }
    if (held_.empty())
        return std::nullopt;
    return paceStep;
}

} // namespace jm::helper
