/*
 * Turns the recorded figures of one AppSummary, plus window length, live state and current
 * evidence, into the words, symbols and cells that the application detail shows. The functions
 * keep no state, so the same input gives the same text and they can be called in any order. Raw
 * seconds first pass through checks that separate usable, missing and contradictory values, and
 * only then reach the formatters. Several texts have a written and a spoken form; some functions
 * return both, while others take the duration formatter as an argument. An app without verified
 * CPU time gets different wording in several places, all hinging on hasVerifiedCPUTime().
 */
#include "ui/detail/ApplicationDetailTexts.h"

#include "base/Saturating.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/detail/ProcessEvidenceTexts.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

// The history sums presence and coverage separately; the store allows them this far apart.
constexpr double presenceRoundingAllowance = 0.000001;
// The first value too large for a signed 64-bit integer. A double holds this power of two exactly,
// so a strict less-than is an exact bound.
constexpr double twoToThe63 = 9223372036854775808.0;

// Stands in a cell for "nothing measured", which keeps it distinct from a measured zero.
const QString dash = QStringLiteral("\u2014");
const QString unavailableWord = QStringLiteral("Unavailable");

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Kept as three states because the reader is told different things: "unavailable" means the
// figures can't be used, "notRecorded" means there was no observation at all.
enum class Presence { unavailable, notRecorded, shown };

// Judges a presence time against the time in which it could have been observed. With coverage
// 3600, 3600.0000005 seconds is still shown, while 3601 is unavailable because an app can't have
// run longer than it was watched.
Presence presenceOf(double seconds, double coverage)
{
    // NaN and infinity have to go first: NaN would fail each comparison below and slip through to
    // "shown".
    if (!std::isfinite(coverage) || coverage < 0)
        return Presence::unavailable;
    // Zero coverage wins over whatever the seconds say, so even a stray positive time reads as not
    // recorded rather than as contradictory.
    if (coverage == 0)
        return Presence::notRecorded;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > coverage + presenceRoundingAllowance)
        return Presence::unavailable;
    return Presence::shown;
}

QString twoDigitsOrDash(double value)
{
    // NaN fails the first test and infinity the second, so both give a dash, as do zero and
    // negative values.
    return value > 0 && std::isfinite(value) ? text(decimalText(value, 2, 2)) : dash;
}

QString durationOrDash(double seconds)
{
    return seconds > 0 ? text(compactDuration(seconds)) : dash;
}

// Uses the same test as durationOrDash, so a cell that shows a dash gets no spoken duration that
// would contradict it.
std::optional<QString> spokenIfPositive(double seconds)
{
    return seconds > 0 ? std::optional(text(spokenDuration(seconds))) : std::nullopt;
}

std::uint64_t networkBytes(const AppSummary& app)
{
    // A plain sum could wrap round to a small number or even zero, and both callers take zero to
    // mean that no traffic was captured.
    return saturatingAdd(app.networkBytesReceived, app.networkBytesSent);
}

EvidenceCell::Content cell(const QString& title, const QString& value, std::string symbol,
    bool emphasized = false, std::optional<QString> explanation = std::nullopt,
    std::optional<QString> spoken = std::nullopt)
{
    // The order differs from the parameter list: the content takes the explanation before the
    // emphasis flag.
    return {title, value, std::move(symbol), std::move(explanation), emphasized, std::move(spoken)};
}

QString appendingEarlierVersions(const QString& sentence, const AppSummary& app)
{
    // The sentence is defined further down at namespace scope, so this use relies on its
    // declaration in the header.
    return app.hasVerifiedCPUTime() ? sentence : sentence + QLatin1Char(' ') + earlierVersionsSentence;
}

} // namespace

const QString earlierVersionsSentence
    = QStringLiteral("CPU timings from earlier versions cannot be verified. Saved app shares and confidence "
                     "are kept as recorded. "
                     "Ranges containing only newer readings use corrected CPU timings; disk, wakeup and "
                     "enhanced measurements remain "
                     "available when recorded.");

