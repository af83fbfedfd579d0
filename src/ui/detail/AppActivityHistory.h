#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "ui/common/ActivityMetrics.h"

#include <QWidget>

#include <optional>
#include <vector>

class QBoxLayout;
class QButtonGroup;
class QProgressBar;
class QPushButton;

namespace jm {

class ActivityChart;
class ExplanationHelp;
class TextLabel;

// The "Activity over time" section of the diagnosis: the title with its explanation and the metric
// picker, then the chart with its axis label and caption, or a status line while there is nothing
// to draw, or a message when the chosen metric has no usable reading. It owns the metric and,
// through its chart, the inspection; both survive new data for the same application.
class AppActivityHistory : public QWidget {
    Q_OBJECT

public:
    struct Input {
        std::vector<AppActivityPoint> points; // ascending by start
        DateRange range;
        bool isLoading = false;
        bool unavailable = false; // the details could not be loaded
        AnalysisWindow analysisWindow = AnalysisWindow::oneHour;
        ApplicationActivityMetric initialMetric = ApplicationActivityMetric::cpu;
        std::optional<Date> initiallyInspectedActivity;
    };

    // Comes on screen with the input's initial metric and inspection.
    explicit AppActivityHistory(const Input& input, QWidget* parent = nullptr);

    // New data for the same application: a change of window clears the inspection, and so does a
    // change of range for the custom window, for the session when its start moved, or when the
    // selected date falls outside the new range; a range change always ends the hover.
    void show(const Input& input);
    using QWidget::show;
    // Another application: the state starts again from the input's initial values.
    void restart(const Input& input);

    ApplicationActivityMetric metric() const { return metric_; }
    void setMetric(ApplicationActivityMetric metric);

    ActivityChart* chart() const { return chart_; }
    // What is on screen below the header.
    enum class Content { status, chart, noUsableReadings };
    Content content() const;
    QString statusText() const;
    QString captionText() const;
    TextLabel* captionLabel() const { return caption_; }
    QString messageTitle() const;
    QString messageGuidance() const;
    bool showsTitleSpinner() const;

private:
    void refresh();
    void refreshCaption();
    void arrangeHeader();
    void resizeEvent(QResizeEvent* event) override;

    Input input_;
    ApplicationActivityMetric metric_ = ApplicationActivityMetric::cpu;

    QBoxLayout* header_;
    QWidget* titleRow_;
    QProgressBar* titleSpinner_;
    ExplanationHelp* help_;
    QWidget* picker_;
    QButtonGroup* metricButtons_;

    QWidget* statusPage_;
    QProgressBar* statusSpinner_;
    TextLabel* statusLabel_;
    QWidget* chartPage_;
    TextLabel* axisLabel_;
    ActivityChart* chart_;
    TextLabel* caption_;
    QWidget* messagePage_;
    TextLabel* messageTitle_;
    TextLabel* messageGuidance_;
    TextLabel* messageSummary_;
};

} // namespace jm
