#include "verification/CoreRun.h"

#include "platform/desktop/Workspace.h"
#include "verification/CoreChecks.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <algorithm>
#include <thread>

namespace jm::CoreVerifier {
namespace {

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "The verification run ended with an unknown error.";
    }
}

std::string replaced(std::string text, const std::string& characters)
{
    std::replace_if(
        text.begin(), text.end(), [&](char c) { return characters.find(c) != std::string::npos; }, ' ');
    return text;
}

struct StageInput {
    RunningApplications identities;
    std::string interactions;
};

// The checks that run one after another on a thread of their own, and the PASS line they earn.
std::string verifyStore(const StageInput& input)
{
    verifyCPUClockNormalization();
    verifyProcessLifetimeProof();
    const SystemInterval live = verifyAttributionAndLifecycle(input.identities);
    validateIntervalInvariants(live);
    const HistoryResult history = verifyHistoryDatabase(live);
    const std::string top = passLineName(live.apps.empty() ? nullptr : &live.apps.front().name);
    verifySessionEventClassification();
    verifyNestedHelperOwnership();
    verifyAnalysisWindows();
    verifyMultiWindowForecast();
    verifyAttributionEdgeCases();
    verifyHelperOwnershipStability();
    verifyForecastRefusals();
    verifyBatteryDropAccounting();
    verifyRetainedGap();
    verifyHelperApprovalPolicy();
    verifyRanges(live);
    verifyRetentionClockSafety();
    verifyLegacySleepMigration();
    verifyMixedModelHistory();
    verifyCPUHistoryAvailability();
    verifyCoalitionDrillDown();
    verifyFutureSchemaRefusal();
    verifyFileSecurity();
    const std::string enhanced = verifyLivePowermetricsCapture();
    const std::string migration = verifyDatabaseCopyMigration();

    // Every fixed field stands for a group that passed: a failing one ends the run before this.
    return "PASS\treadable=" + std::to_string(live.readableProcessCount)
        + "\tapps=" + std::to_string(live.apps.size()) + "\ttop=" + top
        + "\thistory_samples=" + std::to_string(history.sampleCount)
        + "\tmax_query_ms=" + std::to_string(history.slowestQueryMilliseconds)
        + "\texport_apps=" + std::to_string(history.snapshot.apps.size())
        + "\twindows=10/10\ttimelines=3/3\tranges=6/6\tidentity=1/1\tpresence=1/1\tmigration=" + migration
        + "\tadaptive=8/8\tforecast=3/3\tbattery_drop=boundaries+storage+export\tretained_gap=chart+forecast"
          "\tpid_lifetimes=proof+reuse+coalition+serialization\thelper_launch=9/9\tenhanced="
        + enhanced
        + "\tlifecycle=8/8\tretention=clock+relaunch+bounded\tmodel_history=share+confidence+versions"
          "\tsource_boundaries=lifetime+freshness+assertions\tprivate_lock=links+fifo"
          "\tpresentation=finite+overflow+exact-range+DST\tinteractions="
        + input.interactions
        + "\tcoalition_evidence=readable+unused_indexes\tsleep_clock=wake+reboot+relaunch+legacy";
}

// Runs the store stage on its own thread while this thread's event loop keeps going, and hands
// back its line or rethrows its error here.
std::string runStoreStage(const StageInput& input)
{
    std::string line;
    std::exception_ptr error;
    QEventLoop loop;
    std::thread stage([&] {
        try {
            line = verifyStore(input);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    stage.join();
    if (error)
        std::rethrow_exception(error);
    return line;
}

// Awaits the interaction check in this thread's event loop. The result and any error travel through
// variables of the caller's: a task that throws, or returns a value, through the waiting call of the
// coroutine library is not safe.
QCoro::Task<> awaitInteractions(std::string* summary, std::exception_ptr* error)
{
    try {
        *summary = co_await verifyInteractions();
    } catch (...) {
        *error = std::current_exception();
    }
}

std::string runInteractions()
{
    std::string summary;
    std::exception_ptr error;
    QCoro::waitFor(awaitInteractions(&summary, &error));
    if (error)
        std::rethrow_exception(error);
    return summary;
}

RunResult runChecks()
{
    try {
        auto workspace = platform::makeSystemWorkspace();
        StageInput input {runningApplicationIdentities(*workspace), {}};
        verifyPresence();
        verifyProcessEnumeration();
        verifyCurrentEnergyImpact();
        verifyBatteryDropAndTimeline();
        verifyPresentation();
        verifyHistoryLockSafety();
        verifySourceBoundaries();
        input.interactions = runInteractions();
        return {runStoreStage(input), true};
    } catch (...) {
        return {failLine(std::current_exception()), false};
    }
}

} // namespace

std::string failLine(const std::exception_ptr& error)
{
    return "FAIL\t" + replaced(describe(error), "\t");
}

std::string passLineName(const std::string* name)
{
    return name ? replaced(*name, "\t\n\r") : "none";
}

RunResult run()
{
    static int argc = 1;
    static char name[] = "Joulemarks";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    return runChecks();
}

} // namespace jm::CoreVerifier
