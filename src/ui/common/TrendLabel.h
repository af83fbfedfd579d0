#pragma once

#include "ui/common/Theme.h"

#include <QWidget>

#include <optional>
#include <string>

namespace jm {

// How an application's CPU activity trend reads: the relative change of CPU work per observed
// second from the first to the second half of the window (0.12 is 12 % more), or why there is none.
struct TrendPresentation {
    std::string text; // "CPU +12%", "CPU steady", "—", "CPU trend —"
    // The arrow before the text ("arrow.up.right", "arrow.down.right", "arrow.right") and its colour;
    // none when there is no trend to show. The arrow is decoration, never read aloud.
    std::optional<std::string> symbol;
    ThemeColour symbolColour = ThemeColour::secondaryLabel;
    ThemeColour textColour = ThemeColour::secondaryLabel;
    std::string help; // the hover tooltip
    std::string accessibilityLabel;
    std::optional<std::string> accessibilityValue; // the magnitude as a whole percent, when shown

    bool operator==(const TrendPresentation&) const = default;
};

// Pure: the presentation of `trend` for an application whose CPU timings are verified or not
// (`hasVerifiedCPUTime` false ignores the trend). Percentages follow the current locale.
TrendPresentation trendPresentation(std::optional<double> trend, bool hasVerifiedCPUTime);

// The trend as a small row: arrow and text in the caption font (or the font set on the widget),
// with the help as tooltip and the accessibility label and value as its accessible name and
// description. Setting the same values again repaints nothing.
class TrendLabel : public QWidget {
public:
    explicit TrendLabel(QWidget* parent = nullptr);

    void setTrend(std::optional<double> trend, bool hasVerifiedCPUTime);
    const TrendPresentation& presentation() const { return presentation_; }

    // Paints a presentation at `rect`'s left edge, vertically centred, in `font`; returns the width
    // used. For list delegates.
    static int paint(
        QPainter& painter, const QRect& rect, const TrendPresentation& presentation, const QFont& font);
    static int idealWidth(const TrendPresentation& presentation, const QFont& font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TrendPresentation presentation_;
};

} // namespace jm
