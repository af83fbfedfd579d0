/*
 * These tests drive coroutine tasks through a real event loop: a task is started, spinUntil waits
 * for a condition, and the results the coroutine left in captured locals are checked. Those locals
 * are declared before the task that writes to them, so they outlive it. The tests cover when a
 * task starts, where actor work runs, how sleeps end, what waiting on another task means and when
 * a request ticket goes stale. The main function creates the Qt application first, because the
 * timers and the loop depend on it.
 */
#include "model/ModelTasks.h"

#include "model/EventLoop.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace jm {
namespace {

using testing::spinUntil;

struct Counter {
    int value = 0;
};

TEST(ModelTasks, ATaskStartsOnALaterTurn)
{
    bool ran = false;
    auto task = ModelTask::start([&](std::stop_token) -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    // Nothing has turned the loop since start(), so the body has not run, yet the task already
    // counts as running. Code that polls isRunning() therefore sees no gap between start and first
    // turn.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(task.isRunning());
    EXPECT_TRUE(spinUntil([&] { return !task.isRunning(); }));
    EXPECT_TRUE(ran);
}

TEST(ModelTasks, ActorWorkRunsOffTheMainThreadWithTheTasksToken)
{
    Actor<Counter> actor;
    std::thread::id mainThread = std::this_thread::get_id(), workThread;
    bool sawCancellation = false, failed = false;
    int result = 0;
    // A separate source: stopping it leaves the task's own token untouched for the call that
    // follows.
    std::stop_source stop;
    auto task = ModelTask::start([&](std::stop_token token) -> QCoro::Task<> {
        co_await actor.create(token, [] { return std::make_unique<Counter>(); });
        result = co_await actor.run(token, [&](Counter& counter) {
            workThread = std::this_thread::get_id();
            return ++counter.value;
        });
        stop.request_stop();
        // The token is stopped before the call, and the work is still expected to run and see
        // that. An actor that skipped stopped work would leave sawCancellation false.
        co_await actor.run(stop.get_token(), [&](Counter&) { sawCancellation = CurrentTask::isCancelled(); });
        try {
            // An exception thrown inside the work has to come out of the co_await, in the
            // coroutine that asked for it.
            co_await actor.run(token, [](Counter&) -> int { throw std::runtime_error("work failed"); });
        } catch (const std::runtime_error&) {
            failed = true;
        }
    });
    ASSERT_TRUE(spinUntil([&] { return !task.isRunning(); }));
    EXPECT_EQ(result, 1);
    EXPECT_NE(workThread, mainThread);
    EXPECT_TRUE(sawCancellation);
    EXPECT_TRUE(failed);
}

TEST(ModelTasks, ASleepEndsAfterItsDeadlineOrAtCancellation)
{
    double slept = 0;
    auto sleeper = ModelTask::start([&](std::stop_token token) -> QCoro::Task<> {
        double start = platform::uptimeSeconds();
        co_await sleepFor(0.05, token);
        slept = platform::uptimeSeconds() - start;
    });
    ASSERT_TRUE(spinUntil([&] { return !sleeper.isRunning(); }));
    EXPECT_GE(slept, 0.05);

    // The sleep would last 30 s and is cancelled after about 20 ms. The 5 s limit leaves room for
    // a slow machine while still telling the two endings apart.
    bool reachedEnd = false;
    double cancelledAfter = 0;
    double start = platform::uptimeSeconds();
    auto cancelled = ModelTask::start([&](std::stop_token token) -> QCoro::Task<> {
        co_await sleepFor(30, token);
        reachedEnd = true;
    });
    QTimer::singleShot(20, [&] { cancelled.cancel(); });
    ASSERT_TRUE(spinUntil([&] { return !cancelled.isRunning(); }));
    cancelledAfter = platform::uptimeSeconds() - start;
    EXPECT_FALSE(reachedEnd);
    EXPECT_LT(cancelledAfter, 5);
}

TEST(ModelTasks, AwaitingATasksEndResumesAfterItsClosingStep)
{
    std::vector<std::string> order;
    auto sleeper = ModelTask::start([&](std::stop_token token) -> QCoro::Task<> {
        try {
            co_await sleepFor(30, token);
        } catch (const CancellationError&) {
            order.push_back("closing step");
            // Rethrowing lets the task end as cancelled; the waiter must still resume normally,
            // and after the push above.
            throw;
        }
    });
    auto waiter = ModelTask::start([&](std::stop_token) -> QCoro::Task<> {
        co_await sleeper.finished();
        order.push_back("resumed");
        co_await ModelTask().finished(); // a task that never started counts as ended
        order.push_back("resumed again");
    });
    QTimer::singleShot(20, [&] { sleeper.cancel(); });
    ASSERT_TRUE(spinUntil([&] { return !waiter.isRunning(); }));
    EXPECT_EQ(order, (std::vector<std::string> {"closing step", "resumed", "resumed again"}));
}

class Owner : public QObject {
public:
    QUuid requestID = QUuid::createUuid();
};

TEST(ModelTasks, ARenewedIdentifierMakesATicketStale)
{
    auto owner = std::make_unique<Owner>();
    RequestTicket<Owner> ticket(owner.get(), &Owner::requestID);
    EXPECT_TRUE(ticket.isCurrent());
    owner->requestID = QUuid::createUuid();
    EXPECT_FALSE(ticket.isCurrent());
    // The first ticket is stale already, so a fresh one is needed to show that the owner's
    // destruction alone ends it.
    RequestTicket<Owner> second(owner.get(), &Owner::requestID);
    owner.reset();
    EXPECT_FALSE(second.isCurrent());
}

} // namespace
} // namespace jm

int main(int argc, char** argv)
{
    // Must exist before any test starts a timer and must outlive the run, so it is a local of
    // main.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
