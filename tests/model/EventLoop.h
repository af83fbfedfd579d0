#pragma once

// Waiting in model tests: the event loop turns until a condition holds or the time is up.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace jm::testing {

// Runs the event loop until the condition holds or `seconds` have passed; whether it holds. Both
// timers go with the call: a single-shot timer would stay armed after an early return and wake the
// thread long after, in some later test.
inline bool spinUntil(const std::function<bool()>& condition, double seconds = 20)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(2);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(int(seconds * 1000));
    loop.exec();
    return condition();
}

inline void spinFor(double seconds)
{
    spinUntil([] { return false; }, seconds);
}

} // namespace jm::testing