// Takes the raw seconds and coverage, so callers needn't check them first: NaN, negative or
// contradictory input comes back as a word instead of a duration.
QString presenceLabel(double seconds, double coverage)
{
    switch (presenceOf(seconds, coverage)) {
    case Presence::unavailable:
        return unavailableWord;
    case Presence::notRecorded:
        return QStringLiteral("Not recorded");
    case Presence::shown:
        break;
    }
    // The allowance lets seconds exceed coverage by a hair. Taking the smaller keeps the label
    // from claiming more time than was observed.
    return text(compactDuration(std::min(seconds, coverage)));
}

QString spokenPresence(double seconds, double coverage)
{
    // The words for the two other states are read out as they are written, so only a real duration
    // needs its own spoken form.
    if (presenceOf(seconds, coverage) != Presence::shown)
        return presenceLabel(seconds, coverage);
    return text(spokenDuration(std::min(seconds, coverage)));
}

// The driver picks a title and a symbol, then the score has the last word. With a GPU driver, 90
// GPU seconds and a score of 0, the title becomes "No attributed activity", the GPU symbol stays,
// and the spoken title is dropped because the whole value is replaced.
LeadingEvidence leadingEvidence(const AppSummary& app)
{
    const QString brief = QStringLiteral(" · brief captures");
    LeadingEvidence evidence;
    switch (app.dominantDriver) {
    case ImpactDriver::energyImpact:
        evidence = {QStringLiteral("Apple Energy Impact") + brief, "bolt.badge.clock"};
        break;
    case ImpactDriver::kernelEnergy:
        evidence = {QStringLiteral("Processor activity"), "bolt.circle"};
        break;
    case ImpactDriver::cpu:
        evidence = {QStringLiteral("CPU activity"), "cpu"};
        break;
    case ImpactDriver::gpu:
        evidence.symbol = "rectangle.3.group.bubble";
        // The duration is quoted only when it is positive, finite and below the 64-bit bound;
        // otherwise the title falls back to the general wording without a figure.
        if (app.gpuSeconds > 0 && std::isfinite(app.gpuSeconds) && app.gpuSeconds < twoToThe63) {
            auto title = [&](std::string (*duration)(double)) {
                return QStringLiteral("GPU activity · ") + text(duration(app.gpuSeconds))
                    + QStringLiteral(" in brief captures");
            };
            // One lambda builds both titles, so the written and spoken sentences can differ only
            // in how the duration is put.
            evidence.title = title(compactDuration);
            evidence.spokenTitle = title(spokenDuration);
        } else
            evidence.title = QStringLiteral("GPU activity") + brief;
        break;
    case ImpactDriver::network:
        evidence.symbol = "network";
        // Zero bytes would read as a measurement of no traffic, so the title then names the driver
        // without an amount.
        if (networkBytes(app) != 0)
            evidence.title = QStringLiteral("Network activity · ") + text(byteCountLabel(networkBytes(app)))
                + QStringLiteral(" in brief captures");
        else
            evidence.title = QStringLiteral("Network activity") + brief;
        break;
    case ImpactDriver::wakeups:
        evidence = {QStringLiteral("Wakeups"), "bell.badge"};
        break;
    case ImpactDriver::disk:
        evidence = {QStringLiteral("Disk activity"), "internaldrive"};
        break;
    case ImpactDriver::mixed:
        evidence = {QStringLiteral("Mixed activity"), "chart.bar.xaxis"};
        break;
    case ImpactDriver::unavailable:
        evidence = {QStringLiteral("Limited evidence"), "questionmark.circle"};
        break;
    }
    // NaN fails this test too.
    if (!(app.impactScore > 0))
        evidence = {QStringLiteral("No attributed activity"), evidence.symbol};
    return evidence;
}

// Built from sentences that each bring their own trailing space, so the optional middle one can be
// left out without a gap.
QString leadingEvidenceExplanation(const AppSummary& app)
{
    QString explanation
        = QStringLiteral("The leading driver is the largest supported contribution to this app's impact "
                         "estimate, not a proven cause of battery drain. ");
    if (!app.hasVerifiedCPUTime())
        explanation
            += QStringLiteral("Earlier impact estimates and their drivers are kept as recorded. Standard CPU "
                              "timings from those versions cannot be verified. ");
    // These are the same three drivers whose titles mention brief captures in leadingEvidence. A
    // new capture-based driver has to be added in both places, or title and explanation will
    // disagree.
    bool fromCaptures = app.dominantDriver == ImpactDriver::energyImpact
        || app.dominantDriver == ImpactDriver::gpu || app.dominantDriver == ImpactDriver::network;
    if (fromCaptures)
        explanation
            += QStringLiteral("This evidence comes from brief enhanced captures. The history below shows "
                              "observed CPU, disk, and wakeup rates; it does not reconstruct GPU or network "
                              "activity between captures.");
    else
        explanation
            += QStringLiteral("The resource counters below help explain observed activity. Work outside "
                              "reliable observation intervals is unavailable.");
    return explanation;
}

