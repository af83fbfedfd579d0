/*
 * Lays out and paints a symbol beside a wrapped heading and a wrapped text. The size hints,
 * heightForWidth() and paintEvent() all take their measurements from geometryFor(), so the height
 * reported for a width matches what is painted at that width. The strings are set in the
 * constructor, and no geometry is stored between calls.
 */
#include "ui/detail/TruthSection.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"
#include "ui/detail/OnboardingControls.h"

#include <QFontMetrics>
#include <QPainter>

namespace jm {
namespace {

constexpr int symbolFrame = 28;
constexpr int symbolPoints = 20; // the third title size, drawn in a medium weight
constexpr int spacing = 13;
constexpr int lineSpacing = 5;
// Shared by measuring and drawing: with different flags the lines would break elsewhere and the
// text could outgrow its rectangle.
constexpr int wrapFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

QFont titleFont()
{
    return themeFont(TextStyle::headline);
}

QFont textFont()
{
    return themeFont(TextStyle::callout);
}

int wrappedHeight(const QFont& font, int width, const QString& text)
{
    // The height of 100000 only leaves room to wrap; the result is the height the lines really
    // take.
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), wrapFlags, text).height();
}

} // namespace

TruthSection::TruthSection(QString title, std::string symbol, QString text, QWidget* parent)
    : QWidget(parent)
    , title_(std::move(title))
    , symbol_(std::move(symbol))
    , text_(std::move(text))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // One element that reads the heading and then its text, as the row shows them.
    readAsText(this);
    setAccessibleName(title_ + QLatin1Char('\n') + text_);
}

TruthSection::Geometry TruthSection::geometryFor(int width) const
{
    int left = symbolFrame + spacing;
    // A width of 520 leaves 479 beside the symbol; the floor of 1 keeps the rectangle valid in a
    // very narrow row.
    int available = qMax(1, width - left);
    Geometry geometry;
    geometry.title = QRect(left, 0, available, wrappedHeight(titleFont(), available, title_));
    // QRect::bottom() is the last row inside the rectangle, hence the 1: a title 16 high ends at
    // row 15 and the text starts at 21.
    int textTop = geometry.title.bottom() + 1 + lineSpacing;
    geometry.text = QRect(left, textTop, available, wrappedHeight(textFont(), available, text_));
    geometry.height = qMax(symbolFrame, geometry.text.bottom() + 1);
    return geometry;
}

int TruthSection::heightForWidth(int width) const
{
    return geometryFor(width).height;
}

QSize TruthSection::sizeHint() const
{
    return {520, heightForWidth(520)};
}

QSize TruthSection::minimumSizeHint() const
{
    return {200, heightForWidth(200)};
}

void TruthSection::paintEvent(QPaintEvent*)
{
    Geometry geometry = geometryFor(width());
    QPainter painter(this);
    QPixmap symbol
        = symbolPixmap(symbol_, themeColour(ThemeColour::accent), symbolPoints, devicePixelRatioF());
    // Centres the 20-point symbol in its 28-point frame, 4 points in from the top and left.
    qreal inset = (symbolFrame - symbolPoints) / 2.0;
    painter.drawPixmap(QPointF(inset, inset), symbol);

    painter.setFont(titleFont());
    painter.setPen(themeColour(ThemeColour::label));
    painter.drawText(geometry.title, wrapFlags, title_);
    painter.setFont(textFont());
    painter.setPen(themeColour(ThemeColour::secondaryLabel));
    painter.drawText(geometry.text, wrapFlags, text_);
}

} // namespace jm
