// The time from starting a windowed program to its first painted frame, as the X server sees it.
//
//   WindowBench first-frame COMMAND [ARGUMENT...]
//
// Watches the screen's top-level windows before it starts the command; each new one gets a damage
// report, which the server sends when something is first drawn into it. The first frame is the first
// drawing into a viewable window of at least 200 by 200 pixels (Qt leaves a new window's background
// unpainted, so nothing is drawn into it before the program paints). Prints "first-frame SECONDS",
// measured from just before the command was started, then ends the command with SIGTERM and waits for
// it (SIGKILL after 30 s). Exits 1 when no frame came within 60 s or the command ended first.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int smallestMainWindow = 200;
constexpr auto frameDeadline = std::chrono::seconds(60);

struct Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t damageEvent = 0;
};

bool openDisplay(Display& display)
{
    int screenNumber = 0;
    display.connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(display.connection)) {
        std::fprintf(stderr, "WindowBench: cannot open the display\n");
        return false;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(display.connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fprintf(stderr, "WindowBench: the X server has no DAMAGE extension\n");
        return false;
    }
    display.damageEvent = damage->first_event;
    std::free(xcb_damage_query_version_reply(
        display.connection, xcb_damage_query_version(display.connection, 1, 1), nullptr));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(display.connection));
    for (int skip = 0; skip < screenNumber; ++skip)
        xcb_screen_next(&screens);
    display.root = screens.data->root;
    std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(display.connection, display.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(display.connection);
    return true;
}

pid_t start(char** command)
{
    pid_t child = 0;
    if (posix_spawnp(&child, command[0], nullptr, nullptr, command, environ) != 0) {
        std::perror(command[0]);
        return -1;
    }
    return child;
}

bool isViewable(xcb_connection_t* connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
        &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Waits for the first drawing into a main-window-sized viewable window; false at the deadline or
// when the command ends first.
bool awaitFirstFrame(Display& display, pid_t child, Clock::time_point started)
{
    pollfd descriptor {xcb_get_file_descriptor(display.connection), POLLIN, 0};
    while (Clock::now() - started < frameDeadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                xcb_damage_create(display.connection, xcb_generate_id(display.connection), created->window,
                    XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(display.connection);
            } else if (type == display.damageEvent + XCB_DAMAGE_NOTIFY) {
                auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (damaged->geometry.width >= smallestMainWindow
                    && damaged->geometry.height >= smallestMainWindow
                    && isViewable(display.connection, damaged->drawable))
                    return true;
            }
        }
        if (xcb_connection_has_error(display.connection))
            return false;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "WindowBench: the command ended before it showed a window\n");
            return false;
        }
        poll(&descriptor, 1, 100);
    }
    std::fprintf(
        stderr, "WindowBench: no frame within %lld s\n", static_cast<long long>(frameDeadline.count()));
    return false;
}

void stop(pid_t child)
{
    kill(child, SIGTERM);
    auto asked = Clock::now();
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (Clock::now() - asked > std::chrono::seconds(30)) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        usleep(20000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], "first-frame") != 0) {
        std::fprintf(stderr, "usage: %s first-frame COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    Display display;
    if (!openDisplay(display))
        return 1;
    auto started = Clock::now();
    pid_t child = start(argv + 2);
    if (child < 0)
        return 1;
    bool painted = awaitFirstFrame(display, child, started);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stop(child);
    xcb_disconnect(display.connection);
    if (!painted)
        return 1;
    std::printf("first-frame %.4f\n", seconds);
    return 0;
}
