/*
 * Keeps one caption line in step with the last evidence given: a new reading and the expiry
 * callback both end in refresh(), which rebuilds the text from the stored evidence and the
 * expiry's uptime.
 */
#include "ui/detail/SleepCheckLabel.h"

#include "ui/common/CurrentEnergyLabel.h"
#include "ui/detail/ApplicationDetailTexts.h"

namespace jm {

SleepCheckLabel::SleepCheckLabel(std::shared_ptr<ModelClock> clock, QWidget* parent)
    : TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel, parent)
    , expiry_(new ReadingExpiry(
          std::move(clock), [this] { refresh(); }, this))
{
    setWrapping(true);
    refresh();
}

void SleepCheckLabel::setEvidence(const std::optional<AppCurrentEvidence>& evidence)
{
    evidence_ = evidence;
    // A state reading stamped 1000 s expires at 1300 s; without a stamp, no expiry is armed.
    std::optional<double> stamp = evidence ? evidence->stateUptime : std::nullopt;
    expiry_->arm(stamp ? std::optional(*stamp + AppCurrentEvidence::freshnessSeconds) : std::nullopt);
    refresh();
}

bool SleepCheckLabel::isWaitingForExpiry() const
{
    return expiry_->isArmed();
}

void SleepCheckLabel::refresh()
{
    setTextIfChanged(sleepCheckText(evidence_, expiry_->uptime()));
    setAccessibleName(text());
}

} // namespace jm
