/*
 * Runs an sd-bus connection on one thread and turns its replies into one-shot handler calls.
 * Callers on other threads only post work under `mutex_`; `run()` takes it, lets the library
 * process messages, and sleeps in poll when both are idle. A request goes through the owner check
 * to `send()` or `sendOther()`, then `call()`, which files its handler in `pending_` under the
 * message cookie for `deliverReply()` to find. When the loop ends, `close()` answers whatever is
 * left, so `pending_` needs no lock.
 */
#include "platform/bus/TelemetryHelperConnection.h"

#include "platform/bus/TelemetryHelperState.h"

#include <poll.h>

#include <cerrno>

namespace jm::platform {

using namespace helperconnection;

namespace {

// The helper's reply, read only in its exact shape.
TelemetryHelperAnswer readAnswer(sd_bus_message* reply)
{
    TelemetryHelperAnswer answer;
    if (isError(reply) || sd_bus_message_has_signature(reply, "ays") <= 0)
        return answer;
    const void* bytes = nullptr;
    std::size_t size = 0;
    const char* text = nullptr;
    if (sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0
        || sd_bus_message_read(reply, "s", &text) < 0)
        return answer;
    answer.answered = true;
    // The bytes belong to the reply message, so they are copied out before it is released.
    if (size > 0)
        answer.sample.assign(static_cast<const char*>(bytes), size);
    answer.errorText = text ? text : "";
    return answer;
}

} // namespace

void TelemetryHelperConnection::State::run()
{
    for (;;) {
        if (!runPosted())
            break;
        int processed = sd_bus_process(bus(), nullptr);
        if (processed < 0)
            break;
        // More messages may already be in the library's queue, where poll would not see them, so
        // the loop sleeps only after a pass that found nothing.
        if (processed > 0)
            continue;
        if (!waitForWork())
            break;
    }
    close();
}

// False once the connection is to close.
bool TelemetryHelperConnection::State::runPosted()
{
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        // Leaves `posted_` untouched; `close()` takes those items and runs them to a negative
        // answer.
        if (invalidated_)
            return false;
        work.swap(posted_);
    }
    // Runs without the lock, so an item may take `mutex_` again; whatever it posts waits for the
    // next pass.
    for (auto& item : work)
        item();
    return true;
}

bool TelemetryHelperConnection::State::waitForWork()
{
    int timeout = -1;
    std::uint64_t due = 0;
    if (sd_bus_get_timeout(bus(), &due) >= 0 && due != UINT64_MAX) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t nowMicroseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000
            + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
        // Rounds up to whole milliseconds: 400 µs ahead gives (400 + 999) / 1000 = 1, where
        // rounding down would give 0 and spin until the deadline. The cap keeps the value within
        // int; waking early only costs another pass.
        timeout = due <= nowMicroseconds
            ? 0
            : static_cast<int>(std::min<std::uint64_t>((due - nowMicroseconds + 999) / 1000, 60'000));
    }
    int events = sd_bus_get_events(bus());
    if (events < 0)
        return false;
    pollfd watched[2] = {{sd_bus_get_fd(bus()), static_cast<short>(events), 0}, {wakeup_.get(), POLLIN, 0}};
    if (::poll(watched, 2, timeout) < 0 && errno != EINTR)
        return false;
    // Resets the wakeup before `run()` returns to the posted queue; otherwise poll would keep
    // returning at once.
    std::uint64_t drained = 0;
    [[maybe_unused]] auto read = ::read(wakeup_.get(), &drained, sizeof drained);
    return true;
}

// Requests posted before the close, and every call still pending, end here as not answered; the
// library's slots go first, so none of their handlers can run twice.
void TelemetryHelperConnection::State::close()
{
    // Set before the leftover items run, so `whenOwnerKnown()` and `call()` turn them down instead
    // of using the bus.
    closing_ = true;
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        work.swap(posted_);
    }
    for (auto& item : work)
        item();
    // Moved to a local first, so no handler can change the map while it is being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [cookie, call] : pending)
        sd_bus_slot_unref(call.slot);
    sd_bus_slot_unref(std::exchange(ownerWatch_, nullptr));
    for (auto& [cookie, call] : pending)
        call.onReply(nullptr);
    // A pending owner query has just emptied this list through `ownerResolved()`; anything still
    // here gets its refusal now.
    auto waiting = std::move(waitingForOwner_);
    for (auto& next : waiting)
        next(false);
    // Leaving the bus now tells the helper that this client has gone.
    connection_.reset();
    if (onLoss_)
        onLoss_(Loss::closed);
}

