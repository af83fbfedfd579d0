#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// One connection to an X display: its top-level windows with their classes and owning processes,
// the active window, and change notices of the root window. The owning process comes from the X
// server itself (the X-Resource extension reports the peer of the client's connection), never from
// a window's own _NET_WM_PID, which any client may set to anything.
class X11Display {
public:
    // None when there is no such display, it refuses the connection, or it is on another machine.
    static std::unique_ptr<X11Display> connect(const std::string& displayName);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    struct Window {
        std::uint32_t id = 0;
        std::optional<std::int32_t> pid; // none for a remote client, or without the extension
        std::string instance; // WM_CLASS, first part
        std::string className; // WM_CLASS, second part
    };
    // The windows the window manager manages (its _NET_CLIENT_LIST); without a window manager that
    // keeps one, the mapped children of the root window.
    std::vector<Window> clientWindows();
    std::optional<std::uint32_t> activeWindow();
    std::optional<std::int32_t> processOfWindow(std::uint32_t window);

    // Readable while notices are pending.
    int descriptor() const;
    // Asks for notices of the root window's property changes.
    void watchRootWindow();
    struct RootChanges {
        bool clientList = false;
        bool activeWindow = false;
    };
    // Takes every pending notice without waiting.
    RootChanges takeRootChanges();
    // The server went away or the connection failed; nothing more will come.
    bool broken() const;

private:
    struct Connection;
    explicit X11Display(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

} // namespace jm::platform
