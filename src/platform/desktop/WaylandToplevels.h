#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// One connection to a Wayland compositor, listening to what it tells other programs of its
// toplevel windows: each window's app id and whether it has the focus. wlroots compositors (sway,
// Hyprland, labwc, Wayfire, river) publish that to every client; KDE Plasma's KWin publishes it,
// with each window's process, to programs whose desktop entry asks for it
// (X-KDE-Wayland-Interfaces). A compositor that publishes nothing of the kind (GNOME's) leaves
// tellsFocus() false, and nobody can know the focus there. The connection only listens: it moves,
// raises or closes nothing. Used from one thread.
class WaylandToplevels {
public:
    // None when no compositor answers at that display (a socket name in the user's runtime folder,
    // or a path).
    static std::unique_ptr<WaylandToplevels> connect(const std::string& displayName);
    ~WaylandToplevels();
    WaylandToplevels(const WaylandToplevels&) = delete;
    WaylandToplevels& operator=(const WaylandToplevels&) = delete;

    struct Toplevel {
        std::string appId; // as the client set it; may be empty
        bool activated = false;
        std::optional<std::int32_t> pid; // from KWin, or from sway's own socket (SwayWindows)
    };
    // The windows as their latest complete state stands; those not yet complete are left out.
    std::vector<Toplevel> toplevels() const;
    // The compositor publishes its toplevels and their focus, and has not withdrawn them.
    bool tellsFocus() const;
    // The compositor's own process, from the socket's peer; none when the socket does not say.
    std::optional<std::int32_t> compositorProcess() const;

    // Readable while events wait to be read.
    int descriptor() const;
    struct Changes {
        bool appeared = false; // a window came, or took another app id
        bool went = false; // a window closed, or the compositor withdrew the list
        bool activation = false; // the focus moved, or whether it can be known changed
        bool any() const { return appeared || went || activation; }
    };
    // Reads and handles every event that has arrived, without waiting.
    Changes takeChanges();
    // The compositor went away or the connection failed; nothing more will come.
    bool broken() const;

private:
    struct Connection;
    explicit WaylandToplevels(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

} // namespace jm::platform