// False means `onReply` will never run, so the caller must answer its own handler. After true it
// runs once, from `deliverReply()` or with null from `close()`.
bool TelemetryHelperConnection::State::call(const char* destination, const char* path, const char* interface,
    const char* member, const std::function<int(sd_bus_message*)>& appendArguments, ReplyHandler onReply)
{
    if (closing_)
        return false;
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(bus(), &request, destination, path, interface, member) < 0)
        return false;
    BusConnection::Message owned(request);
    // Starting the service is asked for explicitly, before any request goes to it.
    if (sd_bus_message_set_auto_start(request, 0) < 0)
        return false;
    if (appendArguments && appendArguments(request) < 0)
        return false;
    sd_bus_slot* slot = nullptr;
    auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(settings_.callTimeout).count();
    if (sd_bus_call_async(bus(), &slot, request, deliverReply, this, static_cast<std::uint64_t>(timeout)) < 0)
        return false;
    // The library assigns the cookie on sending, so it can be read only now. Filing the call
    // afterwards loses no reply, since replies are dispatched by `sd_bus_process()` on this same
    // thread.
    std::uint64_t cookie = 0;
    if (sd_bus_message_get_cookie(request, &cookie) < 0) {
        sd_bus_slot_unref(slot);
        return false;
    }
    pending_[cookie] = PendingCall {slot, std::move(onReply)};
    return true;
}

// Timeouts arrive here too, as error replies carrying the request's cookie.
int TelemetryHelperConnection::State::deliverReply(sd_bus_message* reply, void* opaque, sd_bus_error*)
{
    auto* state = static_cast<State*>(opaque);
    std::uint64_t cookie = 0;
    if (sd_bus_message_get_reply_cookie(reply, &cookie) < 0)
        return 0;
    auto found = state->pending_.find(cookie);
    if (found == state->pending_.end())
        return 0;
    // Taken out of the map before the handler runs, because a handler may issue another `call()`
    // that inserts into it.
    auto call = std::move(found->second);
    state->pending_.erase(found);
    sd_bus_slot_unref(call.slot);
    call.onReply(reply);
    return 0;
}

void TelemetryHelperConnection::State::send(AnswerHandler onAnswer)
{
    // Shared because `call()` consumes its handler even when it fails, and the failure path below
    // still has to answer.
    auto shared = std::make_shared<AnswerHandler>(std::move(onAnswer));
    bool sent = call(ownerName_.c_str(), telemetryObjectPath, telemetryInterface, telemetryCaptureMethod, {},
        [this, shared](sd_bus_message* reply) {
            // The bus daemon sets the sender; a reply from anyone but the owner is none.
            if (reply && senderOf(reply) != ownerName_)
                (*shared)({});
            else
                (*shared)(readAnswer(reply));
        });
    if (!sent)
        (*shared)({});
}

void TelemetryHelperConnection::State::sendOther(
    const std::string& member, const std::string& argument, ReturnHandler onReturn)
{
    auto shared = std::make_shared<ReturnHandler>(std::move(onReturn));
    bool sent = call(
        ownerName_.c_str(), telemetryObjectPath, telemetryInterface, member.c_str(),
        [argument](sd_bus_message* request) { return sd_bus_message_append(request, "s", argument.c_str()); },
        [this, shared](
            sd_bus_message* reply) { (*shared)(!isError(reply) && senderOf(reply) == ownerName_); });
    if (!sent)
        (*shared)(false);
}

std::shared_ptr<TelemetryHelperConnection> TelemetryHelperConnection::open(const Settings& settings)
{
    auto connection = BusConnection::open(settings.bus, settings.openBudget);
    if (!connection)
        return nullptr;
    auto state = std::make_shared<State>(std::move(*connection), settings);
    return std::shared_ptr<TelemetryHelperConnection>(new TelemetryHelperConnection(std::move(state)));
}

void TelemetryHelperConnection::start(LossHandler onLoss)
{
    // Stored before the thread starts, so the thread reads it without a lock. The thread holds its
    // own reference to the state, which may outlive this object.
    state_->onLoss_ = std::move(onLoss);
    thread_ = std::thread([state = state_] { state->run(); });
}

void TelemetryHelperConnection::requestCapture(AnswerHandler onAnswer)
{
    auto shared = std::make_shared<AnswerHandler>(std::move(onAnswer));
    // The item captures a raw pointer because it is stored inside the state itself; a shared one
    // would form a cycle and keep the state alive.
    if (!thread_.joinable()
        || !state_->post([state = state_.get(), shared] { state->request(std::move(*shared)); }))
        (*shared)({});
}

void TelemetryHelperConnection::requestOtherMethod(
    std::string member, std::string argument, ReturnHandler onReturn)
{
    auto shared = std::make_shared<ReturnHandler>(std::move(onReturn));
    bool posted = thread_.joinable()
        && state_->post([state = state_.get(), member = std::move(member), argument = std::move(argument),
                            shared]() mutable {
               state->requestOther(std::move(member), std::move(argument), std::move(*shared));
           });
    if (!posted)
        (*shared)(false);
}

void TelemetryHelperConnection::invalidate()
{
    state_->invalidate();
}

TelemetryHelperConnection::~TelemetryHelperConnection()
{
    state_->invalidate();
    if (!thread_.joinable())
        return;
    // The last reference can be dropped inside a handler, on the connection's own thread, which
    // cannot join itself. Detached, it finishes `close()` on the state it still holds.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

} // namespace jm::platform
