#include "platform/desktop/WaylandToplevels.h"

#include "plasma-window-management-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <utility>

namespace jm::platform {
namespace {

// The newest versions whose events this reader decodes; binding a newer one could bring events it
// does not know. KDE's windows tell when their first state is complete from version 4 on.
constexpr std::uint32_t newestToplevelVersion = 3;
constexpr std::uint32_t newestPlasmaVersion = 16;
constexpr std::uint32_t oldestPlasmaVersion = 4;

bool holdsActivated(const wl_array* states)
{
    const auto* bytes = static_cast<const char*>(states->data);
    for (std::size_t offset = 0; offset + sizeof(std::uint32_t) <= states->size;
         offset += sizeof(std::uint32_t)) {
        std::uint32_t state = 0;
        std::memcpy(&state, bytes + offset, sizeof state);
        if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            return true;
    }
    return false;
}

} // namespace

struct WaylandToplevels::Connection {
    // One window of either interface. Events change `pending`; it becomes `current` at a wlroots
    // done event, and for KDE, whose changes come one by one, once its initial state is complete.
    struct Window {
        Connection* owner = nullptr;
        zwlr_foreign_toplevel_handle_v1* toplevel = nullptr;
        org_kde_plasma_window* plasma = nullptr;
        std::uint32_t plasmaId = 0;
        Toplevel pending;
        std::optional<Toplevel> current;
        bool complete = false;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    bool managerFinished = false;
    org_kde_plasma_window_management* plasma = nullptr;
    // A list, so that each window's address, handed to the library, stays put.
    std::list<Window> windows;
    Changes changes;

    ~Connection()
    {
        for (auto& window : windows)
            destroy(window);
        if (manager && !managerFinished)
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
        if (plasma)
            org_kde_plasma_window_management_destroy(plasma);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    bool tellsFocus() const
    {
        return ((manager && !managerFinished) || plasma) && wl_display_get_error(display) == 0;
    }

    static void destroy(Window& window)
    {
        if (window.toplevel)
            zwlr_foreign_toplevel_handle_v1_destroy(window.toplevel);
        if (window.plasma)
            org_kde_plasma_window_destroy(window.plasma);
    }

    void commit(Window& window)
    {
        const Toplevel& next = window.pending;
        if (!window.current || window.current->appId != next.appId || window.current->pid != next.pid)
            changes.appeared = true;
        if (window.current ? window.current->activated != next.activated : next.activated)
            changes.activation = true;
        window.current = next;
    }

    void close(Window& window)
    {
        changes.went = changes.went || window.current.has_value();
        changes.activation = changes.activation || (window.current && window.current->activated);
        destroy(window);
        windows.remove_if([&](const Window& each) { return &each == &window; });
    }

    Window& addWindow()
    {
        auto& window = windows.emplace_back();
        window.owner = this;
        return window;
    }

    // The wlroots interface.
    static void onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) { }
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId)
    {
        static_cast<Window*>(data)->pending.appId = appId ? appId : "";
    }
    static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) { }
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
    {
        static_cast<Window*>(data)->pending.activated = holdsActivated(states);
    }
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1*)
    {
        auto* window = static_cast<Window*>(data);
        window->owner->commit(*window);
    }
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*)
    {
        auto* window = static_cast<Window*>(data);
        window->owner->close(*window);
    }
    static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) { }
    static constexpr zwlr_foreign_toplevel_handle_v1_listener toplevelListener {
        onTitle, onAppId, onOutput, onOutput, onState, onDone, onClosed, onParent};

    static void onToplevel(
        void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle)
    {
        auto& window = static_cast<Connection*>(data)->addWindow();
        window.toplevel = handle;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevelListener, &window);
    }
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*)
    {
        // The compositor destroyed the manager; its windows' handles stay ours to destroy.
        auto* connection = static_cast<Connection*>(data);
        connection->managerFinished = true;
        connection->changes.went = connection->changes.went || !connection->windows.empty();
        connection->changes.activation = true;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener {onToplevel, onFinished};

    // KDE's interface. Only the app id, the active flag, the process and the window's end matter.
    static void plasmaChanged(Window& window)
    {
        if (window.complete)
            window.owner->commit(window);
    }
    static void onPlasmaText(void*, org_kde_plasma_window*, const char*) { }
    static void onPlasmaAppId(void* data, org_kde_plasma_window*, const char* appId)
    {
        auto* window = static_cast<Window*>(data);
        window->pending.appId = appId ? appId : "";
        plasmaChanged(*window);
    }
    static void onPlasmaState(void* data, org_kde_plasma_window*, std::uint32_t flags)
    {
        auto* window = static_cast<Window*>(data);
        window->pending.activated = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
        plasmaChanged(*window);
    }
    static void onPlasmaDesktop(void*, org_kde_plasma_window*, std::int32_t) { }
    static void onPlasmaUnmapped(void* data, org_kde_plasma_window*)
    {
        auto* window = static_cast<Window*>(data);
        window->owner->close(*window);
    }
    static void onPlasmaInitialState(void* data, org_kde_plasma_window*)
    {
        auto* window = static_cast<Window*>(data);
        window->complete = true;
        window->owner->commit(*window);
    }
    static void onPlasmaParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) { }
    static void onPlasmaGeometry(
        void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t)
    { }
    static void onPlasmaNothing(void*, org_kde_plasma_window*) { }
    static void onPlasmaPid(void* data, org_kde_plasma_window*, std::uint32_t pid)
    {
        auto* window = static_cast<Window*>(data);
        window->pending.pid = pid > 0 && pid <= 0x7fffffff ? std::optional(std::int32_t(pid)) : std::nullopt;
        plasmaChanged(*window);
    }
    static void onPlasmaMenu(void*, org_kde_plasma_window*, const char*, const char*) { }
    static constexpr org_kde_plasma_window_listener plasmaWindowListener {onPlasmaText, onPlasmaAppId,
        onPlasmaState, onPlasmaDesktop, onPlasmaText, onPlasmaUnmapped, onPlasmaInitialState, onPlasmaParent,
        onPlasmaGeometry, onPlasmaNothing, onPlasmaPid, onPlasmaText, onPlasmaText, onPlasmaMenu,
        onPlasmaText, onPlasmaText, onPlasmaText};

    static void onShowDesktop(void*, org_kde_plasma_window_management*, std::uint32_t) { }
    // Newer KWin announces each window twice, by number and with its uuid; it is asked for once.
    static void onPlasmaWindow(void* data, org_kde_plasma_window_management* management, std::uint32_t id)
    {
        auto* connection = static_cast<Connection*>(data);
        for (const auto& window : connection->windows) {
            if (window.plasma && window.plasmaId == id)
                return;
        }
        auto& window = connection->addWindow();
        window.plasmaId = id;
        window.plasma = org_kde_plasma_window_management_get_window(management, id);
        org_kde_plasma_window_add_listener(window.plasma, &plasmaWindowListener, &window);
    }
    static void onStackingOrder(void*, org_kde_plasma_window_management*, wl_array*) { }
    static void onStackingOrderUuid(void*, org_kde_plasma_window_management*, const char*) { }
    static void onPlasmaWindowWithUuid(
        void* data, org_kde_plasma_window_management* management, std::uint32_t id, const char*)
    {
        onPlasmaWindow(data, management, id);
    }
    static constexpr org_kde_plasma_window_management_listener plasmaListener {
        onShowDesktop, onPlasmaWindow, onStackingOrder, onStackingOrderUuid, onPlasmaWindowWithUuid};

    static void onGlobal(
        void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
    {
        auto* connection = static_cast<Connection*>(data);
        if (!connection->manager
            && std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
            connection->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(registry,
                name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, newestToplevelVersion)));
            zwlr_foreign_toplevel_manager_v1_add_listener(connection->manager, &managerListener, connection);
        } else if (!connection->plasma && version >= oldestPlasmaVersion
            && std::strcmp(interface, org_kde_plasma_window_management_interface.name) == 0) {
            connection->plasma = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(registry,
                name, &org_kde_plasma_window_management_interface, std::min(version, newestPlasmaVersion)));
            org_kde_plasma_window_management_add_listener(connection->plasma, &plasmaListener, connection);
        }
    }
    static void onGlobalRemove(void*, wl_registry*, std::uint32_t) { }
    static constexpr wl_registry_listener registryListener {onGlobal, onGlobalRemove};

    // Reads what the socket holds without blocking, then runs every queued event.
    bool readAvailable()
    {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        wl_display_flush(display);
        pollfd ready {wl_display_get_fd(display), POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) {
            if (wl_display_read_events(display) < 0)
                return false;
        } else {
            wl_display_cancel_read(display);
        }
        return wl_display_dispatch_pending(display) >= 0;
    }
};

