/*
 * Runs update checks and installations as PackageKit transactions over the bus connection.
 * `beginTransaction` asks the service for a transaction object, and the reply handler then
 * subscribes to it, sends the hints and runs the caller's start step. Signals fill in the shared
 * `Transaction` record until something marks it done, and `process` reports it after the bus has
 * been served. A check chains two transactions, a refresh and then a listing, while an
 * installation needs one. `transactions_` owns the records, and bus replies hold weak handles
 * because they can come after a record is gone.
 */
#include "platform/updates/PackageKitClient.h"

#include "base/Text.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace jm::platform {

namespace {

constexpr const char* serviceName = "org.freedesktop.PackageKit";
constexpr const char* servicePath = "/org/freedesktop/PackageKit";
constexpr const char* serviceInterface = "org.freedesktop.PackageKit";
constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";

// Values of PackageKit's protocol. Filters and transaction flags travel as bit fields, one bit per
// enumeration value.
constexpr std::uint64_t bit(unsigned value)
{
    // The one is widened before the shift so that the result has 64 bits; `value` must stay below
    // 64. `bit(1)` is 2.
    return std::uint64_t {1} << value;
}
// These must stay 64 bits wide: they are passed as variadic arguments for the type "t", and sd-bus
// takes eight bytes for it whatever was passed.
constexpr std::uint64_t filterNone = bit(1);
constexpr std::uint64_t transactionFlagOnlyTrusted = bit(1);

constexpr unsigned exitSuccess = 1;
constexpr unsigned exitNeedUntrusted = 8;

constexpr unsigned infoBlocked = 9;

constexpr unsigned errorMissingGpgSignature = 31;
constexpr unsigned errorBadGpgSignature = 34;
constexpr unsigned errorCannotInstallRepoUnsigned = 50;
constexpr unsigned errorCannotUpdateRepoUnsigned = 51;

constexpr unsigned percentageUnknown = 101;

// Starting the service on demand takes a second or two; the methods themselves answer at once and
// report their work through the transaction's signals.
constexpr std::chrono::milliseconds activationTimeout {30000};
constexpr std::chrono::milliseconds methodTimeout {10000};

const char* const stoppedReason = "The package manager stopped.";

// The error codes that `install` reports as untrusted, besides the exit code for the same refusal.
bool isUntrustedError(unsigned code)
{
    return code == errorMissingGpgSignature || code == errorBadGpgSignature
        || code == errorCannotInstallRepoUnsigned || code == errorCannotUpdateRepoUnsigned;
}

// Reduces a status to the few stages a window shows. A value without a case, 5 for example,
// becomes `other`, so an unfamiliar status still counts as progress.
InstallProgress::Stage stageOf(unsigned status)
{
    using Stage = InstallProgress::Stage;
    switch (status) {
    case 1: // waiting in the queue
    case 30: // waiting for the package manager's lock
    case 31: // waiting for authentication
        return Stage::waiting;
    case 2: // setting up
    case 3: // running
    case 4: // querying
    case 13: // resolving dependencies
    case 14: // checking signatures
    case 15: // testing changes
    case 17: // requesting data
    case 27: // loading the cache
        return Stage::preparing;
    case 8: // downloading packages
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25: // downloading metadata
        return Stage::downloading;
    case 6: // removing
    case 9: // installing
    case 10: // updating
    case 12: // obsoleting
    case 16: // committing changes
        return Stage::installing;
    case 11: // cleaning up
    case 18: // finished
        return Stage::finishing;
    default:
        return Stage::other;
    }
}

// Appends an array of strings. The first negative result stops further appending and is returned
// with the container left open, so the caller has to give up the message then.
int appendStrings(sd_bus_message* message, const std::vector<std::string>& strings)
{
    int result = sd_bus_message_open_container(message, 'a', "s");
    for (const auto& text : strings)
        if (result >= 0)
            result = sd_bus_message_append(message, "s", text.c_str());
    return result < 0 ? result : sd_bus_message_close_container(message);
}

} // namespace

