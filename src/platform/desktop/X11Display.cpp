/*
 * Holds one xcb connection to a local X server, which connect() opens and the query methods then
 * use, waiting for each answer. The shared Connection records at the start whether the EWMH atoms
 * and the client id query are usable; where one is not, later methods fall back to another source
 * or return nothing. Change notices begin with watchRootWindow(), after which takeRootChanges()
 * sorts the queued events into two flags. The flags carry no window data, so a caller asks for the
 * list or the active window again.
 */
#include "platform/desktop/X11Display.h"

#include "base/Text.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <cstring>

namespace jm::platform {
namespace {

// Counted in 32-bit units, as the property request expects, so at most 1024 bytes of WM_CLASS are
// fetched and a longer value arrives cut off.
constexpr std::uint32_t longestClassWords = 256;

// Owns one xcb reply, which the library allocates with malloc and leaves to the caller to free. A
// null reply, xcb's sign of a failed request, is held too, so test the handle before using the
// arrow.
template <typename Reply> struct ReplyHandle {
    Reply* reply = nullptr;
    ReplyHandle(Reply* value)
        : reply(value)
    { }
    ~ReplyHandle() { std::free(reply); }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// WM_CLASS is two NUL-terminated texts: instance, then class.
void readWindowClass(xcb_get_property_reply_t* reply, X11Display::Window& window)
{
    // A window without the property answers with format 0, so both names stay empty, as they do
    // when the request failed.
    if (!reply || reply->format != 8)
        return;
    auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    std::string_view value(bytes, length);
    // The bytes "xterm", NUL, "XTerm", NUL give instance "xterm" and class "XTerm". Without any
    // NUL the whole value becomes the instance and the class stays empty.
    auto end = value.find('\0');
    window.instance = std::string(value.substr(0, end));
    if (end != std::string_view::npos) {
        auto rest = value.substr(end + 1);
        window.className = std::string(rest.substr(0, rest.find('\0')));
    }
}

// Returns the first usable process id among the answers, skipping entries of another kind or with
// other than one 32-bit value.
std::optional<std::int32_t> readClientPid(xcb_res_query_client_ids_reply_t* reply)
{
    if (!reply)
        return std::nullopt;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem;
         xcb_res_client_id_value_next(&ids)) {
        if (!(ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID))
            continue;
        if (xcb_res_client_id_value_value_length(ids.data) != 1)
            continue;
        auto pid = *xcb_res_client_id_value_value(ids.data);
        // The wire value is unsigned; this range keeps the cast from turning a large one into a
        // negative pid, and drops 0.
        if (pid > 0 && pid <= 0x7fffffff)
            return static_cast<std::int32_t>(pid);
    }
    return std::nullopt;
}

} // namespace

// Sole owner of the connection. Each member is set as connect() gets further, so the destructor
// can also clean up after an attempt that stopped halfway.
struct X11Display::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_ewmh_connection_t ewmh {};
    bool hasEwmh = false;
    bool hasResources = false;
    xcb_window_t root = 0;

    ~Connection()
    {
        if (hasEwmh)
            xcb_ewmh_connection_wipe(&ewmh);
        if (xcb)
            xcb_disconnect(xcb);
    }
};

X11Display::X11Display(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection))
{ }
X11Display::~X11Display() = default;

std::unique_ptr<X11Display> X11Display::connect(const std::string& displayName)
{
    // Only a display of this machine: the server can name the processes of local clients only,
    // and a connection to a remote host could wait for as long as the network lets it.
    if (!startsWith(displayName, ":") && !startsWith(displayName, "unix:") && !startsWith(displayName, "/"))
        return nullptr;
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    connection->xcb = xcb_connect(displayName.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error check is the one that detects
    // failure. That object still has to be disconnected, which the Connection destructor does on
    // this return.
    if (!connection->xcb || xcb_connection_has_error(connection->xcb))
        return nullptr;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb));
    // The screen number comes from the display name: ":0.1" gives 1, so one step is taken from the
    // first screen. Running out of screens means the name asked for one the server lacks.
    for (int index = 0; index < screenNumber && screens.rem; ++index)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    connection->root = screens.data->root;

    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection->xcb, &connection->ewmh);
    // The replies must be collected before any atom in ewmh is used; the flag tells the other
    // methods that this succeeded.
    connection->hasEwmh = cookies && xcb_ewmh_init_atoms_replies(&connection->ewmh, cookies, nullptr);
    const auto* resources = xcb_get_extension_data(connection->xcb, &xcb_res_id);
    if (resources && resources->present) {
        // Client ids need version 1.2 of the extension.
        ReplyHandle version(xcb_res_query_version_reply(
            connection->xcb, xcb_res_query_version(connection->xcb, 1, 2), nullptr));
        // A server at 1.2 or 2.0 passes, one at 1.1 does not. Without the extension windows are
        // still listed, but with no pid.
        connection->hasResources = version
            && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    }
    if (xcb_connection_has_error(connection->xcb))
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<X11Display>(new X11Display(std::move(connection)));
}

