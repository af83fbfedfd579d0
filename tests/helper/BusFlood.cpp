// Loads the helper's name on a bus for as long as it runs, in one of three shapes:
//
//   helper_bus_flood BUS_ADDRESS IN_FLIGHT [CONNECTIONS]
//       keeps IN_FLIGHT capture calls in flight on each of CONNECTIONS connections (1), sending
//       the next as soon as one is answered, and prints "answers N" on each SIGUSR1;
//   helper_bus_flood BUS_ADDRESS IN_FLIGHT CONNECTIONS deaf
//       sends capture calls on each connection, IN_FLIGHT at a time every 10 ms, and never reads a
//       byte of what comes back;
//   helper_bus_flood BUS_ADDRESS forge
//       sends the helper, ten times a second, a signal that looks like the bus daemon's notice of
//       a departure for every unique name on the bus.
//
// Prints "refused" once a refusal has come back (the first shape), or "sent" once the first calls
// or signals are out (the other two).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* service = "com.velm.joulemarks.telemetry";
bool told = false;

void tell(const char* what)
{
    if (told)
        return;
    std::puts(what);
    std::fflush(stdout);
    told = true;
}

// Connected and greeted: the library sends nothing before the bus daemon's greeting has been
// read, which a connection that never reads would otherwise never do.
sd_bus* connect(const char* address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0)
        return nullptr;
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0)
        return nullptr;
    return bus;
}

int send(sd_bus* bus);

unsigned long answers = 0;

int answered(sd_bus_message* message, void*, sd_bus_error*)
{
    ++answers;
    const sd_bus_error* error = sd_bus_message_get_error(message);
    if (error && error->name && std::strcmp(error->name, SD_BUS_ERROR_ACCESS_DENIED) == 0)
        tell("refused");
    return send(sd_bus_message_get_bus(message));
}

int send(sd_bus* bus)
{
    return sd_bus_call_method_async(bus, nullptr, service, "/com/velm/joulemarks/telemetry", service,
        "captureTelemetryWithReply", &answered, nullptr, "");
}

// Reading the signal between two turns, the count said is never ahead of what was processed.
int askedForCount()
{
    sigset_t asking;
    sigemptyset(&asking);
    sigaddset(&asking, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &asking, nullptr) != 0)
        return -1;
    return signalfd(-1, &asking, SFD_CLOEXEC | SFD_NONBLOCK);
}

void sayCount(int asked)
{
    signalfd_siginfo info {};
    while (::read(asked, &info, sizeof info) == sizeof info) { }
    std::printf("answers %lu\n", answers);
    std::fflush(stdout);
}

int keepInFlight(const std::vector<sd_bus*>& buses, int inFlight)
{
    int asked = askedForCount();
    if (asked < 0)
        return 1;
    for (auto* bus : buses) {
        for (int call = 0; call < inFlight; ++call) {
            if (send(bus) < 0)
                return 1;
        }
    }
    std::vector<pollfd> waits(buses.size() + 1);
    for (;;) {
        for (std::size_t i = 0; i < buses.size(); ++i) {
            int processed = 0;
            while ((processed = sd_bus_process(buses[i], nullptr)) > 0) { }
            if (processed < 0)
                return 1;
            waits[i] = {sd_bus_get_fd(buses[i]), static_cast<short>(sd_bus_get_events(buses[i])), 0};
        }
        if (waits.back().revents != 0)
            sayCount(asked);
        waits.back() = {asked, POLLIN, 0};
        if (::poll(waits.data(), waits.size(), -1) < 0)
            return 1;
    }
}

int neverRun(sd_bus_message*, void*, sd_bus_error*)
{
    return 0;
}

// Calls that ask for a reply which is never read: the replies pile up, first in this end's socket,
// then in the bus daemon's queue for it. What this end could not write yet waits for the next tick.
int sendDeaf(const std::vector<sd_bus*>& buses, int perTick)
{
    for (;;) {
        for (auto* bus : buses) {
            std::uint64_t queued = 0;
            if (sd_bus_get_n_queued_write(bus, &queued) < 0)
                return 1;
            for (int call = 0; queued < 64 && call < perTick; ++call) {
                if (sd_bus_call_method_async(bus, nullptr, service, "/com/velm/joulemarks/telemetry", service,
                        "captureTelemetryWithReply", &neverRun, nullptr, "")
                    < 0)
                    return 1;
            }
        }
        tell("sent");
        ::usleep(10'000);
    }
}

std::vector<std::string> uniqueNames(sd_bus* bus)
{
    std::vector<std::string> names;
    char** listed = nullptr;
    if (sd_bus_list_names(bus, &listed, nullptr) < 0)
        return names;
    for (char** name = listed; name && *name; ++name) {
        if ((*name)[0] == ':')
            names.emplace_back(*name);
        std::free(*name);
    }
    std::free(listed);
    return names;
}

int forgeDepartures(sd_bus* bus)
{
    for (;;) {
        for (const auto& name : uniqueNames(bus)) {
            sd_bus_message* signal = nullptr;
            bool sent = sd_bus_message_new_signal(
                            bus, &signal, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged")
                    >= 0
                && sd_bus_message_set_destination(signal, service) >= 0
                && sd_bus_message_append(signal, "sss", name.c_str(), name.c_str(), "") >= 0
                && sd_bus_send(bus, signal, nullptr) >= 0;
            sd_bus_message_unref(signal);
            if (!sent)
                return 1;
        }
        if (sd_bus_flush(bus) < 0)
            return 1;
        tell("sent");
        // Drops what came in meanwhile.
        while (sd_bus_process(bus, nullptr) > 0) { }
        ::usleep(100'000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5)
        return 2;
    if (std::strcmp(argv[2], "forge") == 0) {
        sd_bus* bus = connect(argv[1]);
        return bus ? forgeDepartures(bus) : 1;
    }
    int inFlight = std::atoi(argv[2]);
    int connections = argc > 3 ? std::atoi(argv[3]) : 1;
    bool deaf = argc > 4 && std::strcmp(argv[4], "deaf") == 0;
    if (inFlight < 1 || connections < 1 || (argc > 4 && !deaf))
        return 2;
    std::vector<sd_bus*> buses;
    for (int i = 0; i < connections; ++i) {
        sd_bus* bus = connect(argv[1]);
        if (!bus)
            return 1;
        buses.push_back(bus);
    }
    return deaf ? sendDeaf(buses, inFlight) : keepInFlight(buses, inFlight);
}
