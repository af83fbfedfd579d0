/*
 * Draws plain-text labels whose font and colour come from the theme, and prepares the escaped
 * tooltips and screen-reader elements that go with them. The setters record what was asked for;
 * `fitFont` then derives the font in use from `baseFont_`, and `applyColour` derives the palette,
 * again whenever `Theme::changed` fires. Layouts read the size hints, which depend on whether the
 * label elides, wraps or shrinks, and painting shortens an elided text to the width it was finally
 * given.
 */
#include "ui/common/TextLabel.h"

#include "base/Text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QResizeEvent>

namespace jm {

QString displayedName(const std::string& name)
{
    return QString::fromStdString(withVisibleDirectionalControls(name));
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Escaping comes first, or the `<br>` put in for a line break would be escaped too: "a<b", a
    // newline and "c" become "a&lt;b<br>c".
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(escaped);
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    widget->setToolTip(plainToolTip(text));
    // Qt hands a screen reader the tooltip as the description of a widget that has none of its own,
    // markup and all; the description carries the text itself instead. A description of the
    // widget's own (a hint set apart from the tooltip) stays.
    static constexpr const char* shownTip = "joulemarksPlainToolTip";
    QString description = widget->accessibleDescription();
    // The property remembers the last tip set here, which tells this function's own description
    // from a foreign one. After tip "A", a call with "B" finds "A" in both places and replaces it;
    // a description "Hint" set elsewhere matches neither and stays. The property is therefore
    // updated only after this comparison.
    if (description.isEmpty() || description == widget->property(shownTip).toString())
        widget->setAccessibleDescription(text);
    widget->setProperty(shownTip, text);
}

namespace {

class HiddenTextAccessible : public QAccessibleWidget {
public:
    explicit HiddenTextAccessible(QWidget* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    { }
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface* hiddenTextFactory(const QString&, QObject* object)
{
    auto* label = qobject_cast<TextLabel*>(object);
    // A null result tells Qt that this factory does not handle the object, so other widgets and
    // visible labels keep their usual interface.
    return label && label->isHiddenFromAccessibility() ? new HiddenTextAccessible(label) : nullptr;
}

} // namespace

void TextLabel::setHiddenFromAccessibility(bool hidden)
{
    // The initialiser of a local static runs once per process, so however many labels call this,
    // one factory is installed.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenTextFactory);
        return true;
    }();
    (void)installed;
    hiddenFromAccessibility_ = hidden;
}

TextLabel::TextLabel(const QString& text, TextStyle style, ThemeColour colour, QWidget* parent)
    : QLabel(parent)
    , colour_(colour)
{
    // Set before the text: under QLabel's default format, a text such as "<b>x</b>" would be taken
    // for markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setTextStyle(style);
    applyColour();
    connect(&Theme::instance(), &Theme::changed, this, &TextLabel::applyColour);
}

void TextLabel::setTextStyle(TextStyle style, std::optional<Weight> weight)
{
    setFontExactly(themeFont(style, weight));
}

void TextLabel::setFigureStyle(TextStyle style, std::optional<Weight> weight)
{
    setFontExactly(figureFont(style, weight));
}

void TextLabel::setFontExactly(const QFont& font)
{
    // The full-size font is kept apart from the one in use, so that each fit starts from it and
    // repeated shrinking cannot add up.
    baseFont_ = font;
    setFont(font);
    fitFont();
    updateGeometry();
}

void TextLabel::setColour(ThemeColour colour)
{
    if (colour == colour_)
        return;
    colour_ = colour;
    applyColour();
}

void TextLabel::setTextIfChanged(const QString& text)
{
    if (text == this->text())
        return;
    setText(text);
    fitFont();
}

void TextLabel::setElided(bool elided)
{
    elided_ = elided;
    // Eliding and wrapping exclude each other: turning one on turns the other off.
    if (elided)
        setWordWrap(false);
    // An elided text asks for its whole width and gives way down to "W…" when space runs out.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    updateGeometry();
}

void TextLabel::setWrapping(bool wraps)
{
    setWordWrap(wraps);
    if (wraps) {
        elided_ = false;
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        // The fresh policy replaces the label's whole policy, so the flag has to be set on it;
        // without it a layout would not ask `heightForWidth`.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    updateGeometry();
}

void TextLabel::setMinimumScale(qreal scale)
{
    minimumScale_ = qBound<qreal>(0.1, scale, 1);
    fitFont();
}

QSize TextLabel::sizeHint() const
{
    if (!elided_)
        return QLabel::sizeHint();
    QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 1, metrics.height()};
}

QSize TextLabel::minimumSizeHint() const
{
    if (elided_)
        return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("W…")), QFontMetrics(font()).height()};
    // The width is that of the smallest font allowed, but the height stays that of the full-size
    // one, so shrinking does not change the row's height. At 26 pixels and a scale of 0.6 the
    // width is measured at 16 pixels.
    if (minimumScale_ < 1) {
        QFont smallest = baseFont_;
        smallest.setPixelSize(qMax(1, qRound(baseFont_.pixelSize() * minimumScale_)));
        QFontMetrics metrics(smallest);
        return {metrics.horizontalAdvance(text()) + 1, QFontMetrics(baseFont_).height()};
    }
    return QLabel::minimumSizeHint();
}

