/*
 * Asks logind over a bus connection for its inhibitor locks and turns the reply into assertion
 * dictionaries grouped by PID. Data runs one way: the reply is parsed into InhibitorLock values,
 * each lock is split into assertions, and these are gathered under their process. A failure to
 * connect, call or parse surfaces as nullopt, so an empty list means that logind answered and
 * listed no locks.
 */
#include "platform/power/Inhibitors.h"

#include "base/Text.h"

#include <systemd/sd-bus.h>

#include <unordered_map>

namespace jm::platform {
namespace {

constexpr std::int64_t onLevel = 255;

bool isBlocking(const std::string& mode)
{
    // "block-weak" (newer logind) still holds back automatic sleep; only an explicit override passes it.
    return mode == "block" || mode == "block-weak";
}

std::string assertionType(std::string_view item)
{
    if (item == "sleep")
        return "PreventSystemSleep";
    if (item == "idle")
        return "PreventUserIdleSystemSleep";
    return std::string(item);
}

PropertyArray assertionsOf(const InhibitorLock& lock)
{
    PropertyArray assertions;
    // A `what` of "sleep:idle" in mode "block" gives two dictionaries at level 255; in mode
    // "delay" it gives the same two at level 0.
    for (auto item : splitText(lock.what, ':')) {
        if (item.empty())
            continue;
        assertions.push_back(PropertyDictionary {
            {"AssertType", assertionType(item)},
            {"AssertLevel", PropertyValue(isBlocking(lock.mode) ? onLevel : std::int64_t(0))},
        });
    }
    return assertions;
}

// Reads the reply's a(ssssuu); none when it does not have that shape.
std::optional<std::vector<InhibitorLock>> readLocks(sd_bus_message* reply)
{
    if (sd_bus_message_enter_container(reply, 'a', "(ssssuu)") < 0)
        return std::nullopt;
    std::vector<InhibitorLock> locks;
    for (;;) {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        std::uint32_t uid = 0, pid = 0;
        // A positive result is one struct read, 0 is the end of the array. The strings point into
        // the reply, so they are copied into the lock while the reply is still held.
        int read = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        locks.push_back({what, who, why, mode, uid, pid});
    }
    if (sd_bus_message_exit_container(reply) < 0)
        return std::nullopt;
    return locks;
}

} // namespace

std::optional<std::vector<InhibitorLock>> listInhibitorLocks(const BusLocation& bus)
{
    auto connection = BusConnection::open(bus, powerBusBudget);
    if (!connection)
        return std::nullopt;
    auto reply = connection->call("org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "ListInhibitors");
    if (!reply)
        return std::nullopt;
    return readLocks(reply.get());
}

PowerAssertionsByProcess powerAssertionsByProcess(const std::vector<InhibitorLock>& locks)
{
    std::vector<std::pair<std::uint32_t, PropertyArray>> grouped;
    std::unordered_map<std::uint32_t, std::size_t> indexOfPid;
    for (const auto& lock : locks) {
        // The map holds positions rather than pointers, because `grouped` may move its elements as
        // it grows. PIDs 7, 9, 7 get positions 0, 1, 0, so the third lock's assertions join the
        // first's.
        auto [position, added] = indexOfPid.try_emplace(lock.pid, grouped.size());
        if (added)
            grouped.emplace_back(lock.pid, PropertyArray {});
        auto& assertions = grouped[position->second].second;
        for (auto& assertion : assertionsOf(lock))
            assertions.push_back(std::move(assertion));
    }
    PowerAssertionsByProcess byProcess;
    for (auto& [pid, assertions] : grouped)
        byProcess.emplace_back(PropertyValue(std::int64_t(pid)), PropertyValue(std::move(assertions)));
    return byProcess;
}

std::optional<PowerAssertionsByProcess> readPowerAssertionsByProcess(const BusLocation& bus)
{
    auto locks = listInhibitorLocks(bus);
    if (!locks)
        return std::nullopt;
    return powerAssertionsByProcess(*locks);
}

} // namespace jm::platform
