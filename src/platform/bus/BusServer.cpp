#include "platform/bus/BusServer.h"

#include "platform/bus/BusHandshake.h"

#include <sys/ioctl.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace jm::platform {

// The vtable must outlive its registration and is built at run time, since the member's name is
// the caller's to choose.
struct BusServerVtable {
    std::vector<sd_bus_vtable> entries;
};

namespace {

// The system bus's well-known socket. A root service does not take its bus from the environment.
constexpr const char* systemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// How long the bus daemon may take to say who a caller is. The question holds up nothing else, so
// a daemon busy routing a flood is given its time; one that takes longer is failing.
constexpr std::uint64_t callerQueryTimeoutMicroseconds = 5'000'000;

constexpr const char* busDaemonName = "org.freedesktop.DBus";
constexpr const char* busDaemonPath = "/org/freedesktop/DBus";
constexpr const char* busDaemonInterface = "org.freedesktop.DBus";

// Callers remembered at most, and names waiting to be asked about at most; far more than connect
// at once to a helper anyone serves.
constexpr std::size_t largestCallerCache = 65536;

// Questions in flight at once: as many replies as a bus daemon lets one connection wait for by
// default. Further names wait for an answer to make room.
constexpr std::size_t mostCallerQuestions = 128;

// Only departures: a name whose new owner is empty.
constexpr const char* departureMatch
    = "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''";

sd_bus* connectServer(const BusLocation& location, std::chrono::steady_clock::time_point deadline)
{
    const std::string& address = location.address() ? *location.address() : std::string(systemBusAddress);
    sd_bus* bus = startClientConnectionAt(address, false);
    if (bus && !finishHandshake(bus, deadline))
        bus = sd_bus_close_unref(bus);
    return bus;
}

bool setCallTimeout(sd_bus* bus, std::uint64_t microseconds)
{
    return microseconds > 0 && sd_bus_set_method_call_timeout(bus, microseconds) >= 0;
}

// Handles at most `mostMessages` of what has arrived on `bus`.
BusServer::Processed processAtMost(sd_bus* bus, std::size_t mostMessages)
{
    for (std::size_t turn = 0; turn < mostMessages; ++turn) {
        int processed = sd_bus_process(bus, nullptr);
        if (processed < 0)
            return BusServer::Processed::closed;
        if (processed == 0)
            return sd_bus_is_open(bus) > 0 ? BusServer::Processed::done : BusServer::Processed::closed;
    }
    return BusServer::Processed::more;
}

// The bus daemon's answer to GetConnectionCredentials: the user and process it recorded for the
// connection, or that the name has gone.
BusCallerLookup readCredentials(sd_bus_message* reply)
{
    using Outcome = BusCallerLookup::Outcome;
    if (sd_bus_message_is_method_error(reply, nullptr))
        return {sd_bus_message_is_method_error(reply, "org.freedesktop.DBus.Error.NameHasNoOwner")
                ? Outcome::gone
                : Outcome::unanswered,
            {}};
    std::optional<std::uint32_t> user;
    std::optional<std::uint32_t> process;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0)
        return {};
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        std::uint32_t value = 0;
        if (sd_bus_message_read(reply, "s", &key) < 0)
            return {};
        std::string_view name(key);
        auto* wanted = name == "UnixUserID" ? &user : name == "ProcessID" ? &process : nullptr;
        if (wanted && sd_bus_message_read(reply, "v", "u", &value) >= 0)
            *wanted = value;
        else if (sd_bus_message_skip(reply, "v") < 0)
            return {};
        if (sd_bus_message_exit_container(reply) < 0)
            return {};
    }
    if (!user || !process || *process == 0)
        return {};
    return {Outcome::known, {static_cast<uid_t>(*user), static_cast<pid_t>(*process)}};
}

} // namespace

// One question to the bus daemon about a caller, from its sending to its answer.
struct BusServer::CallerQuestion {
    CallerQuestion(BusServer& owner, std::string asked)
        : server(owner)
        , name(std::move(asked))
    { }
    ~CallerQuestion() { sd_bus_slot_unref(slot); }
    CallerQuestion(const CallerQuestion&) = delete;
    CallerQuestion& operator=(const CallerQuestion&) = delete;

    BusServer& server;
    std::string name;
    sd_bus_slot* slot = nullptr;
    // The name went while the question was on its way: whatever the answer, the caller has gone.
    bool departed = false;
};

// The library calls plain functions; these hand over to the server's handlers.
struct BusServerCallbacks {
    static int handleCall(sd_bus_message* message, void* server, sd_bus_error*)
    {
        static_cast<BusServer*>(server)->handlers_.onCall(BusCall(message));
        return 1;
    }