// "foo;1.2;amd64;main" gives the name "foo" and the version "1.2", and keeps the whole text as the
// identifier to install by. `blocked` stays false here because it comes from the signal, not from
// the identifier.
std::optional<PackageUpdate> parsePackageId(const std::string& packageId)
{
    auto fields = splitText(packageId, ';');
    if (fields.size() != 4 || fields[0].empty())
        return std::nullopt;
    PackageUpdate update;
    update.name = std::string(fields[0]);
    update.version = std::string(fields[1]);
    update.packageId = packageId;
    return update;
}

// The record of one transaction, filled by signal handlers that hold its plain address. It must
// therefore not move, and its subscriptions must not outlive it, which is why they are members.
struct PackageKitClient::Transaction {
    std::string path;
    std::vector<BusClient::Subscription> subscriptions;
    // Package signals as (info, package identifier), in their order.
    std::vector<std::pair<unsigned, std::string>> packages;
    std::optional<unsigned> errorCode;
    std::string errorDetails;
    std::optional<unsigned> exit;
    // Done once it can make no more progress; reported once its completion has run.
    bool done = false;
    bool reported = false;
    std::function<void(Transaction&)> onFinished;
    // Empty unless the start step sets it; property changes are then not even parsed.
    std::function<void(InstallProgress)> onProgress;

    // An empty `exit` compares unequal to a number, so a transaction that ended without a readable
    // exit code has not succeeded. An error code also spoils a successful exit.
    bool succeeded() const { return exit == exitSuccess && !errorCode; }
    // The service's own words come first, then a general text when it did give an exit code. With
    // neither, the transaction was cut short.
    std::string failure() const
    {
        if (!errorDetails.empty())
            return errorDetails;
        return exit ? "The package manager reported a failure." : stoppedReason;
    }
};

std::unique_ptr<PackageKitClient> PackageKitClient::open(
    const BusLocation& location, std::chrono::milliseconds budget)
{
    auto bus = BusClient::open(location, budget);
    if (!bus)
        return nullptr;
    // The constructor is private, so `std::make_unique` could not call it.
    return std::unique_ptr<PackageKitClient>(new PackageKitClient(std::move(bus)));
}

PackageKitClient::PackageKitClient(std::unique_ptr<BusClient> bus)
    : bus_(std::move(bus))
{
    // The service quits when idle and may crash; either way a transaction in flight would never
    // finish, so its departure ends them all.
    departures_ = bus_->subscribeToOwner(serviceName, [this](const std::string& newOwner) {
        // An empty owner means the name was given up. A non-empty one appears when the service
        // starts, perhaps for our own request, and must not fail the transaction waiting for it.
        if (newOwner.empty())
            failAll(stoppedReason);
    });
}

// Members go in reverse order of declaration: the transactions with their subscriptions, then the
// owner watch, and the connection last. Completions still waiting are dropped without being run.
PackageKitClient::~PackageKitClient() = default;

