#include "platform/bus/TelemetryHelperState.h"

// Who owns the service's name: learnt once per connection, from the bus daemon, and watched for
// as long as the connection lasts. Requests wait until the owner is known.
namespace jm::platform {

using namespace helperconnection;

int TelemetryHelperConnection::State::deliverOwnerChange(sd_bus_message* signal, void* opaque, sd_bus_error*)
{
    auto* state = static_cast<State*>(opaque);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (senderOf(signal) != busDaemon || sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0)
        return 0;
    bool lostOwner
        = state->owner_ == Owner::verified && state->ownerName_ == oldOwner && state->ownerName_ != newOwner;
    if (lostOwner && !state->reportedGone_) {
        state->reportedGone_ = true;
        if (state->onLoss_)
            state->onLoss_(Loss::serviceGone);
    }
    return 0;
}

void TelemetryHelperConnection::State::request(AnswerHandler onAnswer)
{
    whenOwnerKnown([this, onAnswer = std::move(onAnswer)](bool verified) mutable {
        if (verified)
            send(std::move(onAnswer));
        else
            onAnswer({});
    });
}

void TelemetryHelperConnection::State::requestOther(
    std::string member, std::string argument, ReturnHandler onReturn)
{
    whenOwnerKnown([this, member = std::move(member), argument = std::move(argument),
                       onReturn = std::move(onReturn)](bool verified) mutable {
        if (verified)
            sendOther(member, argument, std::move(onReturn));
        else
            onReturn(false);
    });
}

void TelemetryHelperConnection::State::whenOwnerKnown(std::function<void(bool verified)> next)
{
    if (closing_) {
        next(false);
        return;
    }
    switch (owner_) {
    case Owner::verified:
        next(true);
        return;
    case Owner::refused:
        next(false);
        return;
    case Owner::resolving:
        waitingForOwner_.push_back(std::move(next));
        return;
    case Owner::unknown:
        waitingForOwner_.push_back(std::move(next));
        resolveOwner();
        return;
    }
}

// Watch for the owner leaving first, so that no departure falls between learning the owner and
// watching it; then ask who owns the name, and when nobody does, have the bus start the service
// and ask again. (The bus starts only services it has an activation file for, and refuses to
// "start" one without a file even when it runs, so asking comes first.)
void TelemetryHelperConnection::State::resolveOwner()
{
    owner_ = Owner::resolving;
    if (!ownerWatch_
        && sd_bus_add_match_async(bus(), &ownerWatch_, ownerChangeRule(telemetryServiceName).c_str(),
               deliverOwnerChange, nullptr, this)
            < 0) {
        ownerResolved(false, {});
        return;
    }
    askOwnerName(true);
}

void TelemetryHelperConnection::State::askOwnerName(bool mayStart)
{
    bool sent = call(
        busDaemon, busDaemonPath, busDaemon, "GetNameOwner",
        [](sd_bus_message* request) { return sd_bus_message_append(request, "s", telemetryServiceName); },
        [this, mayStart](sd_bus_message* reply) {
            const char* uniqueName = nullptr;
            if (!isError(reply) && sd_bus_message_read(reply, "s", &uniqueName) >= 0 && uniqueName)
                askOwnerUser(uniqueName);
            else if (mayStart && reply
                && sd_bus_message_is_method_error(reply, "org.freedesktop.DBus.Error.NameHasNoOwner"))
                startService();
            else
                ownerResolved(false, {});
        });
    if (!sent)
        ownerResolved(false, {});
}

// Returns once the service owns its name (the bus daemon waits for that), or with an error.
void TelemetryHelperConnection::State::startService()
{
    bool sent = call(
        busDaemon, busDaemonPath, busDaemon, "StartServiceByName",
        [](sd_bus_message* request) {
            return sd_bus_message_append(request, "su", telemetryServiceName, 0u);
        },
        [this](sd_bus_message* reply) {
            if (isError(reply))
                ownerResolved(false, {});
            else
                askOwnerName(false);
        });
    if (!sent)
        ownerResolved(false, {});
}

// Asked of the unique name, which is never given to another connection: the user learnt is the
// user of the connection the requests will go to.
void TelemetryHelperConnection::State::askOwnerUser(const std::string& uniqueName)
{
    bool sent = call(
        busDaemon, busDaemonPath, busDaemon, "GetConnectionUnixUser",
        [uniqueName](
            sd_bus_message* request) { return sd_bus_message_append(request, "s", uniqueName.c_str()); },
        [this, uniqueName](sd_bus_message* reply) {
            std::uint32_t user = 0;
            bool known = !isError(reply) && sd_bus_message_read(reply, "u", &user) >= 0;
            ownerResolved(known && user == settings_.requiredOwner, uniqueName);
        });
    if (!sent)
        ownerResolved(false, {});
}

// A refused owner stays refused on this connection; a service that could not be started or found
// may be tried again by the next request.
void TelemetryHelperConnection::State::ownerResolved(bool accepted, const std::string& uniqueName)
{
    if (accepted) {
        owner_ = Owner::verified;
        ownerName_ = uniqueName;
    } else {
        owner_ = uniqueName.empty() ? Owner::unknown : Owner::refused;
    }
    auto waiting = std::move(waitingForOwner_);
    waitingForOwner_.clear();
    for (auto& next : waiting)
        next(accepted);
}

} // namespace jm::platform
