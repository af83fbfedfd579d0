#include "app/UpdateSettingsView.h"

#include "app/AppSymbols.h"
#include "app/ShellStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace jm {

namespace {

constexpr int viewWidth = 460;

QLabel* makeLabel(const QString& text, TextStyle style, const QFont& base)
{
    auto* label = new QLabel(text);
    label->setFont(shellFont(style, base));
    return label;
}

} // namespace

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
    applyColours();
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
    headerIcon_ = new QLabel;
    headerIcon_->setAccessibleName(QString()); // decoration only
    row->addWidget(headerIcon_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(makeLabel(QStringLiteral("Updates"), TextStyle::title, font()));
    auto* subtitle = makeLabel(QStringLiteral("Keep Joulemarks up to date."), TextStyle::callout, font());
    secondaryLabels_.append(subtitle);
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    return header;
}

QWidget* UpdateSettingsView::makeCard()
{
    auto* card = new CardFrame(16);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    toggle_ = new QCheckBox(QStringLiteral("Check automatically"));
    toggle_->setToolTip(QString::fromUtf8(toggleHelp));
    toggle_->setAccessibleDescription(QString::fromUtf8(toggleHelp));
    toggle_->setMinimumHeight(40);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool checked) { onAutomaticChecksChanged_(checked); });
    column->addWidget(toggle_);

    divider_ = new QWidget;
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    column->addWidget(divider_);

    auto* row = new QHBoxLayout;
    auto* anyTime = makeLabel(QStringLiteral("You can check at any time."), TextStyle::callout, font());
    secondaryLabels_.append(anyTime);
    row->addWidget(anyTime);
    row->addSpacing(12);
    row->addStretch(1);
    checkButton_ = new QPushButton(QStringLiteral("Check for Updates…"));
    checkButton_->setMinimumHeight(28);
    checkButton_->setEnabled(false);
    connect(checkButton_, &QPushButton::clicked, this, [this] { checkForUpdates_(); });
    row->addWidget(checkButton_);
    column->addLayout(row);
    return card;
}

QWidget* UpdateSettingsView::makePrivacyNote()
{
    auto* note = new QWidget;
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    privacyIcon_ = new QLabel;
    row->addWidget(privacyIcon_, 0, Qt::AlignTop);
    auto* text = makeLabel(QString::fromUtf8(privacyNote), TextStyle::callout, font());
    text->setWordWrap(true);
    secondaryLabels_.append(text);
    row->addWidget(text, 1);
    return note;
}

void UpdateSettingsView::setAutomaticChecks(bool automaticChecks)
{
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
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        fitHeight();
}

void UpdateSettingsView::applyColours()
{
    qreal ratio = devicePixelRatioF();
    int headerPoints = QFontMetrics(shellFont(TextStyle::title, font())).height() + 4;
    headerIcon_->setPixmap(
        symbolPixmap(AppSymbol::updates, palette().color(QPalette::Highlight), headerPoints, ratio));
    QColor secondary = secondaryTextColour(palette());
    int notePoints = QFontMetrics(shellFont(TextStyle::callout, font())).height();
    privacyIcon_->setPixmap(symbolPixmap(AppSymbol::privacy, secondary, notePoints, ratio));
    QPalette line = divider_->palette();
    line.setColor(QPalette::Window, dividerColour(palette()));
    divider_->setPalette(line);
    for (auto* label : secondaryLabels_) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, secondary);
        label->setPalette(colours);
    }
}

} // namespace jm
