// Calls the telemetry helper once, as the application does, on the bus at the given address, and
// prints one line: "sample BYTES", "text TEXT" or "error NAME".
//
//   helper_system_client BUS_ADDRESS

#include <systemd/sd-bus.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0) {
        std::puts("error connect");
        return 1;
    }
    sd_bus_error error {nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    int called = sd_bus_call_method(bus, "com.velm.joulemarks.telemetry", "/com/velm/joulemarks/telemetry",
        "com.velm.joulemarks.telemetry", "captureTelemetryWithReply", &error, &reply, "");
    if (called < 0) {
        std::printf("error %s\n", error.name ? error.name : "unknown");
        std::fflush(stdout);
        return 1;
    }
    const void* bytes = nullptr;
    std::size_t size = 0;
    const char* text = nullptr;
    if (sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0
        || sd_bus_message_read(reply, "s", &text) < 0)
        std::puts("error unreadable");
    else if (size > 0)
        std::printf("sample %zu\n", size);
    else
        std::printf("text %s\n", text);
    std::fflush(stdout);
    return 0;
}
