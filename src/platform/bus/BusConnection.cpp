/*
 * Turns a bus location into a connection whose method calls block under one shared time limit.
 * Opening fixes an absolute deadline, starts the connection and drives its handshake; later calls
 * on the object spend what remains of that same budget. Smart pointers own the bus and its
 * messages, so an early return releases them.
 */
#include "platform/bus/BusConnection.h"

#include "platform/bus/BusHandshake.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>

namespace jm::platform {

namespace {

// A bus address quotes every byte outside a small safe set as %XX, so a comma, a semicolon or an
// equals sign in the folder's name cannot start another key or address.
std::string escapedAddressValue(const std::string& value)
{
    std::string escaped;
    // The folder `/run/a,b` becomes `/run/a%2Cb`. The byte is taken as unsigned because a negative
    // char would be widened and formatted as eight hex digits, more than the buffer holds.
    for (unsigned char c : value) {
        bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'
            || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
        if (safe) {
            escaped += static_cast<char>(c);
        } else {
            char quoted[4];
            static_cast<void>(std::snprintf(quoted, sizeof quoted, "%%%02X", c)); // always three characters
            escaped += quoted;
        }
    }
    return escaped;
}

// A missing path or any other `stat` failure counts as no socket; a symbolic link is followed.
bool isSocket(const std::string& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

std::string ownerChangeRule(const std::string& name)
{
    return "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
           "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='"
        + name + "'";
}

BusLocation sessionBusLocation()
{
    // A variable set to nothing counts as unset. The value is already a bus address, so it is
    // passed on unescaped, unlike the path below.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return BusLocation::atAddress(address);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        if (isSocket(socket))
            return BusLocation::atAddress("unix:path=" + escapedAddressValue(socket));
    }
    // A location without an address would select the system bus, so the fallback still carries
    // one.
    return BusLocation::atAddress("");
}

void BusConnection::MessageRelease::operator()(sd_bus_message* message) const
{
    sd_bus_message_unref(message);
}

// Closing without flushing: a flush waits for the bus as long as the library likes.
void BusConnection::BusRelease::operator()(sd_bus* bus) const
{
    sd_bus_close_unref(bus);
}

std::optional<BusConnection> BusConnection::open(
    const BusLocation& location, std::chrono::milliseconds budget)
{
    auto deadline = std::chrono::steady_clock::now() + budget;
    std::unique_ptr<sd_bus, BusRelease> bus(startClientConnection(location));
    if (!bus)
        return std::nullopt;
    BusConnection connection(std::move(bus), deadline);
    if (!finishHandshake(connection.bus_.get(), deadline))
        return std::nullopt;
    return connection;
}

std::optional<std::uint64_t> BusConnection::microsecondsLeft() const
{
    auto left
        = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
    // None rather than zero once time is up, because `sd_bus_call` takes a zero timeout as its own
    // default. A remainder under one microsecond truncates to zero and counts as expired too.
    if (left.count() <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(left.count());
}

BusConnection::Message BusConnection::call(const char* destination, const char* path, const char* interface,
    const char* member, const std::function<int(sd_bus_message*)>& appendArguments)
{
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &request, destination, path, interface, member) < 0)
        return nullptr;
    // Takes over the request's reference at once, so each return below releases it.
    Message owned(request);
    if (sd_bus_message_set_auto_start(request, 0) < 0)
        return nullptr;
    if (appendArguments && appendArguments(request) < 0)
        return nullptr;
    // Read after the arguments are appended, so the time that took counts against the deadline.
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