int TextLabel::heightForWidth(int width) const
{
    // Indent and margin also affect the height but are not part of the cache key, so a label that
    // sets either goes past the cache.
    if (!wordWrap() || indent() != -1 || margin() != 0)
        return QLabel::heightForWidth(width);
    QMargins margins = contentsMargins();
    for (const auto& known : knownHeights_) {
        if (known.width == width && known.margins == margins && known.text == text() && known.font == font())
            return known.height;
    }
    int height = QLabel::heightForWidth(width);
    // The slots are filled in turn, the fourth distinct question overwriting the first. A changed
    // text or font simply matches no entry, so no setter has to clear them.
    knownHeights_[nextKnownHeight_] = {width, text(), font(), margins, height};
    nextKnownHeight_ = (nextKnownHeight_ + 1) % knownHeights_.size();
    return height;
}

void TextLabel::paintEvent(QPaintEvent* event)
{
    if (!elided_) {
        QLabel::paintEvent(event);
    } else {
        // This painter ends with its block, before the focus ring opens another: a widget can have
        // only one active painter at a time.
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
    }
    // A text that has the keyboard (a title the view moved it to, a selectable text) shows it.
    if (hasFocus()) {
        QPainter painter(this);
        drawFocusRing(rect(), &painter, 6);
    }
}

void TextLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fitFont();
}

void TextLabel::applyColour()
{
    // The first two colours clear the label's own palette and name a role, so they follow the
    // application's palette by themselves. The others are written into the label as fixed values,
    // which is why this must run again when the theme changes.
    switch (colour_) {
    case ThemeColour::label:
        setPalette(QPalette());
        setForegroundRole(QPalette::WindowText);
        return;
    case ThemeColour::secondaryLabel:
        setPalette(QPalette());
        setForegroundRole(QPalette::PlaceholderText);
        return;
    default: {
        QPalette own = palette();
        own.setColor(QPalette::WindowText, themeColour(colour_));
        setPalette(own);
        setForegroundRole(QPalette::WindowText);
    }
    }
}

// A short figure keeps its whole text: the font gives way first, down to the minimum scale.
void TextLabel::fitFont()
{
    // A font sized in points reports a pixel size of -1 and is left alone, as is a label that has
    // no width yet.
    if (minimumScale_ >= 1 || baseFont_.pixelSize() <= 0 || width() <= 0)
        return;
    QFont fitted = baseFont_;
    int size = baseFont_.pixelSize();
    int smallest = qMax(1, qRound(size * minimumScale_));
    // With a base of 20 pixels and a scale of 0.5 this tries 20, 19 and so on, stopping at the
    // first size that fits or at 10, even if the text is still too wide there.
    while (size > smallest && QFontMetrics(fitted).horizontalAdvance(text()) > contentsRect().width()) {
        --size;
        fitted.setPixelSize(size);
    }
    // Setting a font can start a new layout and lead back here through `resizeEvent`; skipping an
    // unchanged font ends that circle.
    if (fitted != font())
        setFont(fitted);
}

// The label has no parent yet, so the caller must give it one or put it in a layout.
TextLabel* wrappingLabel(const QString& text, TextStyle style, ThemeColour colour)
{
    auto* label = new TextLabel(text, style, colour);
    label->setWrapping(true);
    return label;
}

} // namespace jm