// Asks first whether the name has an owner now, and if not, whether it is among the names the bus
// can start. An error reply to the first question leads to the second, and an error there counts
// as not available.
void PackageKitClient::findService(std::function<void(bool available)> onAnswer)
{
    // Shared because the handler is needed in the fallbacks here as well as in both reply
    // handlers, which run after this method has returned.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(onAnswer));
    BusClient::Call hasOwner {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", serviceName); }, false,
        methodTimeout};
    bool sent = bus_->call(hasOwner, [this, shared](const BusClient::Reply& reply) {
        // sd-bus stores a "b" in an int, so a `bool` here would be overrun.
        int owned = 0;
        if (reply.ok && sd_bus_message_read(reply.message, "b", &owned) >= 0 && owned) {
            (*shared)(true);
            return;
        }
        BusClient::Call activatable {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ListActivatableNames", {}, false, methodTimeout};
        bool asked = bus_->call(activatable, [shared](const BusClient::Reply& names) {
            bool found = false;
            char** list = nullptr;
            if (names.ok && sd_bus_message_read_strv(names.message, &list) >= 0 && list) {
                // The array and its strings belong to the caller. The loop goes on after a match
                // so that the remaining strings are freed too.
                for (char** name = list; *name; ++name) {
                    found = found || std::string(*name) == serviceName;
                    free(*name);
                }
                free(list);
            }
            (*shared)(found);
        });
        if (!asked)
            (*shared)(false);
    });
    // Here the answer comes before `findService` returns, unlike a transaction's outcome, so the
    // caller must be ready for it.
    if (!sent)
        (*shared)(false);
}

void PackageKitClient::beginTransaction(
    bool interactive, TransactionStep start, std::function<void(Transaction&)> onFinished)
{
    auto transaction = std::make_shared<Transaction>();
    transaction->onFinished = std::move(onFinished);
    std::weak_ptr<Transaction> weak = transaction;
    // Stored before the call is sent, so that `failAll` reaches it even while the service is still
    // being started.
    transactions_.push_back(transaction);

    BusClient::Call create {
        serviceName, servicePath, serviceInterface, "CreateTransaction", {}, true, activationTimeout};
    bool sent = bus_->call(
        create, [this, weak, interactive, start = std::move(start)](const BusClient::Reply& reply) {
            auto pending = weak.lock();
            // The service or the connection may have gone before the reply. The transaction has
            // then already failed, and starting its work would be pointless.
            if (!pending || pending->done)
                return;
            const char* path = nullptr;
            if (!reply.ok || sd_bus_message_read(reply.message, "o", &path) < 0 || !path) {
                pending->errorDetails = reply.ok ? "The package manager gave no transaction." : reply.error;
                finish(*pending);
                return;
            }
            // Copied because the text belongs to the reply message. The calls below borrow their
            // path from this copy.
            pending->path = path;
            listenTo(*pending);
            // Hints only shape how the package manager asks and schedules; a refusal changes nothing.
            std::vector<std::string> hints {interactive ? "interactive=true" : "interactive=false",
                interactive ? "background=false" : "background=true"};
            // Sent before the start step, so that the hints reach the service ahead of the work
            // they are meant for.
            BusClient::Call setHints {serviceName, pending->path.c_str(), transactionInterface, "SetHints",
                [hints](sd_bus_message* m) { return appendStrings(m, hints); }, false, methodTimeout};
            bus_->call(setHints, [](const BusClient::Reply&) {});
            // False means the request was not sent, so neither a reply nor a signal would end the
            // transaction.
            if (!start(*pending)) {
                pending->errorDetails = "The package manager could not be asked.";
                finish(*pending);
            }
        });
    // Only marks the transaction as failed; its completion still waits for `process`, so callers
    // see a failed send the same way as a later failure.
    if (!sent) {
        transaction->errorDetails = "The package manager could not be reached.";
        finish(*transaction);
    }
}

// Subscribed before the method that starts the work is sent: the bus daemon handles one
// connection's messages in order, so no signal of the transaction can come before the match.
void PackageKitClient::listenTo(Transaction& transaction)
{
    // A plain pointer, because the handler is stored inside the transaction: a shared one would
    // form a cycle and keep the record alive for ever.
    Transaction* pending = &transaction;
    transaction.subscriptions.push_back(bus_->subscribe(
        serviceName, transaction.path, transactionInterface, "", [this, pending](sd_bus_message* message) {
            // The first ending counts. A Destroy that follows Finished, for instance, changes
            // nothing.
            if (pending->done)
                return;
            std::string member = sd_bus_message_get_member(message);
            if (member == "Package") {
                unsigned info = 0;
                const char* id = nullptr;
                const char* summary = nullptr;
                if (sd_bus_message_read(message, "uss", &info, &id, &summary) >= 0 && id)
                    pending->packages.emplace_back(info, id);
            } else if (member == "ErrorCode") {
                unsigned code = 0;
                const char* details = nullptr;
                if (sd_bus_message_read(message, "us", &code, &details) >= 0) {
                    // A later ErrorCode replaces an earlier one. Without details the text is
                    // empty, and `failure` falls back to its general wording.
                    pending->errorCode = code;
                    pending->errorDetails = details ? repairUtf8(details) : "";
                }
            } else if (member == "Finished") {
                unsigned exit = 0;
                unsigned runtime = 0;
                if (sd_bus_message_read(message, "uu", &exit, &runtime) >= 0)
                    pending->exit = exit;
                // Ends the transaction even when the arguments could not be read; `exit` is then
                // empty and the result is a failure.
                finish(*pending);
            } else if (member == "Destroy") {
                // Reached while still pending only if no Finished came first, so there is no exit
                // code and the transaction counts as failed.
                finish(*pending);
            }
        }));
    transaction.subscriptions.push_back(bus_->subscribe(serviceName, transaction.path,
        "org.freedesktop.DBus.Properties", "PropertiesChanged", [pending](sd_bus_message* message) {
            if (pending->done || !pending->onProgress)
                return;
            // Holds just what this signal changed: a Percentage of 40 alone gives percent 40 and
            // no stage, so the receiver has to keep the earlier stage itself.
            InstallProgress progress;
            bool changed = false;
            const char* interface = nullptr;
            if (sd_bus_message_read(message, "s", &interface) < 0
                || sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
                return;
            // Entering gives 0 at the end of the array and a negative number on an error. Each
            // entry has to be read to its end before it can be left, so values that are not wanted
            // are skipped.
            while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
                const char* key = nullptr;
                unsigned value = 0;
                if (sd_bus_message_read(message, "s", &key) < 0)
                    return;
                std::string name = key ? key : "";
                if ((name == "Percentage" || name == "Status")
                    && sd_bus_message_read(message, "v", "u", &value) >= 0) {
                    if (name == "Status")
                        progress.stage = stageOf(value);
                    else if (value <= 100) // above is unknown (percentageUnknown)
                        progress.percent = value;
                    // Set for an unknown percentage too: the handler then gets an empty percent
                    // and can stop showing the old number.
                    changed = true;
                } else if (sd_bus_message_skip(message, "v") < 0) {
                    return;
                }
                if (sd_bus_message_exit_container(message) < 0)
                    return;
            }
            if (changed)
                pending->onProgress(progress);
        }));
}

// Completions run in `process()`, never inside the call that began the work nor inside the
// transaction's own signal handler, whose subscription goes with the transaction.
void PackageKitClient::finish(Transaction& transaction)
{
    // Nothing else happens here, so this may be called from signal and reply handlers, and
    // `failAll` may call it while walking the list.
    transaction.done = true;
}

void PackageKitClient::reportFinished()
{
    // Goes by index because a completion may begin a transaction, which can reallocate the vector.
    // After a refresh at index 0, its completion appends the listing at index 1, and this same
    // loop looks at it, reporting it at once if it could not be sent.
    for (std::size_t index = 0; index < transactions_.size(); ++index) {
        // A copy of the shared pointer, which keeps the record alive whatever the completion does
        // to the vector.
        auto transaction = transactions_[index];
        if (!transaction->done || transaction->reported)
            continue;
        // Set before the completion runs, so that the transaction is not picked a second time.
        transaction->reported = true;
        if (transaction->onFinished)
            transaction->onFinished(*transaction);
    }
    // Removed after the loop so that the indices above stay right. This also drops the
    // subscriptions, outside their own handlers.
    std::erase_if(
        transactions_, [](const std::shared_ptr<Transaction>& transaction) { return transaction->reported; });
}

void PackageKitClient::failAll(const std::string& reason)
{
    for (auto& entry : transactions_) {
        Transaction& transaction = *entry;
        if (transaction.done)
            continue;
        // Details already received from the service say more than the general reason, so they are
        // kept.
        if (transaction.errorDetails.empty())
            transaction.errorDetails = reason;
        transaction.exit.reset();
        finish(transaction);
    }
}

void PackageKitClient::checkForUpdate(
    const std::string& package, bool interactive, std::function<void(UpdateCheckOutcome)> onOutcome)
{
    // Shared by the failure path and the listing's completion, of which just one runs for a check.
    auto report = std::make_shared<std::function<void(UpdateCheckOutcome)>>(std::move(onOutcome));
    auto failed = [report](const Transaction& transaction) {
        UpdateCheckOutcome outcome;
        outcome.failure = transaction.failure();
        (*report)(outcome);
    };
    // The completion of the refresh. A failed refresh ends the check, since the lists could be out
    // of date and "no update" would then mean nothing.
    auto listUpdates = [this, package, interactive, report, failed](Transaction& refreshed) {
        if (!refreshed.succeeded()) {
            failed(refreshed);
            return;
        }
        beginTransaction(
            interactive,
            [this](Transaction& transaction) {
                BusClient::Call getUpdates {serviceName, transaction.path.c_str(), transactionInterface,
                    "GetUpdates", [](sd_bus_message* m) { return sd_bus_message_append(m, "t", filterNone); },
                    false, methodTimeout};
                return sendStep(transaction, getUpdates);
            },
            [package, report, failed](Transaction& listed) {
                if (!listed.succeeded()) {
                    failed(listed);
                    return;
                }
                UpdateCheckOutcome outcome;
                outcome.succeeded = true;
                // Goes through all the packages listed; identifiers that do not parse are passed
                // over, and a later match replaces an earlier one. For "foo", the signal (9,
                // "foo;1.2;amd64;main") gives version 1.2, blocked. Without a match `update` stays
                // empty while `succeeded` is true, which means up to date.
                for (const auto& [info, id] : listed.packages) {
                    auto update = parsePackageId(id);
                    if (update && update->name == package) {
                        update->blocked = info == infoBlocked;
                        outcome.update = update;
                    }
                }
                (*report)(outcome);
            });
    };
    beginTransaction(
        interactive,
        [this](Transaction& transaction) {
            // The variadic argument for "b" is an int, hence 0.
            BusClient::Call refresh {serviceName, transaction.path.c_str(), transactionInterface,
                "RefreshCache", [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 0); }, false,
                methodTimeout};
            return sendStep(transaction, refresh);
        },
        listUpdates);
}

