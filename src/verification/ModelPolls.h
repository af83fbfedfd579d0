#pragma once

#include "model/JoulemarksModel.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <string>

namespace jm::CoreVerifier {

// Waits on the main thread for the model's published state to settle: the condition is tested at
// once and then every 10 ms while the event loop runs, and `failure` is thrown when it has not held
// within 5 s.

// The wait itself, for any condition on the published state.
QCoro::Task<> awaitModelState(std::string failure, const JoulemarksModel& model,
    std::function<bool(const JoulemarksModel::Published&)> settled);

// Not loading, and the details show a message.
QCoro::Task<> awaitDetailQuerySettled(std::string failure, const JoulemarksModel& model);
// The details loaded again: no message and exactly 20 processes.
QCoro::Task<> awaitProcessEvidenceRecovered(std::string failure, const JoulemarksModel& model);
// The dashboard finished loading with a message.
QCoro::Task<> awaitDashboardRetryState(std::string failure, const JoulemarksModel& model);
// Dashboard and details finished loading, with no dashboard message.
QCoro::Task<> awaitDashboardRangeSettled(std::string failure, const JoulemarksModel& model);

} // namespace jm::CoreVerifier
