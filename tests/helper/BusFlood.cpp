// Keeps a number of capture calls to the helper in flight on one connection for as long as it
// runs, sending the next as soon as one is answered: the load of a caller the helper refuses.
// Prints "refused" once a refusal has come back.
//
//   helper_bus_flood BUS_ADDRESS IN_FLIGHT

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

sd_bus* bus = nullptr;
bool told = false;

int send();

int answered(sd_bus_message* message, void*, sd_bus_error*)
{
    const sd_bus_error* error = sd_bus_message_get_error(message);
    if (!told && error && error->name && std::strcmp(error->name, SD_BUS_ERROR_ACCESS_DENIED) == 0) {
        std::puts("refused");
        std::fflush(stdout);
        told = true;
    }
    return send();
}

int send()
{
    return sd_bus_call_method_async(bus, nullptr, "com.velm.joulemarks.telemetry",
        "/com/velm/joulemarks/telemetry", "com.velm.joulemarks.telemetry", "captureTelemetryWithReply",
        &answered, nullptr, "");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0)
        return 1;
    for (int call = 0; call < std::atoi(argv[2]); ++call) {
        if (send() < 0)
            return 1;
    }
    for (;;) {
        int processed = sd_bus_process(bus, nullptr);
        if (processed < 0)
            return 1;
        if (processed == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
            return 1;
    }
}
