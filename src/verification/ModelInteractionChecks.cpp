#include "verification/CoreChecks.h"
#include "verification/InteractionFixture.h"

#include <exception>

// The main model operated the way a fast user would, on a private history: nothing superseded may
// overwrite the latest choice, a quiet refresh keeps what is on screen, a failure leaves a state
// that can be retried, and a prepared export holds what it showed.
namespace jm::CoreVerifier {

QCoro::Task<std::string> verifyInteractions()
{
    // A folder that cannot be made is reported as it is; a history that cannot be filled goes with
    // its folder.
    InteractionFixture fixture;
    auto opening = fixture.open();
    co_await opening;

    // Every way out stops the model and repairs the history before the folder goes.
    std::exception_ptr failure;
    try {
        auto ranges = verifyRangesDetailsAndPaging(fixture);
        co_await ranges;
        auto reviews = verifyAbsentAppAndExportReview(fixture);
        co_await reviews;
        auto retries = verifyFailureRetryAndStop(fixture);
        co_await retries;
    } catch (...) {
        failure = std::current_exception();
    }
    auto closing = fixture.close();
    co_await closing;
    if (failure)
        std::rethrow_exception(failure);
    co_return "rapid-range+app+coherent-pages+retained-expansion+absent-app+retry+frozen-review";
}

} // namespace jm::CoreVerifier
