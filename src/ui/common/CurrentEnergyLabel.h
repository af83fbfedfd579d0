#pragma once

#include "measurement/DashboardRecords.h"
#include "model/ModelClock.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace jm {

class ExplanationHelp;
class TextLabel;

// An application's latest Energy Impact reading while it is current: at most 300 s old on the
// uptime clock that stamped it (the model clock's uptime, which keeps counting during sleep).
// `available` says whether current readings can exist now (enhanced detail is ready).

// The reading's value at `now`, when available and current; else none.
std::optional<double> currentEnergyValue(
    const std::optional<AppCurrentEvidence>& evidence, bool available, double now);

// Every text the label shows and speaks at `now`.
struct CurrentEnergyTexts {
    std::optional<double> value;
    std::string valueText; // "12.3", "5", "—"
    std::string explanation; // why the value is or is not shown
    std::string help; // the explanation and the general caveat: the tooltip and help message
    std::string compactText; // "Now 12.3"
    std::string fullText; // "Now · Energy Impact: 12.3"
    std::string compactAccessibilityLabel; // "Current Energy Impact: 12.3" or "…: Unavailable"
    std::string fullAccessibilityLabel; // "Current Energy Impact"

    bool operator==(const CurrentEnergyTexts&) const = default;
};
CurrentEnergyTexts currentEnergyTexts(
    const std::optional<AppCurrentEvidence>& evidence, bool available, double now);

// The value in the locale with zero or one fraction digit, "—" when there is none.
std::string currentEnergyValueText(std::optional<double> value);

// The uptime at which the reading shown at `now` stops being current (its stamp + 300 s); none
// when nothing is shown.
std::optional<double> currentEnergyExpiry(
    const std::optional<AppCurrentEvidence>& evidence, bool available, double now);

// One single-shot timer for a whole list of readings: given the readings shown, it sleeps on the
// model's clock (which counts through suspend) until the earliest expiry + 0.01 s and then calls
// `onExpiry` once, on the main thread. The owner redraws and calls `watch` again with what it now
// shows, which arms the next expiry (or nothing). Watching the same earliest expiry again keeps the
// running sleep. Nothing wakes while no reading is shown. Destroying it cancels the sleep.
class ReadingExpiry : public QObject {
    Q_OBJECT

public:
    ReadingExpiry(
        std::shared_ptr<ModelClock> clock, std::function<void()> onExpiry, QObject* parent = nullptr);
    ~ReadingExpiry() override;

    void watch(const std::vector<const AppCurrentEvidence*>& shown, bool available);
    void watch(const std::optional<AppCurrentEvidence>& shown, bool available);
    // Sleeps until `expiry` + 0.01 s, for a reading whose expiry is known (none: stops).
    void arm(std::optional<double> expiry);
    void stop();

    // The uptime the sleep ends at (earliest expiry + 0.01 s); none while idle.
    std::optional<double> deadline() const { return deadline_; }
    bool isArmed() const { return deadline_.has_value(); }
    double uptime() const { return clock_->uptime(); }
    ModelClock& clock() const { return *clock_; }

private:
    void fire(std::uint64_t generation);

    std::shared_ptr<ModelClock> clock_;
    std::function<void()> onExpiry_;
    std::optional<double> expiry_; // the earliest expiry watched
    std::optional<double> deadline_;
    std::uint64_t generation_ = 0;
    std::optional<std::stop_source> sleeping_;
};

// The reading as a label. The compact form ("Now 12.3", caption font) sits in rows; the full form
// ("Now · Energy Impact: 12.3", callout font, semibold) with an explanation button sits in the
// diagnosis. The help text is the tooltip. The label keeps its own expiry timer and redraws itself
// when the reading passes 300 s, then calls `onExpiry` (when set) so that a ranking by current
// readings can re-sort.
class CurrentEnergyLabel : public QWidget {
    Q_OBJECT

public:
    enum class Form { compact, full };

    CurrentEnergyLabel(Form form, std::shared_ptr<ModelClock> clock, QWidget* parent = nullptr);

    // Shows the reading as of the clock's uptime now; updates the existing texts in place.
    void setReading(const std::optional<AppCurrentEvidence>& evidence, bool available);
    void setOnExpiry(std::function<void()> onExpiry) { onExpiry_ = std::move(onExpiry); }

    Form form() const { return form_; }
    const CurrentEnergyTexts& texts() const { return texts_; }
    const ReadingExpiry& expiry() const { return *expiry_; }
    // The explanation button of the full form; null in the compact form.
    ExplanationHelp* help() const { return help_; }

private:
    void refresh();
    void expired();

    Form form_;
    std::function<void()> onExpiry_;
    std::optional<AppCurrentEvidence> evidence_;
    bool available_ = false;
    CurrentEnergyTexts texts_;
    TextLabel* text_;
    ExplanationHelp* help_ = nullptr;
    ReadingExpiry* expiry_;
};

} // namespace jm
