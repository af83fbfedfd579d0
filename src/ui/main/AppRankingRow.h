#pragma once

#include "measurement/DashboardRecords.h"

#include <QIcon>
#include <QRect>

#include <optional>
#include <string>

class QPainter;

namespace jm {

// One application's row in the sidebar, drawn by the list: its icon; its name and its share of the
// window's estimate; what drove the estimate and how sure it is; how long it did detectable work and
// its CPU trend; whether it is open now and its latest Energy Impact reading. A screen reader hears
// the same facts as one sentence (`accessibilityText`). The reading is judged against the uptime
// passed in when drawing and speaking, so an expired reading reads "—" at the next draw.
struct AppRankingRow {
    AppSummary app;
    std::optional<AppCurrentEvidence> current;
    AppLiveState liveState = AppLiveState::unknown;
    bool enhancedAvailable = false;
    bool isSelected = false;

    // The parts of the row that explain themselves in a tooltip.
    enum class Part { none, name, share, active, trend, current };

    // "CPU activity" and its symbol for a positive impact score, else "No attributed activity"
    // with "minus.circle".
    static std::string driverTitle(const AppSummary& app);
    static std::string driverSymbol(const AppSummary& app);
    // "High confidence", "Medium confidence", "Low confidence".
    static std::string confidenceText(const AppSummary& app);
    // "Open · foreground", "Open · background", "Not open now", "Checking app state".
    static std::string liveStateLabel(AppLiveState state);

    // The spoken sentence of the row at `now`.
    std::string accessibilityText(double now) const;
    // The row's own tooltip: name, confidence and the caveat that impact is estimated.
    std::string helpText() const;
    // The tooltip of the part under `point` when the row is drawn in `rect`; empty for none.
    Part partAt(const QRect& rect, const QPoint& point, double now) const;
    std::string partHelp(Part part, double now) const;

    // Every row has the same height, whatever its texts.
    static int height();
    void paint(
        QPainter& painter, const QRect& rect, double now, bool increasedContrast, const QIcon& icon) const;

    bool operator==(const AppRankingRow&) const = default;
};

} // namespace jm
