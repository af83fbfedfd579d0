#pragma once

#include "measurement/DashboardRecords.h"
#include "ui/common/TextLabel.h"

#include <memory>
#include <optional>

namespace jm {

class ModelClock;
class ReadingExpiry;

// The sleep-prevention line of an application's current reading: whether the last state reading
// found a sleep-prevention request, while that reading is at most 300 s old on the uptime clock.
// It redraws itself when the reading expires, with one sleep on the model clock per state reading
// (which counts through suspend), ending 0.01 s after the expiry; a new reading, or destroying the
// label, cancels that sleep. Nothing wakes while no reading is current.
class SleepCheckLabel : public TextLabel {
    Q_OBJECT

public:
    explicit SleepCheckLabel(std::shared_ptr<ModelClock> clock, QWidget* parent = nullptr);

    // Shows the line as of the clock's uptime now, and restarts the expiry when the state reading's
    // uptime changed.
    void setEvidence(const std::optional<AppCurrentEvidence>& evidence);
    // Whether an expiry sleep is running.
    bool isWaitingForExpiry() const;

private:
    void refresh();

    std::optional<AppCurrentEvidence> evidence_;
    ReadingExpiry* expiry_;
};

} // namespace jm
