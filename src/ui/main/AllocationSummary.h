#pragma once

#include "measurement/DashboardRecords.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>

namespace jm {

class ExplanationHelp;
class TextLabel;

// The button that names the application with the highest estimated impact: an arrow and "Inspect
// <name>" in the accent colour on one line, ending in "…" when the name does not fit.
class InspectAppButton : public QAbstractButton {
public:
    explicit InspectAppButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// How much of the window's estimated impact went to applications and how much stays unallocated:
// a bar and the two percentages, the application with the highest estimate as a button that opens
// its diagnosis, and the caveat that these are relative estimates, not measured battery use.
class AllocationSummary : public QWidget {
public:
    explicit AllocationSummary(QWidget* parent = nullptr);

    void setSnapshot(const DashboardSnapshot& snapshot);

    // Called with the top application's key when the user inspects it.
    std::function<void(const std::string& key)> onInspectApp;

    InspectAppButton* inspectButton() const { return inspect_; }
    ExplanationHelp* help() const { return help_; }
    QWidget* bar() const { return bar_; }
    TextLabel* caption() const { return caption_; }

private:
    ExplanationHelp* help_;
    InspectAppButton* inspect_;
    std::string topKey_;
    TextLabel* noObservations_;
    QWidget* bar_;
    QWidget* legend_;
    TextLabel* assignedValue_;
    TextLabel* unallocatedValue_;
    TextLabel* caption_;
};

} // namespace jm
