#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// sway's own account of its windows, read from its IPC socket (the path in SWAYSOCK): unlike the
// toplevel list every Wayland client is told, it names the process of each window, so where it
// answers a window's process is known rather than inferred from its app id. The socket must be
// served by a process of this user; any other answers nothing. Used from one thread.
class SwayWindows {
public:
    // None when nothing of this user serves the socket.
    static std::unique_ptr<SwayWindows> connect(const std::string& socketPath);
    ~SwayWindows();
    SwayWindows(const SwayWindows&) = delete;
    SwayWindows& operator=(const SwayWindows&) = delete;

    struct Window {
        std::int32_t pid = 0;
        std::string appId; // a native window's app id, an X window's class
        bool focused = false;
        bool operator==(const Window&) const = default;
    };
    // Every window of the layout tree (tiled, floating, on every output), or none when the
    // compositor does not answer within a moment or answers what cannot be read; the connection
    // is then broken.
    std::optional<std::vector<Window>> windows();
    bool broken() const { return fd_ < 0; }
    // The process that serves the socket.
    std::int32_t serverProcess() const { return server_; }

private:
    SwayWindows(int fd, std::int32_t server);
    int fd_ = -1;
    std::int32_t server_ = 0;
};

// The windows of a layout tree as the compositor writes it (JSON); none when it cannot be read.
std::optional<std::vector<SwayWindows::Window>> windowsOfLayoutTree(std::string_view json);

} // namespace jm::platform
