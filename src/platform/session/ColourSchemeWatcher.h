#pragma once

#include "base/UniqueFd.h"
#include "platform/bus/SignalConnection.h"

#include <chrono>
#include <optional>
#include <string>

namespace jm::platform {

// The desktop's wish for dark or light, as its settings portal states it.
enum class ColourScheme {
    noPreference,
    dark,
    light,
};

// How long connecting to the settings portal may take in all. The window waits for it once, at
// start.
inline constexpr std::chrono::milliseconds colourSchemeBusBudget {250};

// Reads the desktop's colour scheme from the settings portal on the session bus and follows its
// changes. Nothing here waits once connected: the owner watches `descriptor()` with its event loop
// and calls `drainChanges()` when it turns readable. Changes are taken only from the portal name's
// actual owner, so no other program on the bus can fake them. The portal is never started for us:
// one that is not running when the watcher connects leaves it idle.
class ColourSchemeWatcher {
public:
    // Connects, subscribes to the portal's setting changes and reads the scheme, all before `budget`
    // has passed. Without a bus, without a portal, or when the bus does not answer in time, the
    // watcher is idle: its descriptor never turns readable and it reports no scheme. A portal that
    // owns its name but does not answer the read in time leaves the scheme unknown, and its later
    // changes are still followed.
    static ColourSchemeWatcher connect(const BusLocation& bus = sessionBusLocation(),
        std::chrono::milliseconds budget = colourSchemeBusBudget);

    // Valid for the watcher's life, whether or not it is connected. Readable when something has
    // arrived, which may also be bus traffic that changes nothing.
    int descriptor() const { return connection_ ? connection_->descriptor() : idle_.get(); }

    // The scheme as last known: read at connecting or changed since. None while the portal has not
    // told it.
    std::optional<ColourScheme> current() const { return current_; }

    // The scheme, when it differs from what `current()` was at the previous drain (or at
    // connecting); none when it does not. Never waits. A scheme that changed and changed back in
    // between is no change.
    std::optional<ColourScheme> drainChanges();

    // True while connected to a bus on which the portal owned its name.
    bool isWatching() const { return connection_ && connection_->isConnected(); }

private:
    ColourSchemeWatcher();
    void readScheme();
    void noteSignal(sd_bus_message* signal);

    std::optional<SignalConnection> connection_;
    UniqueFd idle_; // the descriptor of a watcher that never connected
    std::string portalOwner_; // the unique bus name the portal has now
    std::optional<ColourScheme> current_;
    std::optional<ColourScheme> reported_; // `current_` as the previous drain left it
};

} // namespace jm::platform
