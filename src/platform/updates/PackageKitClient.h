#pragma once

#include "platform/bus/BusClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// A newer version of a package that the package manager offers.
struct PackageUpdate {
    std::string name;
    std::string version;
    // The package manager's own identifier, "name;version;architecture;repository".
    std::string packageId;
    // Listed, but the package manager cannot install it now (its dependencies cannot be met).
    bool blocked = false;
};

// How a check ended: an update, none (up to date), or a failure with the package manager's reason.
struct UpdateCheckOutcome {
    bool succeeded = false;
    std::optional<PackageUpdate> update;
    std::string failure;
};

// What an installation is doing now. Both parts may be unknown.
struct InstallProgress {
    enum class Stage { waiting, preparing, downloading, installing, finishing, other };
    std::optional<Stage> stage;
    std::optional<unsigned> percent;
};

struct InstallOutcome {
    bool succeeded = false;
    // Refused because the package does not come from a trusted source.
    bool untrusted = false;
    std::string failure;
};

// The program's side of PackageKit on the system bus: whether the service is there, a check for a
// newer version of one package (the package lists are refreshed first), and the installation of a
// found update with untrusted packages refused. Everything is asynchronous: the owner drives the
// connection (`fd()`, `events()`, `deadline()`, `process()`), and results arrive through the
// handlers, inside `process()`. PackageKit, not this program, talks to the network.
//
// A transaction whose service goes away before finishing fails with the reason "The package manager
// stopped." rather than waiting for ever.
class PackageKitClient {
public:
    // Connects to the bus within `budget`; null without a bus.
    static std::unique_ptr<PackageKitClient> open(
        const BusLocation& location, std::chrono::milliseconds budget);
    ~PackageKitClient();
    PackageKitClient(const PackageKitClient&) = delete;
    PackageKitClient& operator=(const PackageKitClient&) = delete;

    // Whether PackageKit runs on the bus or the bus can start it. Asks only the bus daemon, so the
    // service is not started for the question.
    void findService(std::function<void(bool available)> onAnswer);

    // Refreshes the package lists, then looks for an update of `package`. `interactive` lets the
    // package manager ask the user to authenticate; a background check passes false. The handler
    // runs exactly once, inside a later `process()`, also when the request could not be sent.
    void checkForUpdate(
        const std::string& package, bool interactive, std::function<void(UpdateCheckOutcome)> onOutcome);

    // Installs `update`, trusted packages only. Progress arrives as the package manager reports it;
    // the outcome handler runs exactly once, inside a later `process()`.
    void install(const PackageUpdate& update, std::function<void(InstallProgress)> onProgress,
        std::function<void(InstallOutcome)> onOutcome);

    int fd() const { return bus_->fd(); }
    short events() const { return bus_->events(); }
    // Now, while a finished transaction waits to be reported.
    std::optional<std::chrono::steady_clock::time_point> deadline() const;
    // False once the bus connection has gone.
    bool process();

private:
    struct Transaction;
    explicit PackageKitClient(std::unique_ptr<BusClient> bus);

    using TransactionStep = std::function<bool(Transaction&)>;
    // Creates a transaction, subscribes to its signals, sets its hints and runs `start` on it.
    void beginTransaction(
        bool interactive, TransactionStep start, std::function<void(Transaction&)> onFinished);
    void listenTo(Transaction& transaction);
    bool sendStep(Transaction& transaction, const BusClient::Call& call);
    void finish(Transaction& transaction);
    void reportFinished();
    void failAll(const std::string& reason);

    std::unique_ptr<BusClient> bus_;
    BusClient::Subscription departures_;
    std::vector<std::shared_ptr<Transaction>> transactions_;
};

// "name;version;architecture;repository" split; none unless it has those four fields and a name.
std::optional<PackageUpdate> parsePackageId(const std::string& packageId);

} // namespace jm::platform
