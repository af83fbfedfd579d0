/*
 * Wraps each client or registration operation in a CompletionCall whose stored lambda runs only
 * when the call is awaited. Creating one therefore starts nothing. The lambda owns its shared
 * pointer, which keeps the target alive between creation and the await.
 */
#include "model/EnhancedCalls.h"

namespace jm {

CompletionCall<CaptureOutcome> captureEnhancedTelemetry(
    std::shared_ptr<EnhancedTelemetryClient> client, SerialExecutor& worker, std::stop_token stop)
{
    // The worker is held by reference, so it must still exist when the call is awaited.
    return CompletionCall<CaptureOutcome>(
        [client = std::move(client), &worker, stop = std::move(stop)](auto done) {
            // The posted job takes its own copies of the client and stop token, so it does not
            // depend on the enclosing lambda while it waits in the queue.
            worker.post([client, stop, done = std::move(done)] { client->capture(stop, done); });
        });
}

CompletionCall<std::exception_ptr> registerHelper(std::shared_ptr<HelperRegistration> registration)
{
    return CompletionCall<std::exception_ptr>([registration = std::move(registration)](auto done) {
        registration->registerHelper(std::move(done));
    });
}

CompletionCall<std::exception_ptr> unregisterHelper(std::shared_ptr<HelperRegistration> registration)
{
    return CompletionCall<std::exception_ptr>([registration = std::move(registration)](auto done) {
        registration->unregisterHelper(std::move(done));
    });
}

CompletionCall<std::exception_ptr> unregisterForNewBuild(std::shared_ptr<HelperRegistration> registration)
{
    return CompletionCall<std::exception_ptr>([registration = std::move(registration)](auto done) {
        registration->unregisterForNewBuild(std::move(done));
    });
}

CompletionCall<HelperRegistration::RegistrationResult> registerAfterRemoval(
    std::shared_ptr<HelperRegistration> registration, std::exception_ptr removalError, std::stop_token stop)
{
    // Capturing the exception pointer shares ownership of the removal error, so it remains valid
    // until the await passes it on.
    return CompletionCall<HelperRegistration::RegistrationResult>(
        [registration = std::move(registration), removalError, stop = std::move(stop)](
            auto done) { registration->registerAfterRemoval(removalError, stop, std::move(done)); });
}

} // namespace jm
