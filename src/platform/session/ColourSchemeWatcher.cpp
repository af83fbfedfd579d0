#include "platform/session/ColourSchemeWatcher.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>

namespace jm::platform {

namespace {

constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* colourSchemeKey = "color-scheme";
constexpr const char* settingChangeRule
    = "type='signal',sender='org.freedesktop.portal.Desktop',path='/org/freedesktop/portal/desktop',"
      "interface='org.freedesktop.portal.Settings',member='SettingChanged',"
      "arg0='org.freedesktop.appearance',arg1='color-scheme'";

// Older portals wrap the value of a read in a second variant; newer ones, and every change signal,
// in one. Deeper nesting is no value of this setting.
constexpr int variantsAtMost = 2;

// The portal's numbering. It asks that a value it may add later be taken as no preference.
ColourScheme schemeOf(std::uint32_t value)
{
    switch (value) {
    case 1:
        return ColourScheme::dark;
    case 2:
        return ColourScheme::light;
    default:
        return ColourScheme::noPreference;
    }
}

// The scheme in the variant at the message's read position; none unless it holds a uint32.
std::optional<ColourScheme> schemeInVariant(sd_bus_message* message)
{
    int entered = 0;
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != 'v' || !contents)
            return std::nullopt;
        if (++entered > variantsAtMost || sd_bus_message_enter_container(message, 'v', contents) <= 0)
            return std::nullopt;
        if (std::strcmp(contents, "v") == 0)
            continue;
        std::uint32_t value = 0;
        if (std::strcmp(contents, "u") != 0 || sd_bus_message_read(message, "u", &value) <= 0)
            return std::nullopt;
        return schemeOf(value);
    }
}

BusConnection::Message readSetting(SignalConnection& connection, const char* method)
{
    return connection.call(portal, portalPath, settingsInterface, method, [](sd_bus_message* request) {
        return sd_bus_message_append(request, "ss", appearance, colourSchemeKey);
    });
}

bool isText(const char* text, const char* expected)
{
    return text && std::strcmp(text, expected) == 0;
}

} // namespace

ColourSchemeWatcher::ColourSchemeWatcher()
    : idle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{ }

ColourSchemeWatcher ColourSchemeWatcher::connect(const BusLocation& bus, std::chrono::milliseconds budget)
{
    ColourSchemeWatcher watcher;
    auto connection = SignalConnection::open(bus, budget);
    // Subscribing before asking for the owner and reading the value leaves no gap in which a
    // restart or a change could go unseen.
    if (!connection || !connection->subscribe(ownerChangeRule(portal))
        || !connection->subscribe(settingChangeRule))
        return watcher;
    auto owner = connection->ownerOf(portal);
    if (!owner)
        return watcher;
    watcher.connection_ = std::move(connection);
    watcher.idle_.reset();
    watcher.portalOwner_ = *owner;
    watcher.readScheme();
    watcher.reported_ = watcher.current_;
    return watcher;
}

// The portal's newer method first, which wraps the value once; the older one where it is missing.
void ColourSchemeWatcher::readScheme()
{
    auto reply = readSetting(*connection_, "ReadOne");
    if (!reply)
        reply = readSetting(*connection_, "Read");
    if (reply)
        current_ = schemeInVariant(reply.get());
}

std::optional<ColourScheme> ColourSchemeWatcher::drainChanges()
{
    if (!connection_)
        return std::nullopt;
    for (auto& signal : connection_->drain())
        noteSignal(signal.get());
    if (current_ == reported_)
        return std::nullopt;
    reported_ = current_;
    return current_;
}

void ColourSchemeWatcher::noteSignal(sd_bus_message* signal)
{
    std::string sender = SignalConnection::senderOf(signal);
    const char* path = sd_bus_message_get_path(signal);
    if (auto owner = SignalConnection::newOwnerIn(signal, portal)) {
        portalOwner_ = *owner;
        return;
    }
    // Anyone on the bus may send a signal straight to this connection; only the portal's count.
    if (portalOwner_.empty() || sender != portalOwner_ || !isText(path, portalPath)
        || sd_bus_message_is_signal(signal, settingsInterface, "SettingChanged") <= 0)
        return;
    const char* group = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(signal, "ss", &group, &key) <= 0 || !isText(group, appearance)
        || !isText(key, colourSchemeKey))
        return;
    if (auto scheme = schemeInVariant(signal))
        current_ = scheme;
}

} // namespace jm::platform
