/*
 * Polls the model's published state until a condition holds, and throws the caller's message if it
 * does not in time. The named waits just pick a condition and return the general wait's task
 * unchanged, so polling and timeout live in one loop.
 */
#include "verification/ModelPolls.h"

#include "model/JoulemarksModel.h"
#include "model/ModelTasks.h"
#include "platform/Clock.h"
#include "verification/VerificationError.h"

#include <functional>

namespace jm::CoreVerifier {

// The message and the condition are taken by value because a coroutine keeps its parameters in its
// own frame, past the return of the wait that built the lambda. The model is held by reference and
// must outlive the task.
QCoro::Task<> awaitModelState(std::string failure, const JoulemarksModel& model,
    std::function<bool(const JoulemarksModel::Published&)> settled)
{
    const double deadline = platform::uptimeSeconds() + 5.0;
    while (!settled(model.published())) {
        // The state is tested before the clock, so one that settles during the last sleep still
        // passes.
        if (platform::uptimeSeconds() >= deadline)
            fail(failure);
        co_await sleepFor(0.010, {});
    }
}

QCoro::Task<> awaitDetailQuerySettled(std::string failure, const JoulemarksModel& model)
{
    return awaitModelState(std::move(failure), model, [](const JoulemarksModel::Published& state) {
        return !state.dashboardLoading && !state.selectedDetailsLoading
            && state.selectedDetailsMessage.has_value();
    });
}

QCoro::Task<> awaitProcessEvidenceRecovered(std::string failure, const JoulemarksModel& model)
{
    return awaitModelState(std::move(failure), model, [](const JoulemarksModel::Published& state) {
        return !state.selectedDetailsLoading && !state.selectedDetailsMessage
            && state.selectedProcesses.size() == 20;
    });
}

QCoro::Task<> awaitDashboardRetryState(std::string failure, const JoulemarksModel& model)
{
    return awaitModelState(std::move(failure), model, [](const JoulemarksModel::Published& state) {
        return !state.dashboardLoading && state.dashboardMessage.has_value();
    });
}

QCoro::Task<> awaitDashboardRangeSettled(std::string failure, const JoulemarksModel& model)
{
    return awaitModelState(std::move(failure), model, [](const JoulemarksModel::Published& state) {
        return !state.dashboardLoading && !state.selectedDetailsLoading && !state.dashboardMessage;
    });
}

} // namespace jm::CoreVerifier
