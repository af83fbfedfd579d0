/*
 * Runs asynchronous method calls and signal subscriptions over one sd-bus connection, driven by
 * the caller's own poll loop. The caller waits on the descriptor with the given events and
 * deadline, then calls process, which is where replies and signals reach their handlers. A handler
 * lives on the heap and its address is handed to the library as user data. For a call, the bus
 * ends up owning that handler; for a subscription, the returned object does, and dropping it ends
 * the subscription.
 */
#include "platform/bus/BusClient.h"

#include "platform/bus/BusHandshake.h"

#include <systemd/sd-bus.h>

#include <cctype>
#include <utility>

namespace jm::platform {

namespace {

int deliverReply(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* handler = static_cast<BusClient::ReplyHandler*>(userdata);
    BusClient::Reply reply;
    // A call that times out also arrives here, as an error message the library makes up itself, so
    // the handler hears of it like any other failure.
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        reply.error = error && error->name ? error->name : "org.freedesktop.DBus.Error.Failed";
    } else {
        reply.ok = true;
        // The library only lends the message for the length of the callback; a handler that needs
        // it longer must take its own reference.
        reply.message = message;
    }
    (*handler)(reply);
    return 0;
}

void releaseReplyHandler(void* userdata)
{
    delete static_cast<BusClient::ReplyHandler*>(userdata);
}

int deliverSignal(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    (*static_cast<BusClient::SignalHandler*>(userdata))(message);
    // Zero lets the library go on to other matches for the same signal; another value would end
    // the dispatch here.
    return 0;
}

const char* anyIfEmpty(const std::string& field)
{
    // A null field matches anything, whereas an empty string would be taken as a value to compare.
    return field.empty() ? nullptr : field.c_str();
}

} // namespace

BusClient::Subscription::Subscription(sd_bus_slot* slot, std::unique_ptr<SignalHandler> handler)
    : slot_(slot)
    , handler_(std::move(handler))
{ }

BusClient::Subscription::Subscription(Subscription&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr))
    , handler_(std::move(other.handler_))
{ }

BusClient::Subscription& BusClient::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // The old slot is released before its handler is replaced, as in the destructor. Without
        // the self-assignment test, this would release the very slot being kept.
        sd_bus_slot_unref(slot_);
        slot_ = std::exchange(other.slot_, nullptr);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

// The slot goes first, so the handler it points at is never called after it is freed.
BusClient::Subscription::~Subscription()
{
    sd_bus_slot_unref(slot_);
}

std::unique_ptr<BusClient> BusClient::open(const BusLocation& location, std::chrono::milliseconds budget)
{
    // The deadline is fixed before the connection starts, so time spent starting it is taken from
    // the handshake's share of the budget.
    auto deadline = std::chrono::steady_clock::now() + budget;
    sd_bus* bus = startClientConnection(location);
    if (!bus)
        return nullptr;
    if (!finishHandshake(bus, deadline)) {
        // No BusClient owns the connection yet, so it has to be closed here.
        sd_bus_close_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<BusClient>(new BusClient(bus));
}

// Closing without flushing: a flush waits for the bus as long as the library likes. Pending calls'
// slots are floating, so the bus frees them, and their handlers, without calling them.
BusClient::~BusClient()
{
    sd_bus_close_unref(bus_);
}

bool BusClient::call(const Call& call, ReplyHandler onReply)
{
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(
            bus_, &request, call.destination, call.path, call.interface, call.member)
        < 0)
        return false;
    BusConnection::Message owned(request);
    if (sd_bus_message_set_auto_start(request, call.activate ? 1 : 0) < 0)
        return false;
    if (call.appendArguments && call.appendArguments(request) < 0)
        return false;
    auto handler = std::make_unique<ReplyHandler>(std::move(onReply));
    sd_bus_slot* slot = nullptr;
    // The library counts in microseconds, so 1500 ms becomes 1500000. Zero does not mean no wait:
    // it selects the library's default timeout.
    auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(call.timeout);
    if (sd_bus_call_async(
            bus_, &slot, request, deliverReply, handler.get(), static_cast<std::uint64_t>(timeout.count()))
        < 0)
        return false;
    // From here the bus owns the slot and, through its destroy callback, the handler.
    sd_bus_slot_set_destroy_callback(slot, releaseReplyHandler);
    static_cast<void>(handler.release());
    // Floating ties the slot's life to the bus, so dropping this function's reference does not
    // cancel the call. Without it, the unref below would free the slot and the reply would never
    // be delivered.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return true;
}

BusClient::Subscription BusClient::subscribe(const std::string& sender, const std::string& path,
    const std::string& interface, const std::string& member, SignalHandler handler)
{
    // The library keeps the handler's address. Moving the Subscription moves only the pointer, so
    // that address stays valid wherever the object goes.
    auto owned = std::make_unique<SignalHandler>(std::move(handler));
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal_async(bus_, &slot, anyIfEmpty(sender), anyIfEmpty(path), anyIfEmpty(interface),
            anyIfEmpty(member), deliverSignal, nullptr, owned.get())
        < 0)
        return {};
    return Subscription(slot, std::move(owned));
}

namespace {

// Bus names hold letters, digits, '_', '-', '.' and a leading ':' for a unique name; nothing that
// could end the quoted value in a match rule.
bool isBusName(const std::string& name)
{
    if (name.empty() || name.size() > 255)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':'))
            return false;
    return true;
}

} // namespace

BusClient::Subscription BusClient::subscribeToOwner(
    const std::string& name, std::function<void(const std::string& newOwner)> handler)
{
    if (!isBusName(name))
        return {};
    std::string match = ownerChangeRule(name);
    auto owned = std::make_unique<SignalHandler>([handler = std::move(handler)](sd_bus_message* message) {
        const char* changed = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // The first two strings are read only to reach the third. The new owner is empty when the
        // name has lost its owner, and a message that does not hold three strings is dropped.
        if (sd_bus_message_read(message, "sss", &changed, &oldOwner, &newOwner) >= 0)
            handler(newOwner ? newOwner : "");
    });
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus_, &slot, match.c_str(), deliverSignal, nullptr, owned.get()) < 0)
        return {};
    return Subscription(slot, std::move(owned));
}

int BusClient::fd() const
{
    return sd_bus_get_fd(bus_);
}

short BusClient::events() const
{
    int events = sd_bus_get_events(bus_);
    // An error becomes no events, since a negative number would turn into meaningless poll flags.
    return events < 0 ? 0 : static_cast<short>(events);
}

// The library keeps its timeouts on CLOCK_MONOTONIC, which is the steady clock's on Linux.
std::optional<std::chrono::steady_clock::time_point> BusClient::deadline() const
{
    std::uint64_t at = 0;
    // UINT64_MAX means nothing is pending. Zero means there is work to do now, and it becomes a
    // time point long past, so a wait until then ends at once.
    if (sd_bus_get_timeout(bus_, &at) < 0 || at == UINT64_MAX)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(at));
}

bool BusClient::process()
{
    // One call handles at most one message, and messages already read into the library's queue
    // would not make the descriptor readable again, so the loop runs until nothing is left.
    // Handlers run inside this call and must not call process themselves: the library refuses the
    // nested call, which would return false.
    for (;;) {
        int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0)
            return false;
        if (processed == 0)
            return true;
    }
}

} // namespace jm::platform