// The wording points to the current reading "below", so it depends on the order of sections in the
// view.
QString shareExplanation(const AppSummary& app)
{
    return appendingEarlierVersions(
        QStringLiteral(
            "This is the app's attributed share of the selected window's impact estimate, including the "
            "separate unallocated system impact in the total. It is not measured battery consumption. "
            "Confidence describes the supporting evidence; it does not make the estimate a physical "
            "measurement. The current Energy Impact reading below is independent and uses a different "
            "unit."),
        app);
}

QString confidenceText(const AppSummary& app)
{
    return text(std::string(displayName(app.confidenceLevel()))) + QStringLiteral(" confidence");
}

QString recordedWorkExplanation(const AppSummary& app)
{
    return appendingEarlierVersions(
        QStringLiteral(
            "CPU time is total processor work across all of the app's processes and cores, and can exceed "
            "elapsed time. Disk traffic is data read and written, not disk space used. Wakeups are "
            "requests that woke the processor. These counters cover retained observation intervals, not "
            "periods when Joulemarks was not collecting; they are resource activity, not per-app battery "
            "measurements."),
        app);
}

std::vector<EvidenceCell::Content> recordedWorkCells(const AppSummary& app)
{
    // Only the CPU cell depends on this. Disk traffic and wakeups are shown either way, as
    // earlierVersionsSentence promises.
    bool verified = app.hasVerifiedCPUTime();
    QString disk = text(byteCountLabel(saturatingAdd(app.bytesRead, app.bytesWritten)));
    QString wakeups = countText(app.wakeups);
    // Without verified timings the cell shows just "Unavailable", and the spoken text adds the
    // reason.
    auto cpu = cell(QStringLiteral("CPU time"),
        verified ? text(compactDuration(app.cpuSeconds)) : unavailableWord, "cpu", true, std::nullopt,
        verified ? text(spokenDuration(app.cpuSeconds))
                 : QStringLiteral("Unavailable. CPU timings from earlier versions cannot be verified."));
    return {cpu, cell(QStringLiteral("Disk traffic"), disk, "internaldrive", true),
        cell(QStringLiteral("Wakeups"), wakeups, "bell.badge", true)};
}

namespace {

// Foreground time can only have been observed where running time was.
double foregroundCoverage(const AppSummary& app)
{
    double running = app.presenceCoverageSeconds;
    double foreground = app.foregroundCoverageSeconds;
    // std::min would return the running time if the foreground value were NaN, passing it off as
    // full coverage. The sum instead carries NaN from either side, and presenceOf then reports the
    // foreground time as unavailable.
    return std::isnan(running) || std::isnan(foreground) ? foreground + running
                                                         : std::min(running, foreground);
}

// Where the desktop did not say which window had focus, the foreground time covers less than the
// running time does, and the reader is told so.
QString unobservedFocusSentence(const AppSummary& app, std::string (*duration)(double))
{
    double running = app.presenceCoverageSeconds;
    double foreground = foregroundCoverage(app);
    // Empty means there is nothing to add: running time was itself not observed, or foreground
    // coverage matches it. timeExplanation uses this emptiness to choose its wording.
    if (!(running > 0) || !std::isfinite(running) || !(foreground < running))
        return {};
    if (!(foreground > 0))
        return QStringLiteral(" Foreground time was not recorded: the desktop did not tell other programs "
                              "which window had focus.");
    // The leading space joins this to the sentence before it, and "of it" refers to the running
    // time that timeExplanation has already stated.
    return QStringLiteral(" Foreground time was observed for ") + text(duration(foreground))
        + QStringLiteral(
            " of it: for the rest, the desktop did not tell other programs which window had focus.");
}

} // namespace

