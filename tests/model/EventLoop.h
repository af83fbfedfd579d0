#pragma once

// Waiting in model tests: the event loop turns until a condition holds or the time is up.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace jm::testing {

// Runs the event loop until the condition holds or `seconds` have passed; whether it holds.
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
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

inline void spinFor(double seconds)
{
    spinUntil([] { return false; }, seconds);
}

} // namespace jm::testing
