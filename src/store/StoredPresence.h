#pragma once

#include "measurement/Records.h"

#include <cstdint>

namespace jm {

// What an application row's presence_observed column says was observed. Files written before
// foreground time could go unobserved hold 0 and 1 only, and 1 still means both times were
// observed; 2 means the running time was observed but not the foreground time (the desktop told no
// other program which window had focus), and the row's foreground_seconds then counts for nothing.
// Several rows of one application in one sample keep the largest value, so "not observed" wins.
namespace StoredPresence {
constexpr std::int64_t notObserved = 0;
constexpr std::int64_t runningAndForeground = 1;
constexpr std::int64_t runningOnly = 2;

inline std::int64_t of(const AppInterval& app)
{
    if (!app.presenceObserved)
        return notObserved;
    return app.foregroundObserved ? runningAndForeground : runningOnly;
}
inline bool runningObserved(std::int64_t stored)
{
    return stored >= runningAndForeground;
}
inline bool foregroundObserved(std::int64_t stored)
{
    return stored == runningAndForeground;
}
} // namespace StoredPresence

} // namespace jm
