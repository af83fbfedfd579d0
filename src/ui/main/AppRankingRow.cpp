/*
 * Lays out, paints and words one application row of the sidebar ranking. Painting and tooltip hit
 * testing take their rectangles from the same layout function, so what the pointer finds matches
 * what was drawn, provided both get the same rect and the same `now`. Each text line pairs a left
 * part that gives way with a right part that keeps its width. The layout measures the very strings
 * that painting draws later, so a text or font changed in one of the two has to change in the
 * other.
 */
#include "ui/main/AppRankingRow.h"

#include "base/Text.h"

#include "ui/common/AppIcon.h"
#include "ui/common/CurrentEnergyLabel.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/ShareFormatters.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/TrendLabel.h"
#include "ui/main/SystemEnergyRow.h"

#include <QPainter>

#include <cctype>
#include <cmath>

namespace jm {
namespace {

constexpr int padding = 10;
constexpr int iconSize = 36;
constexpr int iconTop = 2;
constexpr int columnSpacing = 11;
constexpr int lineSpacing = 4;
constexpr int titleSpacing = 8;
// The gap used is the larger of a spacing and its minimum, here 8 on the title line and 6 on the
// others, so the minimums matter only if the spacings drop below them.
constexpr int minimumTitleGap = 4;
constexpr int partSpacing = 6;
constexpr int minimumPartGap = 2;

QFont nameFont()
{
    return themeFont(TextStyle::callout, Weight::semibold);
}
QFont shareFont()
{
    return systemFont(16, Weight::semibold);
}
QFont captionFont()
{
    return themeFont(TextStyle::caption);
}

// The name and the share stand on one line in different fonts, so the line is as tall as the
// taller of the two.
int titleLineHeight()
{
    return std::max(QFontMetrics(nameFont()).height(), QFontMetrics(shareFont()).height());
}

// The width a text needs so that drawing it in that width never elides it.
int textWidth(const QFont& font, const QString& text)
{
    // Rounds the fractional advance up and adds a pixel to spare: an advance of 41.2 gives 43.
    // Whole-number metrics could round down and leave the text a fraction short.
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

int captionLineHeight()
{
    return QFontMetrics(captionFont()).height();
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // std::tolower is undefined for negative values other than EOF, and a byte above 127 is
    // negative where char is signed, so each byte passes through unsigned char first.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string activeText(const AppSummary& app)
{
    return "Active " + compactDuration(app.activeSeconds);
}

// Where each part of a row lies; the right-hand texts keep their ideal widths and the left-hand
// ones give way.
struct Geometry {
    QRect icon;
    QRect name;
    QRect share;
    QRect driverSymbol;
    QRect driver;
    QRect confidence;
    QRect active;
    QRect trend;
    QRect presence;
    QRect current;
};

// A line of a left part that may shrink and a right part of its ideal width.
void splitLine(const QRect& line, int rightWidth, int gap, QRect& left, QRect& right)
{
    rightWidth = std::min(rightWidth, line.width());
    // QRect::right() is the last pixel inside the rectangle, one less than left plus width, hence
    // the + 1.
    right = QRect(line.right() + 1 - rightWidth, line.top(), rightWidth, line.height());
    left = QRect(line.left(), line.top(), std::max(0, line.width() - rightWidth - gap), line.height());
}

// Works downwards, with `top` moving past each line and its spacing. It needs `now` because the
// text of the current reading, and with it the width reserved on the last line, can change as time
// passes.
Geometry layOut(const AppRankingRow& row, const QRect& rect, double now)
{
    Geometry g;
    QRect content = rect.adjusted(padding, padding, -padding, -padding);
    g.icon = QRect(content.left(), content.top() + iconTop, iconSize, iconSize);
    int left = content.left() + iconSize + columnSpacing;
    // In a rect 300 wide starting at 0 the text column begins at 10 + 36 + 11 = 57 and is 290 - 57
    // = 233 wide. A very narrow rect gives 0 instead of a negative width.
    int width = std::max(0, content.right() + 1 - left);
    int top = content.top();
    QFontMetrics caption(captionFont());

    QRect title(left, top, width, titleLineHeight());
    int shareWidth
        = QFontMetrics(shareFont()).horizontalAdvance(qs(formattedPreciseShare(row.app.attributedShare)));
    splitLine(title, shareWidth, std::max(titleSpacing, minimumTitleGap), g.name, g.share);
    top += title.height() + lineSpacing;

    QRect driverLine(left, top, width, captionLineHeight());
    QRect driverPart;
    splitLine(driverLine, textWidth(captionFont(), qs(AppRankingRow::confidenceText(row.app))),
        std::max(partSpacing, minimumPartGap), driverPart, g.confidence);
    // The symbol is as tall as the caption's ascent and centred on the line. In a narrower left
    // part its width shrinks down to 0, which makes paint skip it.
    int symbolPoints = caption.ascent();
    g.driverSymbol = QRect(driverPart.left(), driverPart.top() + (driverPart.height() - symbolPoints) / 2,
        std::min(symbolPoints, driverPart.width()), symbolPoints);
    // The driver text starts 4 pixels after the symbol. Capping the shift at the part's width
    // keeps the remaining width from going negative: a part 10 wide with a symbol of 12 leaves 0.
    g.driver = driverPart.adjusted(std::min(symbolPoints + 4, driverPart.width()), 0, 0, 0);
    top += driverLine.height() + lineSpacing;

    QRect activityLine(left, top, width, captionLineHeight());
    TrendPresentation trend = trendPresentation(row.app.trend, row.app.hasVerifiedCPUTime());
    splitLine(activityLine, TrendLabel::idealWidth(trend, captionFont()),
        std::max(partSpacing, minimumPartGap), g.active, g.trend);
    top += activityLine.height() + lineSpacing;

    QRect presenceLine(left, top, width, captionLineHeight());
    auto texts = currentEnergyTexts(row.current, row.enhancedAvailable, now);
    splitLine(presenceLine, textWidth(captionFont(), qs(texts.compactText)),
        std::max(partSpacing, minimumPartGap), g.presence, g.current);
    return g;
}

// A text that gives way: it ends in "…" when its room runs out.
void drawLine(
    QPainter& painter, const QRect& rect, const QFont& font, ThemeColour colour, const QString& text)
{
    painter.setFont(font);
    painter.setPen(themeColour(colour));
    QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// A text at its ideal width, right-aligned in room measured for it: never cut.
void drawWhole(
    QPainter& painter, const QRect& rect, const QFont& font, ThemeColour colour, const QString& text)
{
    painter.setFont(font);
    painter.setPen(themeColour(colour));
    painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
}

} // namespace

std::string AppRankingRow::driverTitle(const AppSummary& app)
{
    // The negated test sends a score that is not a number the same way as zero or a negative one.
    // driverSymbol makes the same test, so the title and the symbol agree.
    if (!(app.impactScore > 0))
        return "No attributed activity";
    return std::string(rawValue(app.dominantDriver));
}

std::string AppRankingRow::driverSymbol(const AppSummary& app)
{
    if (!(app.impactScore > 0))
        return "minus.circle";
    switch (app.dominantDriver) {
    case ImpactDriver::energyImpact:
        return "bolt.badge.clock";
    case ImpactDriver::kernelEnergy:
        return "bolt.circle";
    case ImpactDriver::cpu:
        return "cpu";
    case ImpactDriver::gpu:
        return "rectangle.3.group.bubble";
    case ImpactDriver::network:
        return "network";
    case ImpactDriver::wakeups:
        return "bell.badge";
    case ImpactDriver::disk:
        return "internaldrive";
    case ImpactDriver::mixed:
        return "chart.bar.xaxis";
    case ImpactDriver::unavailable:
        return "questionmark.circle";
    }
    // Reached by a value that no case names. With no default in the switch, a compiler can warn
    // when an enumerator is added without a symbol.
    return "questionmark.circle";
}

std::string AppRankingRow::confidenceText(const AppSummary& app)
{
    return std::string(displayName(app.confidenceLevel())) + " confidence";
}

std::string AppRankingRow::liveStateLabel(AppLiveState state)
{
    switch (state) {
    case AppLiveState::foreground:
        return "Open \u00b7 foreground";
    case AppLiveState::background:
        return "Open \u00b7 background";
    case AppLiveState::notOpen:
        return "Not open now";
    case AppLiveState::unknown:
        return "Checking app state";
    case AppLiveState::open:
        return "Open";
    }
    return "Checking app state";
}

std::string AppRankingRow::accessibilityText(double now) const
{
    std::string text = withVisibleDirectionalControls(app.name);
    text += ", estimated window share " + formattedPreciseShare(app.attributedShare);
    text += ", " + lowerCase(displayName(app.confidenceLevel())) + " confidence";
    if (!(app.impactScore > 0))
        text += ", no attributed activity recorded";
    text += ", main driver " + driverTitle(app);
    text += ", " + spokenDuration(app.activeSeconds) + " recorded activity, ";
    text += liveStateLabel(liveState) + ", ";
    // The reading is judged afresh against `now`, so the same row can speak a score at one moment
    // and "unavailable" at a later one without any change to its fields.
    if (auto value = currentEnergyValue(current, enhancedAvailable, now))
        text += "Current Energy Impact " + currentEnergyValueText(value)
            + ", a relative score from a recent brief capture";
    else
        text += "Current Energy Impact unavailable";
    if (!app.hasVerifiedCPUTime())
        text += ", earlier app estimate; recorded share and confidence retained; standard CPU time and CPU "
                "trend "
                "unavailable";
    return text;
}

std::string AppRankingRow::helpText() const
{
    return withVisibleDirectionalControls(app.name) + " \u00b7 "
        + lowerCase(displayName(app.confidenceLevel()))
        + " confidence. App impact is estimated, not measured battery use.";
}

// The rectangles cover the room given to a part and not just its letters, so the blank space after
// a short name still counts as the name. The icon, the driver, the confidence and the live state
// give none, as do the gaps.
AppRankingRow::Part AppRankingRow::partAt(const QRect& rect, const QPoint& point, double now) const
{
    Geometry g = layOut(*this, rect, now);
    if (g.name.contains(point))
        return Part::name;
    if (g.share.contains(point))
        return Part::share;
    if (g.active.contains(point))
        return Part::active;
    if (g.trend.contains(point))
        return Part::trend;
    if (g.current.contains(point))
        return Part::current;
    return Part::none;
}

std::string AppRankingRow::partHelp(Part part, double now) const
{
    switch (part) {
    case Part::name:
        return withVisibleDirectionalControls(app.name);
    case Part::share:
        return "Estimated share of the selected window's total impact estimate. Unallocated activity remains "
               "separate; this is not measured battery percentage.";
    case Part::active:
        return "Intervals with detected resource work; not foreground usage or proof of continuous activity.";
    case Part::trend:
        return trendPresentation(app.trend, app.hasVerifiedCPUTime()).help;
    case Part::current:
        return currentEnergyTexts(current, enhancedAvailable, now).help;
    case Part::none:
        return {};
    }
    return {};
}

// Takes the taller of the icon and the text column. With a title line of 19 and captions of 13 the
// column is 19 + 3 * 17 = 70 against 38 for the icon, so the row is 90 high. layOut advances by
// the same steps, so a line added there must be counted here.
int AppRankingRow::height()
{
    int column = titleLineHeight() + 3 * (lineSpacing + captionLineHeight());
    return padding * 2 + std::max(iconTop + iconSize, column);
}

void AppRankingRow::paint(
    QPainter& painter, const QRect& rect, double now, bool increasedContrast, const QIcon& icon) const
{
    // The drawing helpers change the font and the pen without putting them back, so the state
    // saved here is restored at the end for the caller's next drawing.
    painter.save();
    paintSidebarRowSelection(painter, rect, isSelected, increasedContrast);
    Geometry g = layOut(*this, rect, now);
    AppIcon::paint(painter, QRectF(g.icon), icon);

    drawLine(painter, g.name, nameFont(), ThemeColour::label, displayedName(app.name));
    drawWhole(
        painter, g.share, shareFont(), ThemeColour::label, qs(formattedPreciseShare(app.attributedShare)));

    QColor secondary = themeColour(ThemeColour::secondaryLabel);
    if (g.driverSymbol.width() > 0) {
        // Rendered at the device's pixel ratio so that the symbol stays sharp on a dense screen; a
        // painter without a device counts as ratio 1.
        QPixmap symbol = symbolPixmap(driverSymbol(app), secondary, g.driverSymbol.height(),
            painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        painter.drawPixmap(g.driverSymbol, symbol);
    }
    drawLine(painter, g.driver, captionFont(), ThemeColour::secondaryLabel, qs(driverTitle(app)));
    drawWhole(painter, g.confidence, captionFont(), ThemeColour::secondaryLabel, qs(confidenceText(app)));

    drawLine(painter, g.active, captionFont(), ThemeColour::secondaryLabel, qs(activeText(app)));
    TrendLabel::paint(
        painter, g.trend, trendPresentation(app.trend, app.hasVerifiedCPUTime()), captionFont());

    drawLine(painter, g.presence, captionFont(), ThemeColour::secondaryLabel, qs(liveStateLabel(liveState)));
    drawWhole(painter, g.current, captionFont(), ThemeColour::secondaryLabel,
        qs(currentEnergyTexts(current, enhancedAvailable, now).compactText));
    painter.restore();
}

} // namespace jm
