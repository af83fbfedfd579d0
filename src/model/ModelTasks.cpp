#include "model/ModelTasks.h"

#include "base/UniqueFd.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cmath>
#include <ctime>
#include <mutex>
#include <sys/timerfd.h>
#include <unistd.h>

namespace jm {

namespace {

// Qt hands a posted call from thread to thread under locks of its own, which a thread checker does
// not see. This mutex, held while the call is posted and taken before the coroutine resumes, makes
// the same hand-over visible: whatever the posting thread wrote happens before the resumption.
std::mutex& handOver()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

void postToMainThread(std::function<void()> work)
{
    std::lock_guard posting(handOver());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [work = std::move(work)] {
            {
                std::lock_guard received(handOver());
            }
            work();
        },
        Qt::QueuedConnection);
}

void resumeOnMainThread(std::coroutine_handle<> waiting)
{
    postToMainThread([waiting] { waiting.resume(); });
}

ModelTask ModelTask::start(std::function<QCoro::Task<>(std::stop_token)> body)
{
    ModelTask task;
    task.state_ = std::make_shared<State>();
    auto run = [](std::shared_ptr<State> state,
                   std::function<QCoro::Task<>(std::stop_token)> work) -> QCoro::Task<> {
        co_await NextTurn {};
        try {
            co_await work(state->stop.get_token());
        } catch (const CancellationError&) { }
        state->finished = true;
        for (auto waiting : std::exchange(state->waiting, {}))
            resumeOnMainThread(waiting);
    };
    run(task.state_, std::move(body));
    return task;
}

void ModelTask::cancel() const
{
    if (state_)
        state_->stop.request_stop();
}

namespace {

// A one-shot timer on CLOCK_BOOTTIME whose expiry, or the token's stop, resumes the waiting coroutine.
// The state is shared with the callbacks, so a late stop notice finds it still there.
class BoottimeSleep {
public:
    BoottimeSleep(double seconds, std::stop_token token)
        : seconds_(seconds)
        , token_(std::move(token))
    { }

    bool await_ready() const noexcept { return token_.stop_requested() || !(seconds_ > 0); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        state_->waiting = waiting;
        state_->timer = UniqueFd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!state_->timer) {
            resumeOnMainThread(std::exchange(state_->waiting, nullptr));
            return;
        }
        itimerspec deadline {};
        double whole = std::floor(seconds_);
        deadline.it_value.tv_sec = time_t(whole);
        deadline.it_value.tv_nsec = long((seconds_ - whole) * 1e9) + 1; // never zero, which would disarm
        ::timerfd_settime(state_->timer.get(), 0, &deadline, nullptr);
        state_->notifier = std::make_unique<QSocketNotifier>(state_->timer.get(), QSocketNotifier::Read);
        QObject::connect(
            state_->notifier.get(), &QSocketNotifier::activated, [state = state_] { state->finish(); });
        stopCallback_ = std::make_unique<std::stop_callback<std::function<void()>>>(token_, [state = state_] {
            // May run on any thread: the resumption belongs to the main thread.
            postToMainThread([state] { state->finish(); });
        });
    }
    void await_resume()
    {
        stopCallback_.reset();
        state_->notifier.reset();
        if (token_.stop_requested())
            throw CancellationError();
    }

private:
    struct State {
        std::coroutine_handle<> waiting;
        UniqueFd timer;
        std::unique_ptr<QSocketNotifier> notifier;

        void finish()
        {
            if (auto resume = std::exchange(waiting, nullptr)) {
                if (notifier)
                    notifier->setEnabled(false);
                resume.resume();
            }
        }
    };

    double seconds_;
    std::stop_token token_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::unique_ptr<std::stop_callback<std::function<void()>>> stopCallback_;
};

} // namespace

QCoro::Task<> sleepFor(double seconds, std::stop_token token)
{
    co_await BoottimeSleep(seconds, token);
}

} // namespace jm
