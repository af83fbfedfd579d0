#include "app/HistoryUnavailableView.h"

#include "app/AppSymbols.h"
#include "app/ShellStyle.h"

#include <QEvent>
#include <QVBoxLayout>

namespace jm {

HistoryUnavailableView::HistoryUnavailableView(const QString& failureSentence, QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(minimumWidth, minimumHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(10);
    column->addStretch(1);

    symbol_ = new QLabel;
    symbol_->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol_);

    auto* title = new QLabel(QStringLiteral("History is unavailable"));
    title->setFont(shellFont(TextStyle::title, font()));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    description_ = new QLabel(failureSentence);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addLayout(centredColumn(description_, minimumWidth - 80, 440));
    column->addStretch(1);

    setAccessibleName(title->text());
    setAccessibleDescription(failureSentence);
    applyColours();
}

void HistoryUnavailableView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
}

void HistoryUnavailableView::applyColours()
{
    QColor secondary = secondaryTextColour(palette());
    symbol_->setPixmap(symbolPixmap(AppSymbol::lock, secondary, 44, devicePixelRatioF()));
    QPalette colours = description_->palette();
    colours.setColor(QPalette::WindowText, secondary);
    description_->setPalette(colours);
}

} // namespace jm
