/*
 * Lays out a fixed-size explanatory sheet: a header, a scrolling list of text sections and a
 * footer with the model version and a closing button. Everything is built in the constructor, and
 * the texts do not change afterwards. The button and the bound keys all end in the button's
 * clicked handler, which calls the callback handed in by the owner. The sheet does not close
 * itself, so without a callback a click has no effect.
 */
#include "ui/detail/MethodologyView.h"

#include "measurement/AttributionEngine.h"
#include "ui/common/SeparatorLine.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/OnboardingControls.h"
#include "ui/detail/TruthSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace jm {
namespace {

// Title and symbol point at string literals, so they stay valid after the vector that holds the
// sections is gone.
struct Section {
    const char* title;
    const char* symbol;
    QString text;
};

// The order here is the order on screen. The constructor makes one row for each entry, so a
// section can be added or removed here without touching the layout code.
std::vector<Section> sectionTexts()
{
    return {
        {"Measured whole-Mac battery use", "battery.75percent",
            QStringLiteral(
                "Battery level, charging state, current, and voltage come from macOS power-source readings. "
                "Sleep, charging, and unavailable readings remain separate instead of filling gaps.")},
        {"Estimated app impact", "app.badge.checkmark",
            QStringLiteral(
                "Process activity is compared over your selected window. Apps and related helpers are "
                "grouped when macOS provides a reliable link. App shares have confidence labels; they are "
                "not measured watts or battery percentages. Enhanced detail adds Apple’s readings when "
                "available.\n\nApp CPU totals, charts, and trends require new readings from this update. If "
                "a window also contains older readings, those CPU timings are unavailable. Earlier app "
                "estimates stay recorded. Separately sampled enhanced CPU, GPU, and work-priority readings "
                "remain usable when available.")},
        {"Unallocated system impact", "ellipsis.circle",
            QStringLiteral(
                "Display power, radios, shared services, conversion losses, and unreadable activity cannot "
                "always be assigned to an app. That remainder stays visible.")},
        {"Battery life is a forecast", "clock",
            QStringLiteral(
                "The estimate uses recent whole-Mac discharge and shows its observation window and "
                "confidence. A change in workload, brightness, or power mode can change the result.")},
        {"Your diagnostic history stays local", "lock.shield",
            QStringLiteral("Joulemarks has no account, analytics, or advertising.") + QLatin1Char(' ')
                + QStringLiteral("Export happens only when you choose a destination.")},
    };
}

} // namespace

// Static, so the wording can be had without building a sheet. Version 12, for instance, gives
// "Current attribution model 12".
QString MethodologyView::modelVersionText(int version)
{
    return QStringLiteral("Current attribution model %1").arg(version);
}

MethodologyView::MethodologyView(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , onDismiss_(std::move(onDismiss))
{
    setFixedSize(contentWidth, contentHeight);
    setAccessibleName(QStringLiteral("How Joulemarks works"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 24, 24, 24);
    headerColumn->setSpacing(5);
    auto* title = headingLabel(QStringLiteral("How Joulemarks works"), TextStyle::title2, Weight::semibold);
    headerColumn->addWidget(title);
    auto* subtitle = new TextLabel(QStringLiteral("One measured battery. App estimates with clear limits."),
        TextStyle::callout, ThemeColour::secondaryLabel);
    subtitle->setWrapping(true);
    headerColumn->addWidget(subtitle);
    layout->addWidget(header);
    layout->addWidget(new SeparatorLine);

    auto* content = new ScrollContent;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(24);
    // The loop runs over a temporary vector, which the range-based for keeps alive until the last
    // row is built. The pointers kept in sections_ follow the display order; the widgets
    // themselves belong to the content widget through its layout.
    for (const Section& section : sectionTexts()) {
        auto* row = new TruthSection(QString::fromUtf8(section.title), section.symbol, section.text);
        sections_.push_back(row);
        stack->addWidget(row);
    }
    // Takes up the spare height when the texts are shorter than the viewport, so the rows stay
    // together at the top instead of spreading out.
    stack->addStretch(1);
    scrollArea_ = verticalScrollArea(content);
    // Only the scroll area has a stretch factor, so it gets the height left over by the header and
    // footer, and those two stay in place while the sections scroll.
    layout->addWidget(scrollArea_, 1);
    layout->addWidget(new SeparatorLine);

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 20, 20, 20);
    footerRow->setSpacing(8);
    auto* version = new TextLabel(
        modelVersionText(AttributionEngine::modelVersion), TextStyle::caption, ThemeColour::secondaryLabel);
    footerLabel_ = version;
    footerRow->addWidget(version, 0, Qt::AlignVCenter);
    footerRow->addStretch(1);
    done_ = sheetButton(QStringLiteral("Done"), ButtonStyle::prominent);
    connect(done_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws std::bad_function_call, so a sheet created without
        // a callback has to be caught here.
        if (onDismiss_)
            onDismiss_();
    });
    footerRow->addWidget(done_, 0, Qt::AlignVCenter);
    layout->addWidget(footer);

    // Qt reports the main Return key and the keypad's Enter as different keys, so both are bound
    // to get the same result.
    bindKey(this, Qt::Key_Return, [this] { clickIfAvailable(done_); });
    bindKey(this, Qt::Key_Enter, [this] { clickIfAvailable(done_); });
    // Clicks without the visibility check that Return uses. QPushButton::click() still does
    // nothing while the button is disabled.
    bindKey(this, Qt::Key_Escape, [this] { done_->click(); });
}

QString MethodologyView::footerText() const
{
    return footerLabel_->text();
}

void MethodologyView::paintEvent(QPaintEvent*)
{
    // The scroll area and its content are transparent, so this fill is also the background seen
    // behind the sections.
    QPainter painter(this);
    painter.fillRect(rect(), themeColour(ThemeColour::windowBackground));
}

} // namespace jm