// The duration argument is a formatter such as compactDuration or spokenDuration, so one text
// serves both reading and speech.
QString timeExplanation(const AppSummary& app, double windowSeconds, std::string (*duration)(double))
{
    // Where foreground time covers less than running time, the coverage sentence speaks of running
    // time alone, and the next says how much of it the foreground time covers.
    QString focusSentence = unobservedFocusSentence(app, duration);
    QString observed = focusSentence.isEmpty()
        ? QStringLiteral("Running and foreground time were observed for ")
        : QStringLiteral("Running time was observed for ");
    return QStringLiteral(
               "Running means the app was confirmed open; foreground means it was the frontmost app. "
               "Detected activity counts observed intervals with resource work and is not time spent "
               "using the app. ")
        + observed + text(duration(app.presenceCoverageSeconds)) + QStringLiteral(" of this ")
        + text(duration(windowSeconds)) + QStringLiteral(" window. Earlier usage cannot be reconstructed.")
        + focusSentence + QStringLiteral(" Zero recorded activity does not prove zero energy use.");
}

// Running time is checked against its own coverage and foreground time against the narrower one,
// so one cell can show a duration while its neighbour says "Not recorded".
std::vector<EvidenceCell::Content> timeCells(const AppSummary& app)
{
    double coverage = app.presenceCoverageSeconds;
    return {
        cell(QStringLiteral("Running"), presenceLabel(app.runningSeconds, coverage), "app.badge", false,
            std::nullopt, spokenPresence(app.runningSeconds, coverage)),
        cell(QStringLiteral("In foreground"), presenceLabel(app.foregroundSeconds, foregroundCoverage(app)),
            "macwindow.on.rectangle", false, std::nullopt,
            spokenPresence(app.foregroundSeconds, foregroundCoverage(app))),
        cell(QStringLiteral("Activity detected"), text(compactDuration(app.activeSeconds)),
            "waveform.path.ecg", false, std::nullopt, text(spokenDuration(app.activeSeconds))),
    };
}

// With a window of 3600 seconds, full coverage of both kinds gives no caption. Coverage of 1800
// for both gives one shared figure, 3600 running with 900 foreground gives two, and 3600 with 0
// names running time alone.
std::optional<QString> coverageCaption(
    const AppSummary& app, double windowSeconds, std::string (*duration)(double))
{
    double coverage = app.presenceCoverageSeconds;
    double foreground = foregroundCoverage(app);
    bool foregroundShorter = foreground < coverage;
    if (!(coverage > 0) || !std::isfinite(coverage) || !(coverage < windowSeconds || foregroundShorter))
        return std::nullopt;
    // Where the focus went unseen for part of the window, the caption does not claim it for all.
    if (foregroundShorter && foreground > 0)
        return QStringLiteral("Running time: ") + text(duration(coverage))
            + QStringLiteral(", foreground time: ") + text(duration(foreground))
            + QStringLiteral(" observed in this window");
    return (foregroundShorter ? QStringLiteral("Running time: ")
                              : QStringLiteral("Running and foreground time: "))
        + text(duration(coverage)) + QStringLiteral(" observed in this window");
}

bool showsModelVersionNote(const AppSummary& app)
{
    // A single version leaves nothing to compare. Unverified CPU time suppresses the note too; the
    // share and recorded work explanations then carry the sentence about earlier versions.
    return app.hasVerifiedCPUTime() && app.attributionModelVersions.size() >= 2;
}

QString modelVersionExplanation(const AppSummary& app)
{
    QStringList versions;
    for (int version : app.attributionModelVersions)
        versions << QStringLiteral("v") + QString::number(version);
    return QStringLiteral("This window includes attribution models ") + versions.join(QStringLiteral(", "))
        + QStringLiteral(". Each interval keeps the estimate recorded at the time. A model change can affect "
                         "rankings; a window recorded with one version provides a more direct comparison.");
}

