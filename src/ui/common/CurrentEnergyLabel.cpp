/*
 * Turns an app's latest energy evidence into display texts and redraws them once the reading is
 * too old. Stateless functions derive the value, its wording and its expiry from the evidence, an
 * availability flag and an uptime in seconds. CurrentEnergyLabel::refresh() shows the result and
 * passes the same evidence to ReadingExpiry, which sleeps on the model clock and calls back after
 * the expiry. expired() then refreshes again and tells the label's own listener.
 */
#include "ui/common/CurrentEnergyLabel.h"

#include "base/Cancellation.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/TextLabel.h"

#include <QHBoxLayout>
#include <QPointer>

#include <cmath>

namespace jm {
namespace {

// A reading stamped in the past (not after `now`) with a usable value, whatever its age.
bool holdsValidReading(const AppCurrentEvidence& evidence, double now)
{
    // The finite test on the impact is needed besides the sign test, which infinity would pass.
    const auto& stamp = evidence.energyUptime;
    const auto& impact = evidence.energyImpact;
    return stamp && std::isfinite(*stamp) && *stamp >= 0 && *stamp <= now && impact && std::isfinite(*impact)
        && *impact >= 0;
}

std::string explanation(
    const std::optional<AppCurrentEvidence>& evidence, bool available, bool hasValue, double now)
{
    if (!available)
        return "Current energy readings require enhanced detail to be enabled.";
    // A well-formed reading that yields no current value is taken to have expired, so `hasValue`
    // alone picks between the two sentences.
    if (evidence && holdsValidReading(*evidence, now))
        return hasValue ? "This recent reading is shown until it is five minutes old."
                        : "The last reading has expired and is no longer shown as current.";
    return "No recent energy reading is available for this app.";
}

// The slack after the deadline, so that the redraw finds the reading past 300 s.
constexpr double expirySlack = 0.01;

// Parameters are taken by value because the coroutine outlives the call that starts it: its frame
// keeps the clock, the token and the callback alive during the sleep.
QCoro::Task<> sleepThenFire(
    std::shared_ptr<ModelClock> clock, double seconds, std::stop_token token, std::function<void()> fire)
{
    try {
        co_await clock->sleep(seconds, token);
    } catch (const CancellationError&) {
        co_return;
    }
    // A stop can be requested when the sleep has already ended normally, in which case no
    // exception reports it.
    if (!token.stop_requested())
        fire();
}

} // namespace

std::optional<double> currentEnergyValue(
    const std::optional<AppCurrentEvidence>& evidence, bool available, double now)
{
    if (!available || !evidence)
        return std::nullopt;
    return evidence->energyImpactAt(now);
}

std::string currentEnergyValueText(std::optional<double> value)
{
    return value ? decimalText(*value, 0, 1) : std::string(emDash);
}

CurrentEnergyTexts currentEnergyTexts(
    const std::optional<AppCurrentEvidence>& evidence, bool available, double now)
{
    CurrentEnergyTexts texts;
    texts.value = currentEnergyValue(evidence, available, now);
    texts.valueText = currentEnergyValueText(texts.value);
    texts.explanation = explanation(evidence, available, texts.value.has_value(), now);
    texts.help = texts.explanation
        + " Apple's Energy Impact is a relative score from a brief capture, not watts, battery percentage, "
          "or an "
          "exact live copy of Activity Monitor. It is independent of the selected historical window. "
          "Readings "
          "older than five minutes are unavailable.";
    texts.compactText = "Now " + texts.valueText;
    texts.fullText = "Now \u00b7 Energy Impact: " + texts.valueText;
    // The compact form spells out a missing value in words, where the visible text has just a
    // dash.
    texts.compactAccessibilityLabel
        = "Current Energy Impact: " + (texts.value ? texts.valueText : std::string(unavailableText));
    texts.fullAccessibilityLabel = "Current Energy Impact";
    return texts;
}

std::optional<double> currentEnergyExpiry(
    const std::optional<AppCurrentEvidence>& evidence, bool available, double now)
{
    // Only a reading that is current at `now` has an expiry: one stamped at uptime 1000 expires at
    // 1300. The dereferences below rely on a current value implying both the evidence and its
    // stamp.
    if (!currentEnergyValue(evidence, available, now))
        return std::nullopt;
    return *evidence->energyUptime + AppCurrentEvidence::freshnessSeconds;
}

// ReadingExpiry

ReadingExpiry::ReadingExpiry(
    std::shared_ptr<ModelClock> clock, std::function<void()> onExpiry, QObject* parent)
    : QObject(parent)
    , clock_(std::move(clock))
    , onExpiry_(std::move(onExpiry))
{ }

ReadingExpiry::~ReadingExpiry()
{
    stop();
}

// Waits for the first of several readings to expire: with stamps 1000 and 1100 it wakes just after
// 1300. Firing does not arm the next wait, so the later reading needs another watch() call,
// usually from the callback. Null entries and readings without a current value are passed over.
void ReadingExpiry::watch(const std::vector<const AppCurrentEvidence*>& shown, bool available)
{
    double now = clock_->uptime();
    std::optional<double> earliest;
    for (const AppCurrentEvidence* evidence : shown) {
        if (!evidence)
            continue;
        auto expiry = currentEnergyExpiry(*evidence, available, now);
        if (expiry && (!earliest || *expiry < *earliest))
            earliest = expiry;
    }
    arm(earliest);
}

void ReadingExpiry::watch(const std::optional<AppCurrentEvidence>& shown, bool available)
{
    arm(currentEnergyExpiry(shown, available, clock_->uptime()));
}

void ReadingExpiry::stop()
{
    if (sleeping_)
        sleeping_->request_stop();
    sleeping_.reset();
    // Disowns a wake-up that is already past its sleep and that the stop request can no longer
    // hold back; fire() compares this number.
    ++generation_;
    expiry_.reset();
    deadline_.reset();
}

void ReadingExpiry::arm(std::optional<double> expiry)
{
    // Watching the same reading again, as repeated refreshes do, leaves the running sleep alone.
    // Without an expiry deadline_ is empty too, so the call goes on to stop().
    if (expiry == expiry_ && deadline_)
        return;
    stop();
    if (!expiry)
        return;
    double delay = *expiry - clock_->uptime();
    if (!std::isfinite(delay) || delay < 0)
        return;
    // Set after stop(), which clears these fields and moves generation_ on, and before the
    // coroutine starts, since it runs at once up to its first suspension.
    expiry_ = expiry;
    deadline_ = *expiry + expirySlack;
    sleeping_.emplace();
    std::uint64_t generation = generation_;
    QPointer<ReadingExpiry> self(this);
    // The returned task is dropped and the coroutine carries on by itself. The slack is added to
    // the delay as well, so a delay of zero still sleeps briefly.
    sleepThenFire(clock_, delay + expirySlack, sleeping_->get_token(), [self, generation] {
        if (self)
            self->fire(generation);
    });
}

void ReadingExpiry::fire(std::uint64_t generation)
{
    // A wake-up armed before the last stop() carries an older number and is ignored.
    if (generation != generation_)
        return;
    // Cleared before the callback, which may call watch() and arm a new wait; clearing afterwards
    // would wipe that one out.
    sleeping_.reset();
    expiry_.reset();
    deadline_.reset();
    if (onExpiry_)
        onExpiry_();
}

// CurrentEnergyLabel

CurrentEnergyLabel::CurrentEnergyLabel(Form form, std::shared_ptr<ModelClock> clock, QWidget* parent)
    : QWidget(parent)
    , form_(form)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (form_ == Form::compact) {
        text_ = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel, this);
    } else {
        text_ = new TextLabel({}, TextStyle::callout, ThemeColour::label, this);
        text_->setTextStyle(TextStyle::callout, Weight::semibold);
    }
    text_->setElided(true);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    if (form_ == Form::full) {
        help_ = new ExplanationHelp(QStringLiteral("Current Energy Impact"), {}, 40, this);
        row->addWidget(help_, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    // Must exist before refresh(), which reads the uptime through it and arms it.
    expiry_ = new ReadingExpiry(
        std::move(clock), [this] { expired(); }, this);
    refresh();
}

void CurrentEnergyLabel::setReading(const std::optional<AppCurrentEvidence>& evidence, bool available)
{
    evidence_ = evidence;
    available_ = available;
    refresh();
}

void CurrentEnergyLabel::refresh()
{
    texts_ = currentEnergyTexts(evidence_, available_, expiry_->uptime());
    QString help = qs(texts_.help);
    if (form_ == Form::compact) {
        text_->setTextIfChanged(qs(texts_.compactText));
        // One element: the text speaks for the whole label.
        text_->setAccessibleName(qs(texts_.compactAccessibilityLabel));
        setAccessibleName(qs(texts_.compactAccessibilityLabel));
    } else {
        text_->setTextIfChanged(qs(texts_.fullText));
        // In the full form the text element speaks the value, while the label as a whole is named
        // without it.
        text_->setAccessibleName(qs(texts_.fullText));
        help_->setExplanation(QStringLiteral("Current Energy Impact"), help);
        setAccessibleName(qs(texts_.fullAccessibilityLabel));
    }
    setPlainToolTip(this, help);
    setPlainToolTip(text_, help);
    // Rearms for what is now shown; evidence that is unavailable or has expired ends the wait
    // instead.
    expiry_->watch(evidence_, available_);
}

void CurrentEnergyLabel::expired()
{
    // The label updates itself first, so the listener already finds the new texts in place.
    refresh();
    if (onExpiry_)
        onExpiry_();
}

} // namespace jm
