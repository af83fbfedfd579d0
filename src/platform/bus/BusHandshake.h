#pragma once

// The steps every connection of this folder shares. The library's own blocking start waits as long
// as it likes for a daemon that accepts the connection and never answers (measured: 90 s), so the
// handshake is driven here, each wait bounded by the caller's deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct sd_bus;

namespace jm::platform {

class BusLocation;

// Starts a non-blocking client connection to the location and writes the first authentication line;
// never waits. Null on failure.
sd_bus* startClientConnection(const BusLocation& location);
// The same to an exact address, as a service that must not take its bus from the environment does.
sd_bus* startClientConnectionAt(const std::string& address, bool trusted);

// Microseconds until the deadline; 0 once it has passed.
std::uint64_t microsecondsUntil(std::chrono::steady_clock::time_point deadline);

// Authentication and the bus daemon's greeting, step by step, each wait bounded by the deadline.
bool finishHandshake(sd_bus* bus, std::chrono::steady_clock::time_point deadline);

} // namespace jm::platform
