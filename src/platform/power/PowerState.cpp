/*
 * Decides whether low power mode is on from two sources, the profile daemon's D-Bus property and a
 * sysfs file. The overloads funnel into one check that asks the daemon first and reads the file
 * only if the daemon does not report "power-saver"; without the daemon, the file alone decides. No
 * result is kept here between calls.
 */
#include "platform/power/PowerState.h"

#include "base/Text.h"
#include "platform/Files.h"

#include <systemd/sd-bus.h>

namespace jm::platform {
namespace {

constexpr const char* acpiPlatformProfilePath = "/sys/firmware/acpi/platform_profile";

// The daemon's current name first, then the name it had before it joined UPower.
struct ProfileService {
    const char* name;
    const char* path;
};
constexpr ProfileService profileServices[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
};

std::optional<std::string> activeProfile(BusConnection& connection, const ProfileService& service)
{
    auto reply = connection.call(
        service.name, service.path, "org.freedesktop.DBus.Properties", "Get", [&](sd_bus_message* request) {
            return sd_bus_message_append(request, "ss", service.name, "ActiveProfile");
        });
    const char* profile = nullptr;
    // The text belongs to the reply, which is released on return, so the caller gets a copy.
    if (!reply || sd_bus_message_read(reply.get(), "v", "s", &profile) < 0 || !profile)
        return std::nullopt;
    return std::string(profile);
}

bool profileDaemonSaysPowerSaver(const BusLocation& bus)
{
    auto connection = BusConnection::open(bus, powerBusBudget);
    if (!connection)
        return false;
    for (const auto& service : profileServices) {
        // The first service that answers settles it, whatever its profile: "balanced" under the
        // first name returns false without trying the second.
        if (auto profile = activeProfile(*connection, service))
            return *profile == "power-saver";
    }
    return false;
}

bool platformProfileIsLowPower(const std::string& path)
{
    auto content = readSmallFile(path, 256);
    return content && trimAsciiWhitespace(*content) == "low-power";
}

} // namespace

bool lowPowerModeEnabled()
{
    return lowPowerModeEnabled(acpiPlatformProfilePath, true);
}

bool lowPowerModeFromPlatformProfile()
{
    return lowPowerModeEnabled(acpiPlatformProfilePath, false);
}

bool lowPowerModeEnabled(const std::string& platformProfilePath, bool askProfileDaemon)
{
    if (askProfileDaemon)
        return lowPowerModeEnabled(platformProfilePath, BusLocation::systemBus());
    return platformProfileIsLowPower(platformProfilePath);
}

bool lowPowerModeEnabled(const std::string& platformProfilePath, const BusLocation& bus)
{
    // Another profile from the daemon does not rule the mode out: with "balanced" there and
    // "low-power" in the file, the result is true.
    return profileDaemonSaysPowerSaver(bus) || platformProfileIsLowPower(platformProfilePath);
}

} // namespace jm::platform
