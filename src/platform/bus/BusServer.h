#pragma once

#include "platform/bus/BusConnection.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace jm::platform {

// Who sent a call, as the bus daemon learnt it from the caller's socket when it connected. Never
// taken from the message itself, which the caller writes.
struct BusCaller {
    uid_t user = 0;
    pid_t process = 0;
};

// What the bus daemon said of a caller: who it is, that the name has gone, or nothing in time (a
// bus that is busy or failing), which says nothing about the caller.
struct BusCallerLookup {
    enum class Outcome { known, gone, unanswered };
    Outcome outcome = Outcome::unanswered;
    BusCaller caller;
};

// One method call that waits for its reply. Answer it at most once, on the thread that runs the
// server; a call dropped unanswered gets no reply (the bus tells the caller when the server goes).
class BusCall {
public:
    BusCall() = default;
    BusCall(BusCall&&) noexcept;
    BusCall& operator=(BusCall&&) noexcept;
    BusCall(const BusCall&) = delete;
    BusCall& operator=(const BusCall&) = delete;
    ~BusCall();

    // The caller's unique connection name (":1.42").
    const std::string& sender() const { return sender_; }

    // The method's one reply, of the signature "ays": a byte array and a text. False when it could
    // not be queued (the caller may be gone, which does the server no harm).
    bool replyBytesAndText(std::string_view bytes, const std::string& text);

    // An access-denied error in place of a reply.
    bool refuse(const std::string& message);

private:
    friend struct BusServerCallbacks;
    explicit BusCall(sd_bus_message* message);

    sd_bus_message* message_ = nullptr;
    std::string sender_;
};

// A service on a bus: it owns one well-known name, exports one method without arguments on one
// object and interface, and tells when a caller's connection has gone. Every other method, on any
// interface, is refused by the bus library with an error reply and never reaches the handler. A
// departure is believed only from the bus daemon itself: anyone may send a signal of that name to
// the service directly.
//
// Questions to the bus daemon go over a second connection of their own. On the serving connection
// their answers would queue behind whatever callers have sent meanwhile, however many.
//
// The server never starts a thread: the owner waits on `fd()` for `events()` until `deadline()`
// and then calls `process()`, all on one thread. For the machine's system bus it connects to the
// bus's well-known socket and ignores the environment, so nothing outside the program can point a
// root service at another bus.
class BusServer {
public:
    struct Method {
        std::string path;
        std::string interface;
        std::string member;
    };
    using CallHandler = std::function<void(BusCall)>;
    using CallerHandler = std::function<void(const std::string& uniqueName, const BusCallerLookup&)>;
    using DepartureHandler = std::function<void(const std::string& uniqueName)>;
    struct Handlers {
        CallHandler onCall;
        // The bus daemon's answer to a question `caller` asked.
        CallerHandler onCaller;
        DepartureHandler onDeparture;
    };

    // Connects, owns `name` (never queueing for it or taking it from another owner), exports the
    // method and subscribes to departures, each step within `budget`. Null when any step fails.
    // The handlers run inside `process()`.
    static std::unique_ptr<BusServer> open(const BusLocation& location, const std::string& name,
        const Method& method, Handlers handlers, std::chrono::milliseconds budget);

    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    // The caller's user and process, as the bus daemon knows them for its unique name, when it has
    // said so before. Otherwise none, and the bus daemon is asked; its answer goes to `onCaller`.
    // The bus daemon sends no credentials with a message, but a unique name is never given twice
    // on one bus and its credentials are those its connection had when it connected: so the answer
    // is kept until the name goes, and a caller's further calls cost no round trip.
    //
    // The questions do not wait for their answers. Many callers that connect at once are named in
    // one round trip, and the calls already read are not held up by a bus daemon slow to answer.
    std::optional<BusCallerLookup> caller(const std::string& uniqueName);

    int fd() const;
    // What the server has sent that the bus daemon has not read yet, in bytes as the kernel counts
    // them (about 768 for each small message); the most there is when the library still holds
    // messages it could not write.
    std::size_t unreadOutput() const;
    short events() const;
    // The questions' connection, to be waited on too: nothing but the bus daemon's answers should
    // wait there, yet anyone may send it a signal.
    int queriesFd() const;
    short queriesEvents() const;
    // The moment by which `process()` must run again even without input; none when there is none.
    std::optional<std::chrono::steady_clock::time_point> deadline() const;

    enum class Processed { done, more, closed };
    // Handles at most `mostMessages` of what has arrived and writes what is queued: `more` when
    // input may be left, so that the owner can see to its other work between two turns however
    // fast callers send; `closed` once the connection has gone.
    Processed process(std::size_t mostMessages);

private:
    BusServer() = default;
    friend struct BusServerCallbacks;
    struct CallerQuestion;
    // Sends the questions there is room for; the names that could not be asked about.
    std::vector<std::string> askNextCallers();
    void answerCaller(CallerQuestion& question, sd_bus_message* reply);

    sd_bus* bus_ = nullptr;
    sd_bus* queries_ = nullptr;
    sd_bus_slot* objectSlot_ = nullptr;
    sd_bus_slot* matchSlot_ = nullptr;
    std::unique_ptr<struct BusServerVtable> vtable_;
    Method method_;
    Handlers handlers_;
    std::unordered_map<std::string, BusCaller> callers_;
    // Questions sent and not yet answered, by the name asked about; and the names waiting for one
    // of those to be answered, in the order they came.
    std::unordered_map<std::string, std::unique_ptr<CallerQuestion>> asking_;
    std::deque<std::string> toAsk_;
    std::unordered_set<std::string> waitingToAsk_;
};

} // namespace jm::platform
