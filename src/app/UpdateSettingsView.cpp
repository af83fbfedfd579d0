/*
 * Builds a fixed-width column of header, card and privacy note, and passes the user's actions to
 * the two callbacks given at construction. Values come back through the two setters, which change
 * what is shown without calling either callback. The height follows from the wrapped text, so it
 * is worked out once the parts are in place and again when the font changes.
 */
#include "app/UpdateSettingsView.h"

#include "ui/common/BoxLayouts.h"
#include "ui/common/Panel.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace jm {

namespace {

// Includes the column's margins of 24 on either side, which leaves 460 - 48 = 412 for each part.
constexpr int viewWidth = 460;

TextLabel* secondaryLabel(const QString& text)
{
    return new TextLabel(text, TextStyle::callout, ThemeColour::secondaryLabel);
}

} // namespace

// Both callbacks must hold a function: they are called without a test, and an empty one would
// throw.
UpdateSettingsView::UpdateSettingsView(std::function<void(bool)> onAutomaticChecksChanged,
    std::function<void()> checkForUpdates, QWidget* parent)
    : QWidget(parent)
    , onAutomaticChecksChanged_(std::move(onAutomaticChecksChanged))
    , checkForUpdates_(std::move(checkForUpdates))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(makeHeader());
    column->addWidget(makeCard());
    column->addWidget(makePrivacyNote());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // Comes last, because the height is taken from the parts already in the layout.
    fitHeight();
}

// As wide as designed and exactly as tall as the wrapped contents need at that width.
void UpdateSettingsView::fitHeight()
{
    setFixedSize(viewWidth, layout()->totalHeightForWidth(viewWidth));
}

QWidget* UpdateSettingsView::makeHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(
        new SymbolView("arrow.triangle.2.circlepath", ThemeColour::accent, 30), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new TextLabel(QStringLiteral("Updates"), TextStyle::title2);
    title->setTextStyle(TextStyle::title2, Weight::semibold);
    titles->addWidget(title);
    titles->addWidget(secondaryLabel(QStringLiteral("Keep Joulemarks up to date.")));
    row->addLayout(titles, 1);
    return header;
}

QWidget* UpdateSettingsView::makeCard()
{
    auto* card = new Panel(ThemeColour::regularMaterial, 16);
    card->setEdge(ThemeColour::separator);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    toggle_ = new QCheckBox(QStringLiteral("Check automatically"));
    toggle_->setToolTip(QString::fromUtf8(toggleHelp));
    toggle_->setAccessibleDescription(QString::fromUtf8(toggleHelp));
    toggle_->setMinimumHeight(40);
    // `toggled` fires for changes made by the program as well as by the user, so
    // `setAutomaticChecks` has to silence it.
    connect(toggle_, &QCheckBox::toggled, this, [this](bool checked) { onAutomaticChecksChanged_(checked); });
    column->addWidget(toggle_);

    auto* divider = new Panel(ThemeColour::separator, 0);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto* row = new QHBoxLayout;
    row->addWidget(secondaryLabel(QStringLiteral("You can check at any time.")));
    row->addSpacing(12);
    // The stretch takes up the spare width and keeps the button at the row's end; the 12 before it
    // remain as the least gap.
    row->addStretch(1);
    checkButton_ = new QPushButton(QStringLiteral("Check for Updates…"));
    checkButton_->setMinimumHeight(28);
    // Stays off until `setCanCheck(true)` arrives.
    checkButton_->setEnabled(false);
    connect(checkButton_, &QPushButton::clicked, this, [this] { checkForUpdates_(); });
    row->addWidget(checkButton_);
    column->addLayout(row);
    return card;
}

QWidget* UpdateSettingsView::makePrivacyNote()
{
    auto* note = new QWidget;
    addSymbolNote(bareRow(8, note), "lock.shield", 14, QString::fromUtf8(privacyNote));
    return note;
}

void UpdateSettingsView::setAutomaticChecks(bool automaticChecks)
{
    // Without this, showing true in an unticked box would call `onAutomaticChecksChanged_` as if
    // the user had clicked it.
    QSignalBlocker quiet(toggle_); // showing the value is not asking to change it
    toggle_->setChecked(automaticChecks);
}

void UpdateSettingsView::setCanCheck(bool canCheck)
{
    checkButton_->setEnabled(canCheck);
}

void UpdateSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The size is fixed, so a larger font would be cut off unless the height were worked out
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        fitHeight();
}

} // namespace jm