    static int handleCallerAnswer(sd_bus_message* reply, void* question, sd_bus_error*)
    {
        auto* asked = static_cast<BusServer::CallerQuestion*>(question);
        asked->server.answerCaller(*asked, reply);
        return 1;
    }

    static int handleNameOwnerChanged(sd_bus_message* message, void* server, sd_bus_error*)
    {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // The bus daemon stamps every message with its true sender; a signal that another
        // connection sent to the server directly carries that connection's name.
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender || std::string_view(sender) != busDaemonName)
            return 0;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0)
            return 0;
        // Unique names go once, with their connection; well-known names only change hands.
        if (name && name[0] == ':' && newOwner && newOwner[0] == '\0') {
            auto* self = static_cast<BusServer*>(server);
            self->callers_.erase(name);
            self->waitingToAsk_.erase(name);
            if (auto asked = self->asking_.find(name); asked != self->asking_.end())
                asked->second->departed = true;
            self->handlers_.onDeparture(name);
        }
        return 0;
    }
};

BusCall::BusCall(sd_bus_message* message)
    : message_(sd_bus_message_ref(message))
{
    const char* sender = sd_bus_message_get_sender(message);
    sender_ = sender ? sender : "";
}

BusCall::BusCall(BusCall&& other) noexcept
    : message_(std::exchange(other.message_, nullptr))
    , sender_(std::move(other.sender_))
{ }

BusCall& BusCall::operator=(BusCall&& other) noexcept
{
    if (this != &other) {
        sd_bus_message_unref(message_);
        message_ = std::exchange(other.message_, nullptr);
        sender_ = std::move(other.sender_);
    }
    return *this;
}

BusCall::~BusCall()
{
    sd_bus_message_unref(message_);
}

bool BusCall::replyBytesAndText(std::string_view bytes, const std::string& text)
{
    if (!message_)
        return false;
    sd_bus_message* reply = nullptr;
    bool queued = sd_bus_message_new_method_return(message_, &reply) >= 0
        && sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size()) >= 0
        && sd_bus_message_append(reply, "s", text.c_str()) >= 0 && sd_bus_send(nullptr, reply, nullptr) >= 0;
    sd_bus_message_unref(reply);
    message_ = sd_bus_message_unref(message_);
    return queued;
}

bool BusCall::refuse(const std::string& message)
{
    if (!message_)
        return false;
    bool queued
        = sd_bus_reply_method_errorf(message_, SD_BUS_ERROR_ACCESS_DENIED, "%s", message.c_str()) >= 0;
    message_ = sd_bus_message_unref(message_);
    return queued;
}