std::vector<X11Display::Window> X11Display::clientWindows()
{
    auto* xcb = connection_->xcb;
    std::vector<xcb_window_t> ids;
    bool listed = false;
    if (connection_->hasEwmh) {
        xcb_ewmh_get_windows_reply_t clients {};
        if (xcb_ewmh_get_client_list_reply(
                &connection_->ewmh, xcb_ewmh_get_client_list(&connection_->ewmh, 0), &clients, nullptr)) {
            // The array belongs to the reply, so the ids are copied out before the wipe frees it.
            ids.assign(clients.windows, clients.windows + clients.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&clients);
            // An empty list counts as an answer too; the fallback runs only when the property
            // could not be read.
            listed = true;
        }
    }
    if (!listed) {
        // The child array used below points into this reply, which therefore has to live until the
        // end of the block.
        ReplyHandle tree(xcb_query_tree_reply(xcb, xcb_query_tree(xcb, connection_->root), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.reply);
        int count = xcb_query_tree_children_length(tree.reply);
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        for (int index = 0; index < count; ++index)
            attributes.push_back(xcb_get_window_attributes(xcb, children[index]));
        for (int index = 0; index < count; ++index) {
            ReplyHandle reply(
                xcb_get_window_attributes_reply(xcb, attributes[static_cast<std::size_t>(index)], nullptr));
            // Override-redirect windows, such as menus and tooltips, bypass the window manager and
            // are left out. A child destroyed since the tree was read gives a null reply and is
            // skipped as well.
            if (reply && reply->map_state == XCB_MAP_STATE_VIEWABLE && !reply->override_redirect)
                ids.push_back(children[index]);
        }
    }

    // Every question is sent before any answer is awaited: one round trip for all windows.
    std::vector<xcb_get_property_cookie_t> classes;
    // Runs parallel to ids when the extension is usable and stays empty otherwise, so it may be
    // indexed only under the same hasResources test.
    std::vector<xcb_res_query_client_ids_cookie_t> owners;
    for (auto id : ids) {
        classes.push_back(
            xcb_get_property(xcb, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, longestClassWords));
        if (connection_->hasResources) {
            xcb_res_client_id_spec_t spec {id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            owners.push_back(xcb_res_query_client_ids(xcb, 1, &spec));
        }
    }
    std::vector<Window> windows;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        Window window;
        window.id = ids[index];
        // A window that closed in the meantime yields null replies here. It stays in the result
        // with empty names and no pid, so callers must accept such entries.
        ReplyHandle windowClass(xcb_get_property_reply(xcb, classes[index], nullptr));
        readWindowClass(windowClass.reply, window);
        if (connection_->hasResources) {
            ReplyHandle owner(xcb_res_query_client_ids_reply(xcb, owners[index], nullptr));
            window.pid = readClientPid(owner.reply);
        }
        windows.push_back(std::move(window));
    }
    return windows;
}

std::optional<std::uint32_t> X11Display::activeWindow()
{
    if (!connection_->hasEwmh)
        return std::nullopt;
    xcb_window_t active = XCB_NONE;
    // A missing property and an explicit "no window" value both become none, so a caller cannot
    // tell them apart.
    if (!xcb_ewmh_get_active_window_reply(
            &connection_->ewmh, xcb_ewmh_get_active_window(&connection_->ewmh, 0), &active, nullptr)
        || active == XCB_NONE)
        return std::nullopt;
    return active;
}

std::optional<std::int32_t> X11Display::processOfWindow(std::uint32_t window)
{
    if (!connection_->hasResources)
        return std::nullopt;
    // Any resource id of a client identifies that client to the extension, so the window id serves
    // to ask for its owner.
    xcb_res_client_id_spec_t spec {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    ReplyHandle reply(xcb_res_query_client_ids_reply(
        connection_->xcb, xcb_res_query_client_ids(connection_->xcb, 1, &spec), nullptr));
    return readClientPid(reply.reply);
}

int X11Display::descriptor() const
{
    return xcb_get_file_descriptor(connection_->xcb);
}

void X11Display::watchRootWindow()
{
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // This replaces the event mask the connection had on the root window, so any further event
    // kind must be added to the same mask.
    xcb_change_window_attributes(connection_->xcb, connection_->root, XCB_CW_EVENT_MASK, &mask);
    // No reply is awaited here, so without the flush the request could sit in xcb's output buffer
    // and no notice would come.
    xcb_flush(connection_->xcb);
}

X11Display::RootChanges X11Display::takeRootChanges()
{
    RootChanges changes;
    // Drains the whole queue: one read of the socket can bring in several events, and those left
    // in memory would not make the descriptor readable again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->xcb)) {
        // The top bit marks events sent by another client and is masked off to get the type.
        // Without the EWMH atoms there is nothing to compare with, so events are just freed.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && connection_->hasEwmh) {
            const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (notice->window == connection_->root && notice->atom == connection_->ewmh._NET_CLIENT_LIST)
                changes.clientList = true;
            if (notice->window == connection_->root && notice->atom == connection_->ewmh._NET_ACTIVE_WINDOW)
                changes.activeWindow = true;
        }
        std::free(event);
    }
    return changes;
}

bool X11Display::broken() const
{
    return xcb_connection_has_error(connection_->xcb) != 0;
}

} // namespace jm::platform