void PackageKitClient::install(const PackageUpdate& update, std::function<void(InstallProgress)> onProgress,
    std::function<void(InstallOutcome)> onOutcome)
{
    // Copied because the request is built in a later `process`, when `update` may no longer exist.
    std::string packageId = update.packageId;
    beginTransaction(
        true,
        [this, packageId, onProgress = std::move(onProgress)](Transaction& transaction) {
            // Set before the request goes out, so that progress is passed on from the start of the
            // work.
            transaction.onProgress = onProgress;
            BusClient::Call updatePackages {serviceName, transaction.path.c_str(), transactionInterface,
                "UpdatePackages",
                [packageId](sd_bus_message* m) {
                    int result = sd_bus_message_append(m, "t", transactionFlagOnlyTrusted);
                    return result < 0 ? result : appendStrings(m, {packageId});
                },
                false, methodTimeout};
            return sendStep(transaction, updatePackages);
        },
        [onOutcome = std::move(onOutcome)](Transaction& transaction) {
            InstallOutcome outcome;
            outcome.succeeded = transaction.succeeded();
            if (!outcome.succeeded) {
                // Either sign is enough: error code 34 marks the refusal as untrusted whatever the
                // exit code is. The reason is filled in as well.
                outcome.untrusted = transaction.exit == exitNeedUntrusted
                    || (transaction.errorCode && isUntrustedError(*transaction.errorCode));
                outcome.failure = transaction.failure();
            }
            onOutcome(outcome);
        });
}

