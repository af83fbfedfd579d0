/*
 * Shows how much of the estimated impact is assigned to applications, as a bar, two percentages
 * and a caption, with a button for inspecting the top application. The constructor builds the
 * widgets once and fills them from an empty snapshot; each later setSnapshot() updates the same
 * widgets. It also stores the top application's key, which a click on the button passes to
 * onInspectApp. A snapshot without samples shows a note in place of the bar and legend.
 */
#include "ui/main/AllocationSummary.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/main/OverviewAccessibility.h"
#include "ui/main/OverviewTexts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace jm {
namespace {

constexpr int barHeight = 7;
constexpr int symbolPoints = 13;
constexpr int symbolGap = 6;
constexpr int buttonHeight = 40;
constexpr int buttonPadding = 4;

// The attributed share against the whole: a capsule of the separator colour with the accent share
// over it from the leading edge.
class AllocationBar : public QWidget {
public:
    AllocationBar()
    {
        setFixedHeight(barHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Before the name: naming may already build the screen reader's view of the widget.
        setAccessiblePercent(this, std::nullopt, {});
        setAccessibleName(QStringLiteral("Estimated impact attributed to applications"));
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

    void setFraction(double fraction)
    {
        if (fraction == fraction_)
            return;
        fraction_ = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF whole(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(whole, whole.height() / 2, whole.height() / 2);
        // Holds both fills inside the capsule. A share narrower than the bar is high, say 2 pixels
        // wide and 7 high, gets a tighter curve than the capsule's end and would otherwise stick
        // out at the left.
        painter.setClipPath(capsule);
        qreal opacity = Theme::instance().increasedContrast() ? 1.0 : 0.7;
        painter.fillRect(whole, themeColour(ThemeColour::separator, opacity));
        // A fraction of 0.25 on a bar 200 wide fills the left 50; the rounding below is applied to
        // that part, so its right end is curved too.
        QRectF share(whole.left(), whole.top(), whole.width() * fraction_, whole.height());
        QPainterPath filled;
        filled.addRoundedRect(share, share.height() / 2, share.height() / 2);
        painter.fillPath(filled, themeColour(ThemeColour::accent));
    }

private:
    double fraction_ = 0;
};

TextLabel* legendValue()
{
    auto* label = new TextLabel({}, TextStyle::callout);
    label->setTextStyle(TextStyle::callout, Weight::semibold);
    return label;
}

// A legend's words and its figure, a space apart.
QHBoxLayout* legendEntry(const QString& words, TextLabel* value)
{
    auto* entry = new QHBoxLayout;
    entry->setSpacing(4);
    entry->addWidget(new TextLabel(words, TextStyle::callout));
    entry->addWidget(value);
    return entry;
}

} // namespace

InspectAppButton::InspectAppButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setAccessibleValue(this, {});
    // The size hints measure with this font and a painter opened on the widget starts with it, so
    // the measured and the drawn label agree.
    setFont(themeFont(TextStyle::callout, Weight::medium));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize InspectAppButton::sizeHint() const
{
    // Padding, symbol and gap come to 27, so a label 100 wide asks for 128. The extra 1 leaves the
    // label 101 to be drawn in, a little more than it measures, so rounding does not elide it.
    int width = 2 * buttonPadding + symbolPoints + symbolGap + fontMetrics().horizontalAdvance(text()) + 1;
    return {width, buttonHeight};
}

QSize InspectAppButton::minimumSizeHint() const
{
    // A long application name may be squeezed down to the room for "Inspect…", and paintEvent()
    // then elides it. The smaller of the two widths is returned so that the minimum never exceeds
    // the hint when the label is shorter than that word, as it is while still empty.
    int width = 2 * buttonPadding + symbolPoints + symbolGap
        + fontMetrics().horizontalAdvance(QStringLiteral("Inspect…"));
    return {std::min(width, sizeHint().width()), buttonHeight};
}

void InspectAppButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Being pressed is tested before being disabled. The opacity holds for everything drawn after
    // it, the focus frame included.
    painter.setOpacity(isDown() ? 0.6 : isEnabled() ? 1.0 : 0.45);
    QColor accent = themeColour(ThemeColour::accent);
    QRect inner = rect().adjusted(buttonPadding, 0, -buttonPadding, 0);
    QPixmap arrow = symbolPixmap("arrow.up.right", accent, symbolPoints, devicePixelRatioF());
    painter.drawPixmap(QPointF(inner.left(), (height() - symbolPoints) / 2.0), arrow);
    QRect textRect = inner.adjusted(symbolPoints + symbolGap, 0, 0, 0);
    painter.setPen(accent);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Some Qt styles draw the focus frame only with this flag, which initFrom() does not
        // always set; adding it shows the frame however the focus arrived.
        focus.state |= QStyle::State_KeyboardFocusChange;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

// The child widgets are made without a parent and become children of this one, directly or through
// legend_, as the layouts take them in.
AllocationSummary::AllocationSummary(QWidget* parent)
    : QWidget(parent)
    , help_(new ExplanationHelp(QStringLiteral("App attribution"), {}, 40))
    , inspect_(new InspectAppButton)
    , noObservations_(new TextLabel(
          QStringLiteral("No observations in this window."), TextStyle::callout, ThemeColour::secondaryLabel))
    , bar_(new AllocationBar)
    , legend_(new QWidget)
    , assignedValue_(legendValue())
    , unallocatedValue_(legendValue())
    , caption_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
{
    setAccessibleName(QStringLiteral("Estimated app impact"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new TextLabel(QStringLiteral("Estimated app impact"), TextStyle::headline));
    title->addWidget(help_);
    title->addStretch(1);
    title->addSpacing(10);
    title->addWidget(inspect_);
    column->addLayout(title);
    connect(inspect_, &QAbstractButton::clicked, this, [this] {
        // A click does nothing while no handler is set or the last snapshot had no top
        // application.
        if (onInspectApp && !topKey_.empty())
            onInspectApp(topKey_);
    });

    column->addWidget(noObservations_);
    column->addWidget(bar_);
    auto* legend = new QHBoxLayout(legend_);
    legend->setContentsMargins(0, 3, 0, 0);
    legend->setSpacing(8);
    legend->addLayout(legendEntry(QStringLiteral("Assigned to apps"), assignedValue_));
    legend->addStretch(1);
    legend->addLayout(legendEntry(QStringLiteral("Unallocated system impact"), unallocatedValue_));
    column->addWidget(legend_);

    caption_->setWrapping(true);
    column->addWidget(caption_);

    // Has to come last, because it fills and shows or hides the widgets built above.
    setSnapshot(DashboardSnapshot::empty());
}

void AllocationSummary::setSnapshot(const DashboardSnapshot& snapshot)
{
    help_->setExplanation(QStringLiteral("App attribution"), qs(allocationExplanation(snapshot)));

    const AppSummary* top = topApplication(snapshot);
    inspect_->setVisible(top != nullptr);
    // Emptied when there is no top application, so that no key from an earlier snapshot can be
    // passed on by a click.
    topKey_ = top ? top->key : std::string();
    // Without a top application the hidden button keeps its former texts; they are replaced in the
    // same call that shows it again.
    if (top) {
        auto text = inspectButtonText(*top);
        if (inspect_->text() != qs(text.label)) {
            inspect_->setText(qs(text.label));
            // The hint depends on the label's width, so the layout must measure the button again.
            inspect_->updateGeometry();
        }
        setPlainToolTip(inspect_, qs(text.help));
        setAccessibleNameIfChanged(inspect_, qs(text.spokenLabel));
        setAccessibleValue(inspect_, qs(text.spokenValue));
    }

    // Visibility alone depends on this: the figures below are set in either case, so the bar and
    // legend hold current values whenever they reappear.
    bool observed = snapshot.sampleCount >= 1;
    noObservations_->setVisible(!observed);
    bar_->setVisible(observed);
    legend_->setVisible(observed);
    // The cast relies on the constructor having put an AllocationBar in bar_; another widget there
    // would make it undefined behaviour.
    static_cast<AllocationBar*>(bar_)->setFraction(allocationBarFraction(snapshot.attributedShare));
    std::optional<double> percent;
    // A share of 0.426 is reported as 43. One that is NaN or infinite leaves the number absent, as
    // rounding could not make a percentage of it; the text is still passed along.
    if (std::isfinite(snapshot.attributedShare))
        percent = std::round(snapshot.attributedShare * 100);
    setAccessiblePercent(bar_, percent, qs(wholePercentText(snapshot.attributedShare)));
    assignedValue_->setTextIfChanged(qs(wholePercentText(snapshot.attributedShare)));
    unallocatedValue_->setTextIfChanged(qs(wholePercentText(snapshot.unallocatedShare)));

    caption_->setTextIfChanged(qs(allocationCaption(snapshot)));
    setPlainToolTip(caption_, qs(allocationCaptionHelp(snapshot)));
}

} // namespace jm
