#pragma once

// Enhanced detail's calls as the model awaits them. The helper client and the helper's
// registration report through completions, from whatever thread brings the outcome; here each
// call becomes an awaitable that resumes its coroutine on the main thread, on a later turn, with
// what was reported.

#include "base/SerialExecutor.h"
#include "enhanced/EnhancedTelemetryClient.h"
#include "enhanced/HelperRegistration.h"
#include "model/ModelTasks.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace jm {

// One call that reports exactly once through the completion it is given, from any thread, even
// from inside the call itself.
template <typename Result> class CompletionCall {
public:
    using Completion = std::function<void(Result)>;
    using Start = std::function<void(Completion)>;

    explicit CompletionCall(Start start)
        : start_(std::move(start))
    { }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        start_([this, waiting](Result result) {
            result_.emplace(std::move(result));
            resumeOnMainThread(waiting);
        });
    }
    Result await_resume() { return std::move(*result_); }

private:
    Start start_;
    std::optional<Result> result_;
};

// One capture. It starts on `worker`, never on the main thread: opening the connection and reading
// every process's start time take time the window cannot give.
CompletionCall<CaptureOutcome> captureEnhancedTelemetry(
    std::shared_ptr<EnhancedTelemetryClient> client, SerialExecutor& worker, std::stop_token stop);

// Null, or the registration's (removal's) error.
CompletionCall<std::exception_ptr> registerHelper(std::shared_ptr<HelperRegistration> registration);
CompletionCall<std::exception_ptr> unregisterHelper(std::shared_ptr<HelperRegistration> registration);
CompletionCall<std::exception_ptr> unregisterForNewBuild(std::shared_ptr<HelperRegistration> registration);

CompletionCall<HelperRegistration::RegistrationResult> registerAfterRemoval(
    std::shared_ptr<HelperRegistration> registration, std::exception_ptr removalError, std::stop_token stop);

} // namespace jm
