#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace jm::platform {

// The machine's tick: one nanosecond of CLOCK_BOOTTIME, which keeps counting through suspend.
// Process start times, uptime and the sampling sleep all use this clock, so a sleep shows as a long
// uptime step, never as a clock change.
std::uint64_t boottimeNanoseconds();

// Uptime in seconds on the same clock.
double uptimeSeconds();

// Seconds the machine has been awake since it booted (CLOCK_MONOTONIC, which stops in suspend).
double awakeSeconds();

// Whether the kernel holds the wall clock synchronized, as a network-time client leaves it: a clock
// set by hand, or one that no client has disciplined lately, is not. None when the kernel cannot be
// asked.
std::optional<bool> readClockSynchronized();

// The kernel's identifier of the running boot, under `root` ("/" on the live machine): it changes at
// every boot and at nothing else, and the clock above restarts only with it. None when it cannot be
// read or is not the 36-character text of a random identifier.
std::optional<std::string> readBootIdentity(const std::filesystem::path& root);

// Ticks are nanoseconds: the timebase is 1/1.
struct Timebase {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};
Timebase nativeTimebase();

} // namespace jm::platform
