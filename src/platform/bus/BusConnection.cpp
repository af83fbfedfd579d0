#include "platform/bus/BusConnection.h"

#include <systemd/sd-bus.h>

namespace jm::platform {

void BusConnection::MessageRelease::operator()(sd_bus_message* message) const
{
    sd_bus_message_unref(message);
}

// Closing without flushing: a flush waits for the bus as long as the library likes.
void BusConnection::BusRelease::operator()(sd_bus* bus) const
{
    sd_bus_close_unref(bus);
}

namespace {

// Opening starts a non-blocking connect and writes the first authentication line; it never waits.
sd_bus* startConnection(const BusLocation& location)
{
    sd_bus* bus = nullptr;
    if (!location.address())
        return sd_bus_open_system(&bus) >= 0 ? bus : nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    if (sd_bus_set_address(bus, location.address()->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    return bus;
}

} // namespace

std::optional<BusConnection> BusConnection::open(
    const BusLocation& location, std::chrono::milliseconds budget)
{
    auto deadline = std::chrono::steady_clock::now() + budget;
    std::unique_ptr<sd_bus, BusRelease> bus(startConnection(location));
    if (!bus)
        return std::nullopt;
    BusConnection connection(std::move(bus), deadline);
    if (!connection.finishHandshake())
        return std::nullopt;
    return connection;
}

std::optional<std::uint64_t> BusConnection::microsecondsLeft() const
{
    auto left
        = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(left.count());
}

// Authentication and the bus daemon's greeting, step by step, each wait bounded by the deadline.
bool BusConnection::finishHandshake()
{
    for (;;) {
        int ready = sd_bus_is_ready(bus_.get());
        if (ready != 0)
            return ready > 0;
        int processed = sd_bus_process(bus_.get(), nullptr);
        if (processed < 0)
            return false;
        if (processed > 0)
            continue;
        auto left = microsecondsLeft();
        if (!left || sd_bus_wait(bus_.get(), *left) < 0)
            return false;
    }
}

BusConnection::Message BusConnection::call(const char* destination, const char* path, const char* interface,
    const char* member, const std::function<int(sd_bus_message*)>& appendArguments)
{
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &request, destination, path, interface, member) < 0)
        return nullptr;
    Message owned(request);
    if (sd_bus_message_set_auto_start(request, 0) < 0)
        return nullptr;
    if (appendArguments && appendArguments(request) < 0)
        return nullptr;
    auto left = microsecondsLeft();
    if (!left)
        return nullptr;
    sd_bus_error error {nullptr, nullptr, 0}; // the library's empty error, spelled without a C99 literal
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call(bus_.get(), request, *left, &error, &reply);
    sd_bus_error_free(&error);
    return result < 0 ? nullptr : Message(reply);
}

} // namespace jm::platform
