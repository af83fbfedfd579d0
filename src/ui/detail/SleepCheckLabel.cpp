#include "ui/detail/SleepCheckLabel.h"

#include "base/Cancellation.h"
#include "model/ModelClock.h"
#include "ui/detail/ApplicationDetailTexts.h"

#include <QCoroTask>
#include <QPointer>

#include <cmath>
#include <functional>

namespace jm {
namespace {

// After the deadline, so that the redraw finds the reading past 300 s.
constexpr double expirySlack = 0.01;

QCoro::Task<> sleepThenRun(
    std::shared_ptr<ModelClock> clock, double seconds, std::stop_token token, std::function<void()> run)
{
    try {
        co_await clock->sleep(seconds, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (!token.stop_requested())
        run();
}

} // namespace

SleepCheckLabel::SleepCheckLabel(std::shared_ptr<ModelClock> clock, QWidget* parent)
    : TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel, parent)
    , clock_(std::move(clock))
{
    setWrapping(true);
    refresh();
}

SleepCheckLabel::~SleepCheckLabel()
{
    if (waiting_)
        waiting_->request_stop();
}

void SleepCheckLabel::setEvidence(const std::optional<AppCurrentEvidence>& evidence)
{
    evidence_ = evidence;
    std::optional<double> key = evidence ? evidence->stateUptime : std::nullopt;
    if (!started_ || key != expiryKey_) {
        started_ = true;
        expiryKey_ = key;
        restartExpiry();
    }
    refresh();
}

void SleepCheckLabel::refresh()
{
    setTextIfChanged(sleepCheckText(evidence_, clock_->uptime()));
    setAccessibleName(text());
}

void SleepCheckLabel::restartExpiry()
{
    if (waiting_) {
        waiting_->request_stop();
        waiting_.reset();
    }
    if (!expiryKey_)
        return;
    double remaining = *expiryKey_ + AppCurrentEvidence::freshnessSeconds - clock_->uptime();
    if (!std::isfinite(remaining) || remaining < 0)
        return;
    waiting_.emplace();
    QPointer<SleepCheckLabel> self(this);
    std::stop_token token = waiting_->get_token();
    sleepThenRun(clock_, remaining + expirySlack, token, [self, token] {
        if (self && !token.stop_requested())
            self->expired();
    });
}

void SleepCheckLabel::expired()
{
    waiting_.reset();
    refresh();
}

} // namespace jm