std::unique_ptr<BusServer> BusServer::open(const BusLocation& location, const std::string& name,
    const Method& method, Handlers handlers, std::chrono::milliseconds budget)
{
    auto deadline = std::chrono::steady_clock::now() + budget;
    std::unique_ptr<BusServer> server(new BusServer());
    server->handlers_ = std::move(handlers);
    server->bus_ = connectServer(location, deadline);
    server->queries_ = server->bus_ ? connectServer(location, deadline) : nullptr;
    // The blocking steps below are calls to the bus daemon; each waits at most what is left.
    if (!server->queries_ || !setCallTimeout(server->bus_, microsecondsUntil(deadline))
        || !setCallTimeout(server->queries_, callerQueryTimeoutMicroseconds))
        return nullptr;

    // Subscribe before owning the name, so that no caller can come and go unseen.
    if (sd_bus_add_match(server->bus_, &server->matchSlot_, departureMatch,
            &BusServerCallbacks::handleNameOwnerChanged, server.get())
        < 0)
        return nullptr;

    // Unprivileged: the library's own check would demand root of every caller; the owner of the
    // server decides who is served.
    // The vtable points at these strings, so the server keeps its own copies.
    server->method_ = method;
    server->vtable_ = std::make_unique<BusServerVtable>();
    server->vtable_->entries = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(server->method_.member.c_str(), "", "ays", &BusServerCallbacks::handleCall,
            SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    if (sd_bus_add_object_vtable(server->bus_, &server->objectSlot_, server->method_.path.c_str(),
            server->method_.interface.c_str(), server->vtable_->entries.data(), server.get())
        < 0)
        return nullptr;

    if (sd_bus_request_name(server->bus_, name.c_str(), 0) < 0)
        return nullptr;
    return server;
}

BusServer::~BusServer()
{
    sd_bus_slot_unref(objectSlot_);
    sd_bus_slot_unref(matchSlot_);
    // Questions still unanswered are dropped with their slots; their handlers never run.
    asking_.clear();
    // Without flushing, which waits as long as the bus daemon likes; what the loop queued it has
    // written by the time the server goes.
    if (bus_)
        sd_bus_close_unref(bus_);
    if (queries_)
        sd_bus_close_unref(queries_);
}

std::optional<BusCallerLookup> BusServer::caller(const std::string& uniqueName)
{
    using Outcome = BusCallerLookup::Outcome;
    if (auto known = callers_.find(uniqueName); known != callers_.end())
        return BusCallerLookup {Outcome::known, known->second};
    if (asking_.contains(uniqueName) || waitingToAsk_.contains(uniqueName))
        return std::nullopt;
    if (waitingToAsk_.size() >= largestCallerCache)
        return BusCallerLookup {};
    toAsk_.push_back(uniqueName);
    waitingToAsk_.insert(uniqueName);
    bool unsent = false;
    for (const auto& name : askNextCallers()) {
        // This caller is still in the middle of its call, so it hears here, not from the handler.
        if (name == uniqueName)
            unsent = true;
        else
            handlers_.onCaller(name, BusCallerLookup {});
    }
    return unsent ? std::optional(BusCallerLookup {}) : std::nullopt;
}

std::vector<std::string> BusServer::askNextCallers()
{
    std::vector<std::string> unsent;
    while (asking_.size() < mostCallerQuestions && !toAsk_.empty()) {
        std::string name = std::move(toAsk_.front());
        toAsk_.pop_front();
        // A name that went while it waited is asked about no more.
        if (waitingToAsk_.erase(name) == 0)
            continue;
        auto question = std::make_unique<CallerQuestion>(*this, name);
        // No augmenting from /proc: only what the bus daemon itself recorded counts.
        if (sd_bus_call_method_async(queries_, &question->slot, busDaemonName, busDaemonPath,
                busDaemonInterface, "GetConnectionCredentials", &BusServerCallbacks::handleCallerAnswer,
                question.get(), "s", name.c_str())
            >= 0)
            asking_.emplace(std::move(name), std::move(question));
        else
            unsent.push_back(std::move(name));
    }
    return unsent;
}

void BusServer::answerCaller(CallerQuestion& question, sd_bus_message* reply)
{
    using Outcome = BusCallerLookup::Outcome;
    std::string name = question.name;
    BusCallerLookup lookup = question.departed ? BusCallerLookup {Outcome::gone, {}} : readCredentials(reply);
    // The library holds the question's slot until this returns.
    asking_.erase(name);
    if (lookup.outcome == Outcome::known) {
        // Departures keep this to the connected callers; the bound is for departures the bus
        // daemon may have dropped.
        if (callers_.size() >= largestCallerCache)
            callers_.clear();
        callers_.emplace(name, lookup.caller);
    }
    auto unsent = askNextCallers();
    handlers_.onCaller(name, lookup);
    for (const auto& other : unsent)
        handlers_.onCaller(other, BusCallerLookup {});
}

int BusServer::fd() const
{
    return sd_bus_get_fd(bus_);
}

std::size_t BusServer::unreadOutput() const
{
    std::uint64_t unwritten = 0;
    int unread = 0;
    if (sd_bus_get_n_queued_write(bus_, &unwritten) < 0 || unwritten > 0
        || ::ioctl(sd_bus_get_fd(bus_), TIOCOUTQ, &unread) < 0)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(std::max(unread, 0));
}

int BusServer::queriesFd() const
{
    return sd_bus_get_fd(queries_);
}

short BusServer::queriesEvents() const
{
    int events = sd_bus_get_events(queries_);
    return events < 0 ? 0 : static_cast<short>(events);
}

short BusServer::events() const
{
    int events = sd_bus_get_events(bus_);
    return events < 0 ? 0 : static_cast<short>(events);
}

std::optional<std::chrono::steady_clock::time_point> BusServer::deadline() const
{
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (sd_bus* bus : {bus_, queries_}) {
        std::uint64_t usec = 0;
        if (sd_bus_get_timeout(bus, &usec) < 0 || usec == UINT64_MAX)
            continue;
        // The library's times are CLOCK_MONOTONIC, which is the steady clock's on Linux.
        std::chrono::steady_clock::time_point due {std::chrono::microseconds(usec)};
        if (!earliest || due < *earliest)
            earliest = due;
    }
    return earliest;
}

BusServer::Processed BusServer::process(std::size_t mostMessages)
{
    // A question's answer may have left other messages in the library's queue, where no wait on
    // the descriptor sees them; they are dropped here on every turn.
    auto unasked = processAtMost(queries_, mostMessages);
    if (unasked == Processed::closed)
        return Processed::closed;
    auto served = processAtMost(bus_, mostMessages);
    return served == Processed::done ? unasked : served;
}

} // namespace jm::platform
