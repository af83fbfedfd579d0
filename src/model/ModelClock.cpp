/*
 * Puts the model on the machine's boot clock: uptime and waits are forwarded to the platform's
 * reading and to sleepFor, with one shared instance for callers.
 */
#include "model/ModelClock.h"

#include "model/ModelTasks.h"
#include "platform/Clock.h"

namespace jm {

namespace {

class BoottimeClock final : public ModelClock {
public:
    double uptime() const override { return platform::uptimeSeconds(); }
    QCoro::Task<> sleep(double seconds, std::stop_token token) override
    {
        return sleepFor(seconds, std::move(token));
    }
};

} // namespace

std::shared_ptr<ModelClock> ModelClock::boottime()
{
    static const auto clock = std::make_shared<BoottimeClock>();
    return clock;
}

} // namespace jm
