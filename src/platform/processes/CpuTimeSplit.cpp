/*
 * Works out the user part first and gives the system part the remainder, so the two add up to the
 * total exactly.
 */
#include "platform/processes/CpuTimeSplit.h"

#include <algorithm>

namespace jm::platform {
namespace {

// Wide enough for a 64-bit total times a 64-bit tick count.
__extension__ using Wide = unsigned __int128;

} // namespace

CpuTimeSplit splitCpuTime(CpuTimeSplit previous, std::uint64_t total, std::uint64_t userTicks,
    std::uint64_t systemTicks, bool kernelThread)
{
    total = std::max(total, previous.total());
    std::uint64_t proposedUser = 0;
    auto ticks = static_cast<Wide>(userTicks) + systemTicks;
    if (ticks == 0)
        proposedUser = kernelThread ? previous.user : total - previous.system;
    else
        proposedUser = static_cast<std::uint64_t>(static_cast<Wide>(total) * userTicks / ticks);
    // Raising `total` above keeps these bounds in order, as std::clamp requires. From 60 user and
    // 40 system, a total of 110 with equal ticks proposes 55, which becomes 60 and leaves 50.
    auto user = std::clamp(proposedUser, previous.user, total - previous.system);
    return {user, total - user};
}

} // namespace jm::platform