// A method that starts the transaction's work: an error reply means it never starts, so no
// Finished signal will come.
bool PackageKitClient::sendStep(Transaction& transaction, const BusClient::Call& call)
{
    // The start step has just a reference, so the owning entry is looked up to get a weak handle.
    // The reply can come after the transaction was reported and erased, and is then ignored.
    std::weak_ptr<Transaction> weak;
    for (const auto& entry : transactions_)
        if (entry.get() == &transaction)
            weak = entry;
    return bus_->call(call, [this, weak](const BusClient::Reply& reply) {
        auto pending = weak.lock();
        // A good reply says no more than that the work was accepted; the result comes with the
        // signals.
        if (reply.ok || !pending || pending->done)
            return;
        pending->errorDetails = reply.error;
        finish(*pending);
    });
}

// A transaction can fail without bus traffic, as when its request could not be sent. The present
// time makes the event loop call `process` at once rather than sleep on a quiet descriptor.
std::optional<std::chrono::steady_clock::time_point> PackageKitClient::deadline() const
{
    for (const auto& transaction : transactions_)
        if (transaction->done && !transaction->reported)
            return std::chrono::steady_clock::now();
    return bus_->deadline();
}

// The order matters: bus messages first, then the failure of what a lost connection leaves behind,
// then the reports. Thus even the call that returns false still delivers the outcomes.
bool PackageKitClient::process()
{
    bool connected = bus_->process();
    if (!connected)
        failAll("The system bus connection was lost.");
    reportFinished();
    return connected;
}

} // namespace jm::platform
