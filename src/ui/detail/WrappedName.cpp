/*
 * Breaks a name into lines itself and draws them one below the other. Both heightForWidth() and
 * paintEvent() get their lines from lines(), so the height reported for a width fits what is
 * painted there. An empty name gives no lines and a height of 0.
 */
#include "ui/detail/WrappedName.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QTextLayout>

namespace jm {

WrappedName::WrappedName(const QFont& font)
{
    setFont(font);
    // Ignored makes the layout disregard the hint's width of 200, so the name takes whatever width
    // is available.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    markAsHeading(this);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void WrappedName::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    // Another text may need another number of lines, so the layout has to ask for the height
    // again.
    updateGeometry();
    update();
}

int WrappedName::heightForWidth(int width) const
{
    return int(lines(width).size()) * fontMetrics().lineSpacing();
}

QSize WrappedName::minimumSizeHint() const
{
    return {40, fontMetrics().lineSpacing()};
}

void WrappedName::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(themeColour(ThemeColour::label));
    painter.setFont(font());
    int y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(
            QRect(0, y, width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fontMetrics().lineSpacing();
    }
    if (hasFocus())
        drawFocusRing(rect(), &painter, 6);
}

std::vector<QString> WrappedName::lines(int width) const
{
    std::vector<QString> shown;
    if (text_.isEmpty() || width <= 0)
        return shown;
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the line's length is read, since it decides how much text
        // the line takes.
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just its own part: a name
        // needing five lines has its third to fifth elided into one. Text that fits comes back
        // unchanged.
        if (int(shown.size()) == maximumLines - 1) {
            QString rest = text_.mid(line.textStart());
            shown.push_back(fontMetrics().elidedText(rest, Qt::ElideRight, width));
            break;
        }
        shown.push_back(text_.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return shown;
}

} // namespace jm
