#include "platform/bus/SignalConnection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace jm::platform {

namespace {

constexpr const char* busDaemon = "org.freedesktop.DBus";
constexpr const char* busDaemonPath = "/org/freedesktop/DBus";

// Enough for any burst of session signals; a larger flood waits for the next turn of the loop.
constexpr int messagesPerDrain = 256;

bool addToPoller(int poller, int fd, std::uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Arms the timer for an absolute time on CLOCK_MONOTONIC in microseconds, or disarms it.
void armTimer(int timer, std::optional<std::uint64_t> microseconds)
{
    itimerspec when {};
    if (microseconds) {
        // Zero would disarm; a microsecond past boot is "now" as well.
        std::uint64_t due = *microseconds == 0 ? 1 : *microseconds;
        when.it_value.tv_sec = static_cast<time_t>(due / 1'000'000);
        when.it_value.tv_nsec = static_cast<long>(due % 1'000'000 * 1000);
    }
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

void clearTimer(int timer)
{
    std::uint64_t expirations = 0;
    [[maybe_unused]] auto ignored = ::read(timer, &expirations, sizeof expirations);
}

} // namespace

std::optional<SignalConnection> SignalConnection::open(
    const BusLocation& location, std::chrono::milliseconds budget)
{
    auto connection = BusConnection::open(location, budget);
    if (!connection)
        return std::nullopt;
    UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    int socket = sd_bus_get_fd(connection->handle());
    if (!poller || !timer || socket < 0 || !addToPoller(poller.get(), socket, EPOLLIN)
        || !addToPoller(poller.get(), timer.get(), EPOLLIN))
        return std::nullopt;
    SignalConnection result(std::move(*connection), std::move(poller), std::move(timer));
    result.watchForArrivals();
    return result;
}

BusConnection::Message SignalConnection::call(const char* destination, const char* path,
    const char* interface, const char* member, const std::function<int(sd_bus_message*)>& appendArguments)
{
    if (!connected_)
        return nullptr;
    auto reply = connection_.call(destination, path, interface, member, appendArguments);
    // Waiting for the reply may have read signals into the library's queue, where the socket no
    // longer shows them.
    watchForArrivals();
    return reply;
}

bool SignalConnection::subscribe(const std::string& matchRule)
{
    auto reply = call(busDaemon, busDaemonPath, busDaemon, "AddMatch",
        [&](sd_bus_message* request) { return sd_bus_message_append(request, "s", matchRule.c_str()); });
    return reply != nullptr;
}

std::optional<std::string> SignalConnection::ownerOf(const char* name)
{
    auto reply = call(busDaemon, busDaemonPath, busDaemon, "GetNameOwner",
        [name](sd_bus_message* request) { return sd_bus_message_append(request, "s", name); });
    const char* owner = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "s", &owner) <= 0 || !owner)
        return std::nullopt;
    return std::string(owner);
}

std::vector<BusConnection::Message> SignalConnection::drain()
{
    std::vector<BusConnection::Message> signals;
    clearTimer(timer_.get());
    if (!connected_)
        return signals;
    for (int count = 0; count < messagesPerDrain; ++count) {
        sd_bus_message* message = nullptr;
        int result = sd_bus_process(connection_.handle(), &message);
        BusConnection::Message owned(message);
        if (result < 0 || sd_bus_is_open(connection_.handle()) <= 0) {
            disconnect();
            return signals;
        }
        if (result == 0)
            break;
        std::uint8_t type = 0;
        if (owned && sd_bus_message_get_type(owned.get(), &type) >= 0 && type == SD_BUS_MESSAGE_SIGNAL)
            signals.push_back(std::move(owned));
    }
    watchForArrivals();
    return signals;
}

// Points the poller at what the library waits for now: input, room to write queued messages, or a
// moment at which it has work due (a message already read into its queue is due at once).
void SignalConnection::watchForArrivals()
{
    if (!connected_)
        return;
    sd_bus* bus = connection_.handle();
    int wanted = sd_bus_get_events(bus);
    if (wanted < 0) {
        disconnect();
        return;
    }
    epoll_event event {};
    event.events = ((wanted & POLLIN) ? EPOLLIN : 0u) | ((wanted & POLLOUT) ? EPOLLOUT : 0u);
    event.data.fd = sd_bus_get_fd(bus);
    ::epoll_ctl(poller_.get(), EPOLL_CTL_MOD, event.data.fd, &event);
    std::uint64_t due = 0;
    if (sd_bus_get_timeout(bus, &due) > 0 && due != std::numeric_limits<std::uint64_t>::max())
        armTimer(timer_.get(), due);
    else
        armTimer(timer_.get(), std::nullopt);
}

// A hung-up socket stays readable for ever, so it leaves the poller before the connection closes.
void SignalConnection::disconnect()
{
    if (!connected_)
        return;
    connected_ = false;
    ::epoll_ctl(poller_.get(), EPOLL_CTL_DEL, sd_bus_get_fd(connection_.handle()), nullptr);
    armTimer(timer_.get(), std::nullopt);
    clearTimer(timer_.get());
    sd_bus_close(connection_.handle());
}

std::string SignalConnection::senderOf(sd_bus_message* message)
{
    const char* sender = message ? sd_bus_message_get_sender(message) : nullptr;
    return sender ? sender : "";
}

std::optional<std::string> SignalConnection::newOwnerIn(sd_bus_message* signal, const char* name)
{
    const char* path = sd_bus_message_get_path(signal);
    if (senderOf(signal) != busDaemon || !path || std::strcmp(path, busDaemonPath) != 0
        || sd_bus_message_is_signal(signal, busDaemon, "NameOwnerChanged") <= 0)
        return std::nullopt;
    const char* changed = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &changed, &oldOwner, &newOwner) <= 0 || !changed || !newOwner
        || std::strcmp(changed, name) != 0)
        return std::nullopt;
    return std::string(newOwner);
}

} // namespace jm::platform
