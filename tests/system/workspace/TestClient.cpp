// A plain X client: one top-level window with the class it is given, its _NET_WM_PID and a title.
// It prints the window's id on a line of its own once the window is mapped, and runs until it is
// ended or its display goes away. With --busy it also keeps a helper process of its own and a
// shell command busy, as an application with helpers does, and prints their PIDs on a second line.
//
//   TestClient INSTANCE CLASS [--busy]

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Work the compiler cannot remove.
void spin()
{
    static volatile unsigned long counter = 0;
    // Read and written apart: compound assignment on a volatile is deprecated.
    counter = counter + 1U;
}

// Children end with the client, however it ends.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

pid_t startHelper()
{
    pid_t helper = ::fork();
    if (helper == 0) {
        endWithParent();
        for (;;)
            spin();
    }
    return helper;
}

pid_t startCommand()
{
    pid_t command = ::fork();
    if (command == 0) {
        endWithParent(); // kept across exec
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return command;
}

} // namespace

int main(int argc, char** argv)
{
    bool busy = argc == 4 && std::strcmp(argv[3], "--busy") == 0;
    if (argc != 3 && !busy) {
        std::fprintf(stderr, "usage: %s INSTANCE CLASS [--busy]\n", argv[0]);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 320, 200, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    std::string windowClass = std::string(argv[1]) + '\0' + argv[2] + '\0';
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
        static_cast<std::uint32_t>(windowClass.size()), windowClass.data());
    std::string title = std::string(argv[2]) + " window";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
        static_cast<std::uint32_t>(title.size()), title.data());
    std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom(connection, "_NET_WM_PID"),
        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(connection, window);
    xcb_flush(connection);

    bool announced = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !announced) {
            std::printf("%u\n", window);
            if (busy)
                std::printf("%d %d\n", int(startHelper()), int(startCommand()));
            std::fflush(stdout);
            announced = true;
        }
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
