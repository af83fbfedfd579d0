/*
 * Starts sd-bus client connections and drives their handshake to readiness under a caller's
 * deadline. A handle returned by a start function belongs to the caller, who must also close it
 * when the handshake fails.
 */
#include "platform/bus/BusHandshake.h"

#include "platform/bus/BusConnection.h"

#include <systemd/sd-bus.h>

namespace jm::platform {

sd_bus* startClientConnection(const BusLocation& location)
{
    if (!location.address()) {
        sd_bus* bus = nullptr;
        return sd_bus_open_system(&bus) >= 0 ? bus : nullptr;
    }
    return startClientConnectionAt(*location.address(), true);
}

sd_bus* startClientConnectionAt(const std::string& address, bool trusted)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    // The order matters: the library accepts these settings only before the bus is started.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || (!trusted && sd_bus_set_trusted(bus, 0) < 0) || sd_bus_start(bus) < 0) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    return bus;
}

std::uint64_t microsecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    auto left
        = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped because a negative count would turn into a huge unsigned wait.
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

bool finishHandshake(sd_bus* bus, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int ready = sd_bus_is_ready(bus);
        if (ready != 0)
            return ready > 0;
        int processed = sd_bus_process(bus, nullptr);
        if (processed < 0)
            return false;
        // Handling something may have completed the handshake or left more to do, so the state is
        // checked again before any wait.
        if (processed > 0)
            continue;
        auto left = microsecondsUntil(deadline);
        // A wait that times out is no error; the loop goes round once more and ends here with
        // nothing left.
        if (left == 0 || sd_bus_wait(bus, left) < 0)
            return false;
    }
}

} // namespace jm::platform
