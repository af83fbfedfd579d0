#pragma once

#include <QCoroTask>

#include <memory>
#include <stop_token>

namespace jm {

// The clock of the model's uptime and its waits. The model runs on the boot clock, which keeps
// counting through suspend, so a wait that spans a sleep of the machine ends when it is due rather
// than late. Tests hand the model a clock of their own, so that minutes of schedule pass at once.
class ModelClock {
public:
    virtual ~ModelClock() = default;

    // Seconds since boot.
    virtual double uptime() const = 0;

    // Resumes on the main thread once `seconds` have passed on this clock: the deadline has always
    // passed when it resumes. Raises CancellationError when the token asks to stop first.
    virtual QCoro::Task<> sleep(double seconds, std::stop_token token) = 0;

    // The machine's boot clock; one for the whole program.
    static std::shared_ptr<ModelClock> boottime();
};

} // namespace jm
