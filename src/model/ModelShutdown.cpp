// Ending the program without losing a measured interval that is being written.

#include "model/JoulemarksModel.h"

namespace jm {

namespace {

// Resumes once every call queued on the store before it has finished: the store runs its calls
// one at a time in order.
QCoro::Task<> storeQueueDrained(std::shared_ptr<Actor<TelemetryStore>> store)
{
    if (!store)
        co_return;
    try {
        co_await store->run(std::stop_token {}, [](TelemetryStore&) {});
    } catch (...) {
        // A store that was never made has nothing queued.
    }
}

} // namespace

QCoro::Task<> JoulemarksModel::finishCollection()
{
    // Collection no longer runs, so nothing resumes it meanwhile, and a new sampling identifier
    // abandons the loop and every sample still measuring: none of them hands an interval to the
    // store any more. A save already handed over is left alone rather than cancelled, so the
    // history gets that interval whole.
    collectionIsRunning_ = false;
    samplingRequestID_ = QUuid::createUuid();
    auto self = QPointer<JoulemarksModel>(this);
    co_await storeQueueDrained(store_);
    if (self)
        self->stopCollection();
}

} // namespace jm