WaylandToplevels::WaylandToplevels(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection))
{ }
WaylandToplevels::~WaylandToplevels() = default;

std::unique_ptr<WaylandToplevels> WaylandToplevels::connect(const std::string& displayName)
{
    auto connection = std::make_unique<Connection>();
    connection->display = wl_display_connect(displayName.c_str());
    if (!connection->display)
        return nullptr;
    connection->registry = wl_display_get_registry(connection->display);
    wl_registry_add_listener(connection->registry, &Connection::registryListener, connection.get());
    // The first round trip brings the globals; the second the windows, the third the first state
    // of windows that had to be asked for (KDE's). A compositor answers at once.
    for (int round = 0; round < 3; ++round) {
        if (wl_display_roundtrip(connection->display) < 0)
            return nullptr;
    }
    connection->changes = {};
    return std::unique_ptr<WaylandToplevels>(new WaylandToplevels(std::move(connection)));
}

std::vector<WaylandToplevels::Toplevel> WaylandToplevels::toplevels() const
{
    std::vector<Toplevel> result;
    for (const auto& window : connection_->windows) {
        if (window.current)
            result.push_back(*window.current);
    }
    return result;
}

bool WaylandToplevels::tellsFocus() const
{
    return connection_->tellsFocus();
}

std::optional<std::int32_t> WaylandToplevels::compositorProcess() const
{
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid < 1)
        return std::nullopt;
    return peer.pid;
}

int WaylandToplevels::descriptor() const
{
    return wl_display_get_fd(connection_->display);
}

WaylandToplevels::Changes WaylandToplevels::takeChanges()
{
    if (!broken() && !connection_->readAvailable()) {
        // The compositor is gone: so are its windows and what it told of the focus.
        connection_->changes.went = connection_->changes.went || !connection_->windows.empty();
        connection_->changes.activation = true;
    }
    return std::exchange(connection_->changes, {});
}

bool WaylandToplevels::broken() const
{
    return wl_display_get_error(connection_->display) != 0;
}

} // namespace jm::platform