std::vector<EvidenceCell::Content> enhancedMeasurementCells(const AppSummary& app)
{
    // No enhanced records means no cells at all, rather than a row of dashes.
    if (app.enhancedProcessCount < 1)
        return {};
    // The counters go in by position, from the lowest macOS work class to the highest. The result
    // may be empty, which shows as a dash.
    auto priority = leadingWorkPriority(app.qosBackgroundNanoseconds, app.qosUtilityNanoseconds,
        app.qosUserInitiatedNanoseconds, app.qosUserInteractiveNanoseconds);
    std::uint64_t network = networkBytes(app);
    return {
        cell(QStringLiteral("Sampled relative impact"), twoDigitsOrDash(app.enhancedEnergyImpact),
            "bolt.badge.clock", false,
            QStringLiteral(
                "The sum of Apple's relative Energy Impact readings in retained captures. This has no "
                "physical energy unit and cannot fairly be compared across windows with different capture "
                "counts.")),
        cell(QStringLiteral("Sampled CPU time"), durationOrDash(app.enhancedCPUSeconds), "cpu", false,
            QStringLiteral(
                "Processor work during brief enhanced captures, not continuously throughout the window. It "
                "is separate from the standard CPU total above."),
            spokenIfPositive(app.enhancedCPUSeconds)),
        cell(QStringLiteral("Sampled GPU time"), durationOrDash(app.gpuSeconds), "rectangle.3.group.bubble",
            false,
            QStringLiteral(
                "Graphics-processor work during enhanced captures. A dash does not rule out graphics work "
                "between captures."),
            spokenIfPositive(app.gpuSeconds)),
        cell(QStringLiteral("Sampled network"), network != 0 ? text(byteCountLabel(network)) : dash,
            "network", false,
            QStringLiteral(
                "Data received and sent during enhanced captures. Traffic between captures may not be "
                "represented.")),
        cell(QStringLiteral("Work priority"), priority ? text(*priority) : dash, "speedometer", false,
            QStringLiteral(
                "The most represented macOS work priority in available positive counters. This is not a "
                "battery share.")),
        cell(QStringLiteral("Peak enhanced records"), text(integerText(app.enhancedProcessCount)),
            "square.3.layers.3d", false,
            QStringLiteral(
                "The largest number of enhanced process-evidence records associated with the app in a "
                "retained interval. It is not a count of open windows.")),
    };
}

// Unlike the enhanced cells, these two are returned whatever was captured.
std::vector<EvidenceCell::Content> standardMeasurementCells(const AppSummary& app)
{
    return {
        cell(QStringLiteral("Peak process count"), text(integerText(app.processCount)), "square.3.layers.3d",
            false,
            QStringLiteral(
                "The largest observed process count grouped under this app in the selected window. "
                "Supporting processes are included.")),
        cell(QStringLiteral("Sleep in this window"),
            app.preventsSleep ? QStringLiteral("Request recorded") : QStringLiteral("No recorded request"),
            "moon.zzz", false,
            QStringLiteral(
                "Whether an active sleep-prevention request was seen during this window. It may no longer "
                "be active, and missing records do not guarantee every process was checked.")),
    };
}

// "Not open" and "unknown" share a symbol, so only the text tells them apart.
LiveStateText liveStateText(AppLiveState state)
{
    switch (state) {
    case AppLiveState::foreground:
        return {QStringLiteral("Open · foreground"), "macwindow"};
    case AppLiveState::background:
        return {QStringLiteral("Open · background"), "app.badge"};
    case AppLiveState::notOpen:
        return {QStringLiteral("Not open now"), "app.dashed"};
    case AppLiveState::unknown:
        return {QStringLiteral("Checking app state"), "app.dashed"};
    case AppLiveState::open:
        return {QStringLiteral("Open"), "app.badge"};
    }
    // Reached only if the state holds a value outside the listed ones. Leaving out a default case
    // lets compilers warn when a new state isn't handled.
    return {QStringLiteral("Checking app state"), "app.dashed"};
}

// Speaks of the latest check, while the sleep cell in standardMeasurementCells covers the whole
// window, so the two may differ. The uptime must come from the clock that dated the evidence.
QString sleepCheckText(const std::optional<AppCurrentEvidence>& evidence, double uptime)
{
    auto prevents = evidence ? evidence->preventsSleepAt(uptime) : std::nullopt;
    // Missing evidence and evidence without an answer for this uptime read the same, so neither is
    // mistaken for "no sleep prevention".
    if (!prevents)
        return QStringLiteral("No recent sleep-prevention check");
    return *prevents ? QStringLiteral("Sleep prevention found at last check")
                     : QStringLiteral("No sleep prevention at last check");
}

} // namespace jm
